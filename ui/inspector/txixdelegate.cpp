#include "ui/inspector/txixdelegate.h"

#include "ui/inspector/ixcell.h"
#include "ui/inspector/txix.h"
#include "ui/inspector/valuetext.h"

#include "core/tdatetime.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <algorithm>
#include <limits>

namespace {
// Past this many characters a text is edited in a memo (a single-line edit's usual length).
constexpr qsizetype kLongText = 32767;

// A text of several lines is edited in a memo, where its line breaks survive, and so is a text
// longer than a single-line edit holds, which would cut it.
bool isMultiLine(const PropInfo& p, const TObject* owner)
{
    const TypeKind k = p.kind();
    const bool text =
        k == TypeKind::String || k == TypeKind::UString || k == TypeKind::LString || k == TypeKind::WString;
    if (!text || p.isSecret() || !owner)
        return false;
    const QString value = p.get(owner).toString();
    return value.contains(u'\n') || value.size() > kLongText;
}

// What an editor holds, in one comparable text: an editor left as it was opened writes nothing.
QString editorState(QWidget* editor)
{
    if (auto* cb = qobject_cast<QCheckBox*>(editor))
        return cb->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        return QString::number(combo->currentIndex());
    if (auto* le = qobject_cast<QLineEdit*>(editor))
        return le->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(editor))
        return documentText(*memo->document());
    return {};
}

bool isBooleanProp(const PropInfo& p)
{
    return p.type && p.type->kind == TypeKind::Enumeration && p.type->enumInfo && p.type->enumInfo->isBoolean();
}
} // namespace

txixDelegate::txixDelegate(txix& ix) : QStyledItemDelegate(&ix), m_ix(ix)
{}

void txixDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The rows draw their own fills and lines; the style adds no frame or overlay of its own.
    txixNode* n = m_ix.items().node(index);
    if (!index.isValid() || !n)
        return;
    const bool selected = option.state & QStyle::State_Selected;
    const QColor fill = m_ix.nodeColor(n, selected);
    p->save();
    if (m_ix.BGstyle == txBGStyle::bgSingleColor || fill != ixcell::argb(m_ix.BGColor) || selected)
        p->fillRect(option.rect, fill);
    if (m_ix.LineStyle == txIXLineStyle::lsBottom && m_ix.NA().stroke().kind != TBrushKind::None) {
        const bool focused = m_ix.currentIndex().isValid() && m_ix.items().node(m_ix.currentIndex()) == n;
        p->setPen(QPen(ixcell::argb(focused ? m_ix.SelLineColor : m_ix.LineColor), m_ix.NA().stroke().width));
        p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    }
    const QString raw = m_ix.tree().DoGetNodeText(n, index.column());
    const QRect textRect = ixcell::cellTextRect(n, index.column(), option.rect, m_ix.hMargin);
    QFont f = option.font;
    p->setFont(f);
    const QColor tc = m_ix.nodeTextColor(n, selected);
    if (ixcell::hasMarkup(raw)) {
        QTextDocument d;
        ixcell::layOut(d, f, raw, tc);
        p->translate(ixcell::textOrigin(d, textRect));
        p->setClipRect(QRect(0, 0, n->extended ? 10000 : textRect.width(), textRect.height()));
        d.drawContents(p);
    } else {
        // A text is cut with "…" where it stops being seen: at its cell's end, or at the edge of
        // whatever holds the inspector when the columns run past it (a window narrower than
        // the inspector's auto width).
        int room = n->extended ? 10000 : textRect.width();
        const QRect seen = m_ix.viewport()->visibleRegion().boundingRect();
        if (!seen.isEmpty() && seen.right() < textRect.right())
            room = std::max(0, std::min(room, seen.right() - 2 - textRect.left()));
        // On one line a line break shows as a space; the ellipsis is measured on that line (the
        // font's measure of the text with its breaks counts its first line only).
        QString line = raw;
        for (QChar& c : line)
            if (c == u'\r' || c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                c = u' ';
        p->setPen(tc);
        p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    option.fontMetrics.elidedText(line, Qt::ElideRight, room));
    }
    p->restore();
    m_ix.measured(n, index.column(), raw, option.rect, f);
}

QSize txixDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // A row grows to the lines of its texts (a value of several lines, shown with <BR>).
    int lines = 1;
    if (txixNode* n = m_ix.items().node(index); index.isValid() && n && m_ix.tree().BRLineBreaks)
        for (int c = 0; c < m_ix.tree().columnCount(); ++c)
            lines = std::max(lines, 1 + int(n->textAt(c).count(QLatin1String("\r\n"))));
    s.setHeight(m_ix.NA().rowHeight(lines * option.fontMetrics.height() + 6));
    return s;
}

QWidget* txixDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    txixNode* n = m_ix.items().node(index);
    QWidget* e = nullptr;
    const PropInfo* p = n->prop;
    if (index.column() == 0 || !p) {
        e = new QLineEdit(parent);
    } else if (isBooleanProp(*p)) {
        auto* cb = new QCheckBox(parent);
        cb->setAutoFillBackground(true);
        e = cb;
    } else if (p->type && p->type->kind == TypeKind::Enumeration && p->type->enumInfo) {
        auto* combo = new QComboBox(parent);
        combo->addItems(p->type->enumInfo->names());
        e = combo;
    } else if (isMultiLine(*p, n->owner)) {
        e = new QPlainTextEdit(parent);
    } else {
        auto* le = new QLineEdit(parent);
        // A single-line edit cuts a longer paste at 32,767 characters without a word.
        le->setMaxLength(std::numeric_limits<int>::max());
        if (p->isSecret())
            le->setEchoMode(QLineEdit::Password);
        e = le;
    }
    e->setObjectName(QStringLiteral("txixEditor"));
    m_ix.editOpened(n, index.column(), e);
    return e;
}

void txixDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // Once, as it opens: the view puts a committed value back into an editor about to close,
    // which would change its text (a secret to empty, a colour to its long form) and tell it.
    if (editor->property(kOpenedState).isValid())
        return;
    txixNode* n = m_ix.items().node(index);
    const PropInfo* p = n->prop;
    if (index.column() == 0 || !p || !n->owner) {
        if (auto* le = qobject_cast<QLineEdit*>(editor))
            le->setText(n->textAt(index.column()));
        return;
    }
    const TValue v = p->get(n->owner);
    if (auto* cb = qobject_cast<QCheckBox*>(editor))
        cb->setChecked(v.toBool());
    else if (auto* combo = qobject_cast<QComboBox*>(editor))
        combo->setCurrentIndex(int(v.toInt64()));
    else if (auto* le = qobject_cast<QLineEdit*>(editor))
        le->setText(p->isSecret() ? QString() : editText(*p, v)); // a secret is typed afresh, never shown
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor))
        memo->setPlainText(valueText(*p, v).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    editor->setProperty(kOpenedState, editorState(editor));
    editor->setProperty(kToldText, editorState(editor));
}

void txixDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const
{
    txixNode* n = m_ix.items().node(index);
    const PropInfo* p = n->prop;
    // Left as opened, or a secret left empty (it is never shown, so empty means not typed):
    // nothing is written, not even the same text again, since the shown text of a number or a
    // long text need not be the value itself.
    const QVariant opened = editor->property(kOpenedState);
    const bool secretLeftEmpty = p && p->isSecret() && editorState(editor).isEmpty();
    if (index.column() == 1 && ((opened.isValid() && opened.toString() == editorState(editor)) || secretLeftEmpty)) {
        m_ix.editAccepted(n, index.column(), n->textAt(1), nullptr, false);
        return;
    }
    QString text;
    TValue value;
    bool haveValue = false;
    if (auto* cb = qobject_cast<QCheckBox*>(editor)) {
        value = TValue::ordinal(p->type, cb->isChecked() ? 1 : 0);
        text = valueText(*p, value);
        haveValue = true;
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        value = TValue::ordinal(p->type, combo->currentIndex());
        text = combo->currentText();
        haveValue = true;
    } else if (auto* le = qobject_cast<QLineEdit*>(editor)) {
        text = le->text();
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor)) {
        // The program's multi-line texts break their lines with CR LF.
        text = documentText(*memo->document()).replace(u'\n', QLatin1String("\r\n"));
    }
    m_ix.editAccepted(n, index.column(), text, haveValue ? &value : nullptr, true);
}
