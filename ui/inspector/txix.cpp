#include "ui/inspector/txix.h"

#include "ui/inspector/valuetext.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/tdatetime.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QRegularExpression>
#include <QTextDocument>
#include <QWheelEvent>

#include <cmath>

ZR_REGISTER(txix, "ui")
{
    c.prop("ixType", &txix::getixType, &txix::SetIXType);
    c.prop("ixStyle", &txix::getixStyle, &txix::setIXStyle);
    c.prop("BGstyle", &txix::BGstyle);
    c.prop("BGColor", &txix::BGColor);
    c.prop("TopColor", &txix::TopColor);
    c.prop("LineColor", &txix::LineColor);
    c.prop("SelLineColor", &txix::SelLineColor);
    c.prop("LineStyle", &txix::LineStyle);
    c.prop("TextColor", &txix::TextColor);
    c.prop("SelTextColor", &txix::SelTextColor);
    c.prop("SelNodeColor", &txix::SelNodeColor);
    c.prop("NoSelectStyle", &txix::NoSelectStyle);
    c.prop("ChangedColor", &txix::ChangedColor);
    c.prop("AlternatingRows", &txix::AlternatingRows);
    c.prop("AlternatingColor", &txix::AlternatingColor);
    c.prop("ExtendedNodeColor", &txix::ExtendedNodeColor);
    c.prop("ExtendedNodeTextColor", &txix::ExtendedNodeTextColor);
    c.prop("BorderColor", &txix::BorderColor);
    c.prop("ColTextLeft", &txix::ColTextLeft);
    c.prop("ColTextRight", &txix::ColTextRight);
    c.prop("noLHS", &txix::noLHS);
    c.prop("hMargin", &txix::hMargin);
    c.prop("DisableWheel", &txix::DisableWheel);
    c.prop("EnableMenu", &txix::EnableMenu);
    c.prop("EnableAutoHeight", &txix::EnableAutoHeight);
    c.prop("EnableColAutoWidth", &txix::EnableColAutoWidth);
    c.prop("FontSize", &txix::getFontSize, &txix::SetFontSize);
    c.prop("FullWidthCol", &txix::FullWidthCol);
    c.prop("TopHeight", &txix::TopHeight);
}

namespace {
QColor argb(TAlphaColor c)
{
    return QColor::fromRgba(QRgb(c.value));
}

bool hasMarkup(const QString& t)
{
    return t.contains(u'<');
}

// The mini-markup of cell texts (<i>, <a href>, <FONT color>, <BR>, <IND x>) as rich text.
QString toRichText(QString t)
{
    static const QRegularExpression ind(QStringLiteral("<IND x=\"(\\d+)\">"));
    t.replace(ind, QString());
    t.replace(QStringLiteral("color=\"gcLightGreen\""), QStringLiteral("color=\"#90ee90\""));
    t.replace(QStringLiteral("color=\"gcred\""), QStringLiteral("color=\"#ff0000\""));
    return t;
}

QString plainText(const QString& t)
{
    if (!hasMarkup(t))
        return t;
    QTextDocument d;
    d.setHtml(toRichText(t));
    return d.toPlainText();
}

// The rectangle a cell's text is drawn in.
QRect cellTextRect(const txixNode* n, int column, const QRect& cell, int hMargin)
{
    if (n->extended && column == 0)
        return QRect(cell.left() + hMargin, cell.top(), 10000, cell.height());
    return cell.adjusted(4, 2, -2, -2);
}

// A cell text with mark-up, laid out as it is painted: vertically centred in `rect`.
void layOut(QTextDocument& d, const QFont& f, const QString& raw, const QColor& colour)
{
    d.setDefaultFont(f);
    d.setDocumentMargin(0);
    d.setHtml(QStringLiteral("<span style=\"color:%1\">").arg(colour.name(QColor::HexArgb)) + toRichText(raw) + QStringLiteral("</span>"));
}

QPointF textOrigin(const QTextDocument& d, const QRect& rect)
{
    return QPointF(rect.left(), rect.top() + (rect.height() - d.size().height()) / 2);
}

bool isDateTimeProp(const PropInfo& p)
{
    return p.kind() == TypeKind::Float && p.typeName() == QLatin1String("TDateTime");
}

bool isBooleanProp(const PropInfo& p)
{
    return p.type && p.type->kind == TypeKind::Enumeration && p.type->enumInfo && p.type->enumInfo->isBoolean();
}
} // namespace

// ---- item model ----------------------------------------------------------------------------

txixItemModel::txixItemModel(txix& ix) : m_ix(ix) {}

txixNode* txixItemModel::node(const QModelIndex& i) const
{
    return i.isValid() ? static_cast<txixNode*>(i.internalPointer()) : m_ix.tree().root();
}

QModelIndex txixItemModel::indexOf(txixNode* n, int column) const
{
    if (!n || n->isRoot())
        return {};
    return createIndex(n->row(), column, n);
}

QModelIndex txixItemModel::index(int row, int column, const QModelIndex& parent) const
{
    txixNode* p = node(parent);
    if (!p || row < 0 || row >= int(p->children.size()) || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column, p->children[std::size_t(row)].get());
}

QModelIndex txixItemModel::parent(const QModelIndex& child) const
{
    txixNode* n = node(child);
    if (!child.isValid() || !n->parent || n->parent->isRoot())
        return {};
    return indexOf(n->parent);
}

int txixItemModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(node(parent)->children.size());
}

int txixItemModel::columnCount(const QModelIndex&) const
{
    return m_ix.tree().columnCount();
}

QVariant txixItemModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    txixNode* n = node(index);
    if (role == Qt::DisplayRole)
        return plainText(m_ix.tree().DoGetNodeText(n, index.column()));
    if (role == Qt::EditRole)
        return n->textAt(index.column());
    return {};
}

QVariant txixItemModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    const QString t = section == 0 ? m_ix.ColTextLeft : m_ix.ColTextRight;
    return t.isEmpty() ? QStringLiteral(" ") : t;
}

Qt::ItemFlags txixItemModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (m_ix.mayOpen(node(index), index.column()))
        f |= Qt::ItemIsEditable;
    return f;
}

void txixItemModel::nodeChanged(txixNode* n)
{
    if (!n) {
        if (rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
        m_ix.viewport()->update();
        return;
    }
    emit dataChanged(indexOf(n, 0), indexOf(n, columnCount() - 1));
}

void txixItemModel::activeNodeChanged(txixNode* n)
{
    m_ix.activeChanged(n);
}

// ---- delegate ------------------------------------------------------------------------------

txixDelegate::txixDelegate(txix& ix) : QStyledItemDelegate(&ix), m_ix(ix) {}

void txixDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The rows draw their own fills and lines; the style adds no frame or overlay of its own.
    txixNode* n = m_ix.items().node(index);
    if (!index.isValid() || !n)
        return;
    const bool selected = option.state & QStyle::State_Selected;
    const QColor fill = m_ix.nodeColor(n, selected);
    p->save();
    if (m_ix.BGstyle == txBGStyle::bgSingleColor || fill != argb(m_ix.BGColor) || selected)
        p->fillRect(option.rect, fill);
    if (m_ix.LineStyle == txIXLineStyle::lsBottom) {
        const bool focused = m_ix.currentIndex().isValid() && m_ix.items().node(m_ix.currentIndex()) == n;
        p->setPen(QPen(argb(focused ? m_ix.SelLineColor : m_ix.LineColor), 0.5));
        p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    }
    const QString raw = m_ix.tree().DoGetNodeText(n, index.column());
    const QRect textRect = cellTextRect(n, index.column(), option.rect, m_ix.hMargin);
    QFont f = option.font;
    p->setFont(f);
    const QColor tc = m_ix.nodeTextColor(n, selected);
    if (hasMarkup(raw)) {
        QTextDocument d;
        layOut(d, f, raw, tc);
        p->translate(textOrigin(d, textRect));
        p->setClipRect(QRect(0, 0, n->extended ? 10000 : textRect.width(), textRect.height()));
        d.drawContents(p);
    } else {
        p->setPen(tc);
        p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    option.fontMetrics.elidedText(raw, Qt::ElideRight, n->extended ? 10000 : textRect.width()));
    }
    p->restore();
    // The width the text needs feeds the column sizing.
    const int width = int(std::lround(option.fontMetrics.horizontalAdvance(plainText(raw))));
    if (index.column() < n->data.ColCount())
        n->data.DataInteger(index.column()) = width;
    m_ix.tree().column(index.column()).AddCW(float(width), QRectF(textRect));
    n->data.DoneCW = true;
    n->data.DrawnHeight = float(option.rect.height());
}

QSize txixDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(std::max(20, option.fontMetrics.height() + 6));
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
    } else if (isDateTimeProp(*p)) {
        auto* dt = new QDateTimeEdit(parent);
        dt->setDisplayFormat(QLatin1String(kDateTimeFormat));
        e = dt;
    } else {
        auto* le = new QLineEdit(parent);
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
    else if (auto* dt = qobject_cast<QDateTimeEdit*>(editor))
        dt->setDateTime(fromTDateTime(TDateTime(v.toFloat())));
    else if (auto* le = qobject_cast<QLineEdit*>(editor))
        le->setText(p->isSecret() ? QString() : valueText(*p, v)); // a secret is typed afresh, never shown
}

void txixDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const
{
    txixNode* n = m_ix.items().node(index);
    const PropInfo* p = n->prop;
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
    } else if (auto* dt = qobject_cast<QDateTimeEdit*>(editor)) {
        text = dt->dateTime().toString(QLatin1String(kDateTimeFormat));
    } else if (auto* le = qobject_cast<QLineEdit*>(editor)) {
        text = le->text();
    }
    m_ix.editAccepted(n, index.column(), text, haveValue ? &value : nullptr);
}

// ---- the inspector -------------------------------------------------------------------------

txix::txix(QWidget* parent) : QTreeView(parent), m_items(*this), m_delegate(*this)
{
    try {
        m_tree.sender = this;
        m_tree.setListener(&m_items);
        m_tree.onAutoSize = [this](int ms) { doColAutoWidth(ms); };
        setModel(&m_items);
        setItemDelegate(&m_delegate);
        UpdateTimer.setInterval(600);
        UpdateTimer.setSingleShot(true);
        connect(&UpdateTimer, &QTimer::timeout, this, [this] { m_tree.UpdateValues(); });
        TimerColAutoWidth.setSingleShot(true);
        connect(this, &QTreeView::expanded, this, [this] {
            if (!Expanding)
                doColAutoWidth(500);
        });
        connect(this, &QTreeView::collapsed, this, [this] {
            if (!Expanding)
                doColAutoWidth(0);
        });
        connect(&TimerColAutoWidth, &QTimer::timeout, this, [this] { doColAutoWidth(-1); });
        header()->hide();
        header()->setStretchLastSection(false);
        setUniformRowHeights(false);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setFrameShape(QFrame::NoFrame);
        setAllColumnsShowFocus(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        resize(1000, 200);
        m_tree.column(0).AllowShow = true;
        m_tree.column(1).AllowShow = true;
        applyEditTriggers();
        InitMenu();
        initDone = true;
    } catch (...) {
        vyrn().error(QStringLiteral("init"), currentExceptionText());
    }
}

txix::~txix()
{
    m_tree.setListener(nullptr);
}

void txix::setaObject(TObject* o)
{
    m_tree.setaObject(o);
    doColAutoWidth(-1);
    doAutoHeight();
}

void txix::applyEditTriggers()
{
    setEditTriggers(m_ixType == txixType::ixEdit
                        ? QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed
                        : QAbstractItemView::NoEditTriggers);
}

void txix::SetIXType(txixType t)
{
    m_ixType = t;
    applyEditTriggers();
}

void txix::APplyDefaultStyle()
{
    if (m_ixType == txixType::ixInfo) {
        NoSelectStyle = true;
        m_tree.BRLineBreaks = true;
        BGstyle = txBGStyle::bgSingleColor;
        BGColor = 0xFFFFFFFF;
        LineColor = 0xFFFFFFFF;
        SelLineColor = 0xFFFFFFFF;
        ColTextRight.clear();
        setRootIsDecorated(false);
        setIndentation(0);
    } else {
        m_tree.BRLineBreaks = false;
        NoSelectStyle = false;
        BGstyle = txBGStyle::bgSingleColor;
        BGColor = 0xFFFFFFFF;
        SelNodeColor = 0xFF87CEEB;
        TextColor = 0xFF000000;
        LineStyle = txIXLineStyle::lsBottom;
        LineColor = 0xFFA9A9A9;
        SelLineColor = 0xFFFFFFFF;
        setRootIsDecorated(true);
        setIndentation(18);
    }
    SetIXType(m_ixType);
    viewport()->update();
}

void txix::setIXStyle(txIXStyle s)
{
    m_ixStyle = s;
    if (s == txIXStyle::Light) {
        BGColor = 0xFFFFFFFF;
        BGstyle = txBGStyle::bgSingleColor;
        TextColor = 0xFF000000;
        SelNodeColor = 0xFF87CEEB;
        SelTextColor = 0xFF000000;
        TopColor = 0xFFF5F5F5;
        LineColor = 0xFFD3D3D3;
        ColSeperatorColor = 0xFF000000;
    } else if (s == txIXStyle::Dark) {
        BGColor = 0xFF000000;
        BGstyle = txBGStyle::bgSingleColor;
        TextColor = 0xFFFFFFFF;
        SelNodeColor = 0xFFFF8C00;
        TopColor = 0xFF202020;
        LineColor = 0xFF141414;
        SelLineColor = 0xFF141414;
        ColSeperatorColor = 0xFF525252;
        ExtendedNodeColor = 0xFF202020;
        ExtendedNodeTextColor = 0xFFFFFFFF;
    }
    QPalette pal = palette();
    pal.setColor(QPalette::Base, argb(BGColor));
    setPalette(pal);
    viewport()->update();
}

void txix::SetNoLHS(bool v)
{
    noLHS = v;
    setColumnHidden(0, v);
}

void txix::SetColTextLeft(const QString& t)
{
    ColTextLeft = t;
    emit m_items.headerDataChanged(Qt::Horizontal, 0, 0);
}

void txix::SetColTextRight(const QString& t)
{
    ColTextRight = t;
    emit m_items.headerDataChanged(Qt::Horizontal, 1, 1);
}

QColor txix::nodeColor(txixNode* n, bool selected)
{
    if (selected)
        return argb(NoSelectStyle ? BGColor : SelNodeColor);
    if (m_tree.ShowChanges)
        return argb(n->data.changed() ? ChangedColor : BGColor);
    if (n->extended)
        return argb(ExtendedNodeColor);
    if (AlternatingRows)
        return argb(n->row() % 2 ? AlternatingColor : BGColor);
    return argb(BGColor);
}

QColor txix::nodeTextColor(txixNode* n, bool selected) const
{
    if (selected)
        return argb(NoSelectStyle ? TextColor : SelTextColor);
    return argb(n->extended ? ExtendedNodeTextColor : TextColor);
}

bool txix::mayOpen(txixNode* n, int column) const
{
    if (m_ixType != txixType::ixEdit || !n || n->isRoot())
        return false;
    if (column == 0)
        return n->data.isListItem && m_tree.AllowGenericRename;
    if (column != 1 || n->data.readOnly)
        return false;
    // Only a property with a setter is written, and a nested object is edited through its rows.
    return n->prop && n->owner && n->prop->hasSetter() && n->prop->kind() != TypeKind::Class;
}

void txix::editOpened(txixNode* n, int column, QWidget* editor)
{
    vyrn().Send(QStringLiteral("custom"), column);
    Editor = editor;
    m_editNode = n;
    m_editColumn = column;
    m_committed = false;
    if (column == 1) {
        onEdit(TValue(n->textAt(1)));
        vyrn().Send(QStringLiteral("GetinplaceEditor"), QString::fromLatin1(editor->metaObject()->className()));
        if (auto* le = qobject_cast<QLineEdit*>(editor)) {
            QPalette pal = le->palette();
            pal.setColor(QPalette::Text, argb(SelTextColor));
            le->setPalette(pal);
            connect(le, &QLineEdit::editingFinished, this, [this] { onEditing(TValue(GetEditValue())); });
        }
    } else {
        vyrn().Send(QStringLiteral("Custom col 0"));
    }
}

QString txix::GetEditValue() const
{
    if (auto* le = qobject_cast<QLineEdit*>(Editor.data()))
        return le->text();
    return {};
}

void txix::editAccepted(txixNode* n, int column, const QString& text, const TValue* value)
{
    m_committed = true;
    if (column == 0) {
        vyrn().Send(QStringLiteral("Editor close"));
        if (!n->data.isListItem) {
            vyrn().error(QStringLiteral("CLose editor on on list item"));
            return;
        }
        QString name = text;
        vyrn().Send(QStringLiteral("anewname"), name);
        onGenericRenamed(this, n->data.ObjectData, n->data.objectList, name, true);
        vyrn().Send(QStringLiteral("CanRename"), true);
        n->setText(0, name);
        m_items.nodeChanged(n);
        TimedUpdateValues();
        return;
    }
    onFinishEditing(this);
    const bool differs = text != n->textAt(1);
    if (differs)
        m_tree.onValChanged(this, n);
    if (!n->prop || !n->owner || !n->prop->hasSetter())
        return;
    TValue v;
    if (value)
        v = *value;
    else if (!textToValue(*n->prop, text, &v)) {
        vyrn().error(QStringLiteral("edit refused ") + n->prop->name,
                     n->prop->isSecret() ? QStringLiteral("the typed text is not a value of its type")
                                         : QStringLiteral("\"") + text + QStringLiteral("\" is not a value of type ") + n->prop->typeName());
        return;
    }
    try {
        if (!n->prop->set(n->owner, v))
            vyrn().error(QStringLiteral("edit refused ") + n->prop->name, QStringLiteral("the setter refused the value"));
    } catch (...) {
        vyrn().error(QStringLiteral("edit refused ") + n->prop->name, currentExceptionText());
    }
    m_tree.setListener(nullptr); // the view hears of the row once its side data is settled
    m_tree.ReadProperty(n->owner, n->prop, nullptr, n);
    m_tree.setListener(&m_items);
    // The edit has told its change already; painting the new text must not tell it again.
    if (n->textAt(1) != n->data.lastText.value(1)) {
        if (n->data.lastText.size() > 1)
            n->data.lastText[1] = n->textAt(1);
        n->data.setChanged(true);
    }
    m_items.nodeChanged(n);
}

void txix::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    const bool cancelled = !m_committed;
    txixNode* n = m_editNode;
    const int column = m_editColumn;
    m_editNode = nullptr;
    m_editColumn = -1;
    QTreeView::closeEditor(editor, hint);
    if (cancelled && n) {
        vyrn().Send(QStringLiteral("Cancelled"));
        if (column == 1) {
            onCancelEditing(this);
            SetActiveNode(nullptr);
        }
    }
    m_committed = false;
}

void txix::activeChanged(txixNode* n)
{
    onActiveNodeCHange(this, n);
    if (!n) {
        m_activeObject = nullptr;
        OnActiveObjectChange(this, nullptr);
        return;
    }
    TObject* o = GetActiveObject();
    if (o != m_activeObject)
        OnActiveObjectChange(this, o);
    m_activeObject = o;
}

TObject* txix::GetActiveObject() const
{
    txixNode* n = getActiveNode();
    if (!n)
        return nullptr;
    return n->owner ? n->owner : n->data.ObjectData;
}

TObject* txix::GetActiveObjectList() const
{
    txixNode* n = getActiveNode();
    return n && n->data.isListObject ? n->data.objectList : nullptr;
}

TObject* txix::GetActiveObjectListItem() const
{
    txixNode* n = getActiveNode();
    return n && n->data.isListItem ? n->data.ObjectData : nullptr;
}

TObject* txix::GetSelectedObject() const
{
    txixNode* n = getActiveNode();
    if (!n)
        return nullptr;
    return n->data.ObjectData ? n->data.ObjectData : n->owner;
}

txixNode* txix::FindObjectNode(TObject* o, txixNode* start) const
{
    if (!start)
        return nullptr;
    for (auto& c : start->children)
        if (c->data.ObjectData == o)
            return c.get();
    return nullptr;
}

txixNode* txix::Find(TObject* o)
{
    if (!o)
        vyrn().Send(QStringLiteral("aobjectdata nil"));
    vyrn().Send(QStringLiteral("FIND"));
    txixNode* found = nullptr;
    m_tree.forEach([&](txixNode* n) {
        if (!found && (n->data.ObjectData == o || n->owner == o)) {
            found = n;
            vyrn().Send(QStringLiteral("found in do nodes"), n->textAt(1));
        }
    });
    vyrn().Send(QStringLiteral("here"));
    vyrn().Send(QStringLiteral("found"), found ? found->textAt(0) : QStringLiteral("NIL"));
    return found;
}

QString txix::GetNodeHash(txixNode* n) const
{
    if (!n)
        n = getActiveNode();
    if (!n)
        return {};
    QString h;
    for (int c = 0; c < m_tree.columnCount(); ++c)
        h += plainText(const_cast<txixModel&>(m_tree).DoGetNodeText(n, c));
    return h;
}

void txix::mousePressEvent(QMouseEvent* e)
{
    const QModelIndex i = indexAt(e->pos());
    if (i.isValid())
        SetActiveNode(m_items.node(i));
    else
        vyrn().Send(QStringLiteral("No node"));
    if (i.isValid() && e->button() == Qt::LeftButton) {
        txixNode* n = m_items.node(i);
        const QString raw = m_tree.DoGetNodeText(n, i.column());
        if (raw.contains(QLatin1String("<a href"), Qt::CaseInsensitive)) {
            QTextDocument d;
            layOut(d, font(), raw, Qt::black);
            const QRect r = cellTextRect(n, i.column(), visualRect(i), hMargin);
            const QString anchor = d.documentLayout()->anchorAt(QPointF(e->pos()) - textOrigin(d, r));
            if (!anchor.isEmpty()) {
                m_tree.DoNodeAnchorClick(n, anchor);
                return;
            }
        }
    }
    QTreeView::mousePressEvent(e);
}

void txix::contextMenuEvent(QContextMenuEvent* e)
{
    if (!EnableMenu)
        return;
    pm.popup(e->globalPos());
}

void txix::wheelEvent(QWheelEvent* e)
{
    if (DisableWheel) {
        e->ignore();
        return;
    }
    QTreeView::wheelEvent(e);
}

void txix::InitMenu()
{
    const QStringList captions = {"Expand All", "Collapse All", "-", "Show Columns", "Col auto width", "-",
                                  "Bigger Text", "Normal Text", "Smaller Text", "-", "Dont click", "-",
                                  "Add Item", "Delete Item"};
    for (const QString& c : captions) {
        if (c == QLatin1String("-")) {
            pm.addSeparator();
            continue;
        }
        QAction* a = pm.addAction(c);
        QString name = c;
        a->setObjectName(name.remove(u' '));
        connect(a, &QAction::triggered, this, [this, a] { pmclick(a); });
    }
    EnableMenu = true;
}

QAction* txix::menuItem(const QString& name) const
{
    for (QAction* a : pm.actions())
        if (a->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return a;
    return nullptr;
}

void txix::pmclick(QAction* item)
{
    const QString n = item->objectName().toLower();
    vyrn().Send(QStringLiteral("pmClick"), n);
    if (n == QLatin1String("expandall"))
        FullExpand();
    else if (n == QLatin1String("collapseall"))
        FullCollapse();
    else if (n == QLatin1String("showcolumns"))
        showColumns = !showColumns;
    else if (n == QLatin1String("colautowidth"))
        doColAutoWidth(-1);
    else if (n == QLatin1String("biggertext")) {
        SetFontSize(m_fontSize + 2);
        vyrn().Send(QStringLiteral("Biggertext"), m_fontSize);
    } else if (n == QLatin1String("smallertext")) {
        SetFontSize(m_fontSize - 2);
        vyrn().Send(QStringLiteral("smallertext"), m_fontSize);
    } else if (n == QLatin1String("normaltext"))
        SetFontSize(NormalFontSize);
    else if (n == QLatin1String("additem"))
        m_tree.DoAddItem(getActiveNode());
    else if (n == QLatin1String("deleteitem"))
        m_tree.DoDeleteItem(getActiveNode());
}

void txix::SetFontSize(int s)
{
    if (NormalFontSize == 0)
        NormalFontSize = s;
    m_fontSize = s;
    if (s > 0) {
        QFont f = font();
        f.setPointSize(s);
        setFont(f);
    }
    NodeMan().ResetCW();
    doColAutoWidth(0);
}

void txix::FullExpand()
{
    Expanding = true;
    expandAll();
    Expanding = false;
    doColAutoWidth(0);
}

void txix::FullCollapse()
{
    Expanding = true;
    collapseAll();
    Expanding = false;
    doColAutoWidth(0);
}

void txix::doColAutoWidth(int delayMs)
{
    if (!initDone)
        return;
    if (delayMs != -1) {
        // A pending run absorbs every later request until it fires.
        if (TimerColAutoWidth.isActive())
            return;
        TimerColAutoWidth.setInterval(delayMs > 0 ? delayMs : 50);
        TimerColAutoWidth.start();
        return;
    }
    if (!EnableColAutoWidth)
        return;
    try {
        const int scrollW = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
        if (FullWidth && m_tree.columnCount() >= 2) {
            if (columnWidth(0) != m_tree.column(0).getCW())
                setColumnWidth(0, m_tree.column(0).getCW() + indentation());
            m_tree.column(0).ResetCW();
            setColumnWidth(1, width() - columnWidth(0) - scrollW - 5);
        } else {
            int total = 0;
            bool first = true;
            for (int c = 0; c < m_tree.columnCount(); ++c) {
                txColData& cd = m_tree.column(c);
                if (!isColumnHidden(c)) {
                    if (columnWidth(c) != cd.getCW())
                        setColumnWidth(c, cd.getCW() + cwExtra + (first ? indentation() : 0));
                    first = false;
                    total += columnWidth(c);
                }
                cd.ResetCW();
            }
            ReqColWidth = total;
            const int available = width() - scrollW;
            int full = -1;
            for (int c = 0; c < m_tree.columnCount() && !FullWidthCol.isEmpty(); ++c)
                if (FullWidthCol.compare(c == 0 ? QLatin1String("colleft") : QLatin1String("colright"), Qt::CaseInsensitive) == 0)
                    full = c;
            if (full >= 0 && available > total)
                setColumnWidth(full, columnWidth(full) + (available - total));
        }
        for (int c = 0; c < m_tree.columnCount(); ++c)
            m_tree.setColumnWidth(c, columnWidth(c));
    } catch (...) {
        vyrn().error(QStringLiteral("colAutoSize"), currentExceptionText());
    }
}

void txix::resizeEvent(QResizeEvent* e)
{
    QTreeView::resizeEvent(e);
    try {
        doColAutoWidth(0);
    } catch (...) {
        vyrn().error(QStringLiteral("resize"), currentExceptionText());
    }
}

int txix::GetNodeHeights() const
{
    int h = 0;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < m_items.rowCount(parent); ++r) {
            const QModelIndex i = m_items.index(r, 0, parent);
            h += rowHeight(i) > 0 ? rowHeight(i) : sizeHintForRow(0);
            if (isExpanded(i))
                walk(i);
        }
    };
    walk({});
    return h;
}

void txix::doAutoHeight()
{
    if (!initDone || !EnableAutoHeight)
        return;
    const int headerH = header()->isHidden() ? 0 : header()->height();
    setFixedHeight(GetNodeHeights() + headerH + 2);
}
