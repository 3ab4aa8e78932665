#pragma once
// txixNode: one row of the property inspector's tree.
// Its texts, the property and owner it shows, its children and its side data.
#include "ui/inspector/nodedata.h"

#include <memory>
#include <vector>

class PropInfo;

struct txixNode {
    explicit txixNode(txixTree* t, txixNode* p) : tree(t), parent(p), data(this) {}

    txixTree* tree = nullptr;
    txixNode* parent = nullptr; // the tree's hidden root for a top-level row
    std::vector<std::unique_ptr<txixNode>> children;
    QStringList text; // column texts as read, before the display rules
    const PropInfo* prop = nullptr;
    TObject* owner = nullptr;
    bool extended = false;
    bool expanded = false;
    txNodeData data;

    int row() const; // position among its parent's children
    bool isRoot() const { return parent == nullptr; }
    QString textAt(int col) const { return col < text.size() ? text[col] : QString(); }
    void setText(int col, const QString& t);

    mutable int m_rowHint = 0; // where row() found this row last
};
