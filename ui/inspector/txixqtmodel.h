#pragma once
// txixQtModel: the inspector's row tree (txixTree) as a Qt item model for the tree view.
// Column texts as painted, flags from the may-open rules, and the tree's changes as model signals.
#include "ui/inspector/ixtree.h"

#include <QAbstractItemModel>

class txix;

class txixQtModel : public QAbstractItemModel, public txixTreeListener {
public:
    explicit txixQtModel(txix& ix);
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    txixNode* node(const QModelIndex& i) const;
    QModelIndex indexOf(txixNode* n, int column = 0) const;

    void beginReset() override { beginResetModel(); }
    void endReset() override { endResetModel(); }
    void beginInsertColumnsAt(int column) { beginInsertColumns({}, column, column); }
    void endInsertColumnsAt() { endInsertColumns(); }
    void beginInsert(txixNode* p, int row) override { beginInsertRows(indexOf(p), row, row); }
    void endInsert() override { endInsertRows(); }
    void beginRemove(txixNode* p, int row) override { beginRemoveRows(indexOf(p), row, row); }
    void endRemove() override { endRemoveRows(); }
    void nodeChanged(txixNode* n) override;
    void activeNodeChanged(txixNode* n) override;

private:
    txix& m_ix;
};
