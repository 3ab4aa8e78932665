// The inspector's in-place editing: where an editor may open, what it tells while open, and
// what an accepted or cancelled close writes and fires.
#include "ui/inspector/txix.h"

#include "ui/inspector/ixcell.h"
#include "ui/inspector/valuetext.h"

#include "core/exceptiontext.h"
#include "core/reflection/valuefit.h"
#include "core/logger.h"

#include <QComboBox>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

void txix::applyEditTriggers()
{
    // A click opens an editor (mouseReleaseEvent), and so does the edit key; moving the current
    // row does not, so passing over a row never opens, and never writes, its value.
    setEditTriggers(m_ixType == txixType::ixEdit ? QAbstractItemView::EditKeyPressed
                                                 : QAbstractItemView::NoEditTriggers);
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
            pal.setColor(QPalette::Text, ixcell::argb(SelTextColor));
            le->setPalette(pal);
            // Told once per confirmed change: Return and the focus leaving both finish the edit,
            // and a text the user did not change is not reported at all.
            connect(le, &QLineEdit::editingFinished, this, [this, le] {
                // An edit being cancelled (Escape) loses its focus as it closes: nothing to tell.
                if (m_cancelling || le->text() == le->property(txixDelegate::kToldText).toString())
                    return;
                le->setProperty(txixDelegate::kToldText, le->text());
                onEditing(TValue(GetEditValue()));
            });
            vyrn().Send(QStringLiteral("edit"), le->text());
        } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            QStringList items;
            for (int i = 0; i < combo->count(); ++i)
                items << combo->itemText(i);
            vyrn().Send(QStringLiteral("combo"), items.join(u','));
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor)) {
            vyrn().Send(QStringLiteral("memo"), documentText(*memo->document()));
        }
    } else {
        vyrn().Send(QStringLiteral("Custom col 0"));
    }
}

QString txix::GetEditValue() const
{
    if (auto* le = qobject_cast<QLineEdit*>(Editor.data()))
        return le->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(Editor.data()))
        return documentText(*memo->document());
    return {};
}

void txix::SetEditValue(const QString& text)
{
    if (auto* le = qobject_cast<QLineEdit*>(Editor.data()))
        le->setText(text);
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(Editor.data()))
        memo->setPlainText(text);
}

const PropInfo* txix::GetEditProp() const
{
    const QModelIndex i = currentIndex();
    return i.isValid() ? m_items.node(i)->prop : nullptr;
}

TypeKind txix::GetTypeKind() const
{
    const PropInfo* p = GetEditProp();
    return p ? p->kind() : TypeKind::Unknown;
}

void txix::StopInternalEditing()
{
    if (QWidget* e = Editor.data(); e && state() == QAbstractItemView::EditingState && m_editNode) {
        commitData(e);
        closeEditor(e, QAbstractItemDelegate::NoHint);
    }
    onEditing(TValue(GetEditValue()));
}

void txix::doOnExit(TObject*)
{
    if (Editor && state() == QAbstractItemView::EditingState && m_editNode)
        StopInternalEditing();
}

void txix::editAccepted(txixNode* n, int column, const QString& text, const TValue* value, bool changed)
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
    if (!changed)
        return;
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
                                         : QStringLiteral("\"") + text + QStringLiteral("\" is not a value of type ") +
                             n->prop->typeName());
        return;
    }
    try {
        if (QString why; !fitsType(n->prop->type, v, &why))
            vyrn().error(QStringLiteral("edit refused ") + n->prop->name, why);
        else if (!n->prop->set(n->owner, v))
            vyrn().error(QStringLiteral("edit refused ") + n->prop->name,
                         QStringLiteral("the setter refused the value"));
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
    m_cancelling = cancelled;
    QTreeView::closeEditor(editor, hint);
    m_cancelling = false;
    if (cancelled && n) {
        vyrn().Send(QStringLiteral("Cancelled"));
        if (column == 1) {
            onCancelEditing(this);
            SetActiveNode(nullptr);
        }
    }
    m_committed = false;
}

void txix::mouseReleaseEvent(QMouseEvent* e)
{
    const QPersistentModelIndex pressed = m_pressed;
    m_pressed = QPersistentModelIndex();
    QTreeView::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton || m_ixType != txixType::ixEdit || state() == QAbstractItemView::EditingState)
        return;
    const QModelIndex i = indexAt(e->position().toPoint());
    if (i.isValid() && i == pressed && (m_items.flags(i) & Qt::ItemIsEditable))
        edit(i);
}
