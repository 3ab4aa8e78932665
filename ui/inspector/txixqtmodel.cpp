/*
 * Presents the inspector's node tree to Qt's tree view. Each index carries its txixNode as the
 * internal pointer. An invalid index stands for the tree's root node, which never gets an index of
 * its own, so top-level rows have an invalid parent. The column count comes from the tree, and
 * whether a cell is editable is decided by the inspector's mayOpen. As a tree listener, the model
 * turns the tree's reset, insert, remove and change notices into the matching model signals, and
 * passes changes of the active node on to the inspector.
 */
#include "ui/inspector/txixqtmodel.h"

#include "ui/inspector/ixcell.h"
#include "ui/inspector/txix.h"

txixQtModel::txixQtModel(txix& ix) : m_ix(ix)
{}

txixNode* txixQtModel::node(const QModelIndex& i) const
{
    return i.isValid() ? static_cast<txixNode*>(i.internalPointer()) : m_ix.tree().root();
}

QModelIndex txixQtModel::indexOf(txixNode* n, int column) const
{
    if (!n || n->isRoot())
        return {};
    // row() must be the node's position among its parent's children, the same row that index()
    // would hand out for it.
    return createIndex(n->row(), column, n);
}

QModelIndex txixQtModel::index(int row, int column, const QModelIndex& parent) const
{
    txixNode* p = node(parent);
    // A null parent node, or a row or column out of range, gives an invalid index instead of
    // reaching into children.
    if (!p || row < 0 || row >= int(p->children.size()) || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column, p->children[std::size_t(row)].get());
}

QModelIndex txixQtModel::parent(const QModelIndex& child) const
{
    txixNode* n = node(child);
    // Top-level nodes report an invalid parent, which matches the invalid index that stands for
    // the root.
    if (!child.isValid() || !n->parent || n->parent->isRoot())
        return {};
    return indexOf(n->parent);
}

int txixQtModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 carries children; the other cells of a row report none.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(node(parent)->children.size());
}

int txixQtModel::columnCount(const QModelIndex&) const
{
    return m_ix.tree().columnCount();
}

QVariant txixQtModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    txixNode* n = node(index);
    if (role == Qt::DisplayRole)
        return ixcell::plainText(m_ix.tree().DoGetNodeText(n, index.column()));
    if (role == Qt::EditRole)
        return n->textAt(index.column());
    return {};
}

QVariant txixQtModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    txixColumn* c = m_ix.col(section);
    const QString t = c ? c->headerText : QString();
    // An empty header gives a single space, the same text the header painter draws.
    return t.isEmpty() ? QStringLiteral(" ") : t;
}

Qt::ItemFlags txixQtModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // This flag is what mouseReleaseEvent checks before it opens an editor on a click.
    if (m_ix.mayOpen(node(index), index.column()))
        f |= Qt::ItemIsEditable;
    return f;
}

void txixQtModel::nodeChanged(txixNode* n)
{
    if (!n) {
        // With no node given, every top-level cell is marked changed. The whole viewport is
        // repainted as well, because that range does not reach child rows.
        if (rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
        m_ix.viewport()->update();
        return;
    }
    // All columns of one node's row are covered by a single signal.
    emit dataChanged(indexOf(n, 0), indexOf(n, columnCount() - 1));
}

void txixQtModel::activeNodeChanged(txixNode* n)
{
    m_ix.activeChanged(n);
}
