// The inspector's active row and the objects derived from it, and the searches over its rows.
#include "ui/inspector/txix.h"

#include "core/logger.h"

TObject* txix::GetActiveObject() const
{
    txixNode* n = getActiveNode();
    if (!n)
        return nullptr;
    // A property row gives the object that owns the property. A row with no owner gives the object
    // it shows, or null if it shows none.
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
    // This uses the reverse preference of GetActiveObject: a row that shows an object gives that
    // object even when the row also has an owner.
    return n->data.ObjectData ? n->data.ObjectData : n->owner;
}

txixNode* txix::FindObjectNode(TObject* o, txixNode* start) const
{
    // Only the direct children of start are searched. A null start, or no match, gives null.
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
    // Walks the whole tree and keeps the first node that shows o or owns a property of o. A null o
    // still searches, and then matches nodes whose object or owner is null.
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

txixNode* txix::FindObjectPropNode(txixNode* node, const PropInfo* p) const
{
    if (!node)
        return nullptr;
    for (auto& c : node->children)
        if (c->prop == p)
            return c.get();
    return nullptr;
}

txixNode* txix::FIndNodeHash(const QString& hash)
{
    txixNode* found = nullptr;
    m_tree.forEach([&](txixNode* n) {
        // The first node whose GetNodeHash equals hash is kept; later matches are ignored.
        if (!found && GetNodeHash(n) == hash) {
            found = n;
            vyrn().Send(QStringLiteral("Match"), hash);
        }
    });
    return found;
}

txixNode* txix::SelectNodeHash(const QString& hash)
{
    txixNode* n = FIndNodeHash(hash);
    if (!n)
        return nullptr;
    vyrn().Send(QStringLiteral("reselecting: ") + n->textAt(0), hash);
    // The node is made active before it becomes the view's current index.
    SetActiveNode(n);
    setCurrentIndex(m_items.indexOf(n));
    return n;
}

txixNode* txix::SelectFirstObject(const ClassInfo& c)
{
    txixNode* found = nullptr;
    m_tree.forEach([&](txixNode* n) {
        // Only list-object and list-item rows that show an object are considered. The class is
        // matched by ClassInfo identity, not by name.
        if (!found && (n->data.isListObject || n->data.isListItem) && n->data.ObjectData &&
            &n->data.ObjectData->classInfo() == &c)
            found = n;
    });
    if (!found) {
        vyrn().Send(QStringLiteral("Did not find") + c.name());
        return nullptr;
    }
    vyrn().Send(QStringLiteral("Selecting"), found->textAt(0));
    setCurrentIndex(m_items.indexOf(found));
    SetActiveNode(found);
    return found;
}

void txix::Reload(TObject* o, bool keepSelection)
{
    // The hash is read before setaObject reloads the rows. After the reload and full expansion,
    // the row with the same hash is looked up and made active again. With no active row, or
    // keepSelection false, nothing is reselected.
    const QString h = keepSelection && getActiveNode() ? GetNodeHash(getActiveNode()) : QString();
    vyrn().Send(QStringLiteral("ActiveNodeHash"), h);
    setaObject(o);
    FullExpand();
    if (!keepSelection || h.isEmpty())
        return;
    if (txixNode* n = FIndNodeHash(h)) {
        vyrn().Send(QStringLiteral("reselecting: ") + n->textAt(0), h);
        SetActiveNode(n);
        setCurrentIndex(m_items.indexOf(n));
    } else {
        vyrn().Send(QStringLiteral("Did not find hashed node"));
    }
}

void txix::ScrolltoActive()
{
    txixNode* n = getActiveNode();
    if (!n)
        return;
    const QModelIndex i = m_items.indexOf(n);
    // The view scrolls only when the row is not wholly inside the viewport, so a visible active
    // row leaves the view still.
    if (!viewport()->rect().contains(visualRect(i)))
        scrollTo(i, QAbstractItemView::PositionAtCenter);
}

QString txix::FullPropName() const
{
    QStringList path;
    // Walks from the active row up to just below the root, putting each name in front. A row
    // 'Width' under 'Font' gives 'Font > Width', and with RootName 'Form' the result is 'Form >
    // Font > Width'. With no active row, the result is RootName alone.
    for (const txixNode* n = getActiveNode(); n && !n->isRoot(); n = n->parent)
        path.prepend(n->textAt(0));
    const QString p = path.join(QStringLiteral(" > "));
    if (RootName.isEmpty())
        return p;
    return p.isEmpty() ? RootName : RootName + QStringLiteral(" > ") + p;
}
