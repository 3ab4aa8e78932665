#pragma once
// Node data: the side data the property inspector keeps per tree node and per tree column, the store
// that hands it out, and the clock the "changed" mark reads.
#include "core/reflection/object.h"

#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class txIcon;
class txixTree;
struct txixNode;

// The time the "changed" rule reads; tests replace it to step time without sleeping.
QDateTime txixNow();
void setTxixClock(std::function<QDateTime()> clock); // an empty function restores the real clock

// Per-column arrays shared by node and column records, sized to the tree's current columns
// before every access.
class txTreeItemData : public TObject {
    ZR_OBJECT(txTreeItemData, TObject)
public:
    virtual const txixTree* GetTV() const = 0;
    const txixTree* tv() const { return GetTV(); }
    int ColCount() const;

    // Raise std::out_of_range for an index outside 0 .. ColCount - 1.
    TObject*& DataObject(int i);
    qint32& DataInteger(int i);
    QString& DataString(int i);

private:
    void fit(int i);
    QList<TObject*> m_objects;
    QList<qint32> m_integers;
    QStringList m_strings;
};

// The side data of one tree node. It is a member of its node and dies with it.
class txNodeData : public txTreeItemData {
    ZR_OBJECT(txNodeData, txTreeItemData)
public:
    txNodeData() = default;
    explicit txNodeData(txixNode* n) { create(n); }
    using txTreeItemData::create; // the object's own creation step, beside this one
    void create(txixNode* n);
    const txixTree* GetTV() const override;

    txixNode* node = nullptr;
    float DrawnHeight = -1;
    float DrawnWidth = 0;
    bool DoneCW = false;
    QDateTime ChangedTime;
    TObject* ObjectData = nullptr;
    bool readOnly = false;
    TObject* objectList = nullptr;
    qint32 objectIndex = 0;
    bool isListObject = false;
    bool isListItem = false;
    QStringList lastText;

    // Stays true until 11 whole seconds have passed since the last write; the first read after
    // that clears the flag for good.
    bool changed();
    void setChanged(bool v);
    bool changedFlag() const { return m_changed; }

private:
    bool m_changed = false;
};

// The side data of one tree column, owned by its tree.
class txColData : public txTreeItemData {
    ZR_OBJECT(txColData, txTreeItemData)
public:
    txColData() = default;
    txColData(txixTree* tree, int column) { create(tree, column); }
    using txTreeItemData::create; // the object's own creation step, beside this one
    void create(txixTree* tree, int column);
    const txixTree* GetTV() const override { return m_tree; }

    int col = 0;
    int MinCW = 100;
    int cwMargin = 50;
    int LastCW = 0;
    int NewWidth = 0;
    QString icon;
    txIcon* xIcon = nullptr; // the header icon, held by the inspector's icon set
    bool AllowShow = false;

    int getCW() const { return m_cw; }
    void setCW(int v);
    int getWidth() const;
    void setWidth(int v);

    // A painted text of `width` pixels in `textRect`: CW grows to the largest need seen.
    void AddCW(float width, const QRectF& textRect);
    void ResetCW() { m_cw = MinCW; }

private:
    txixTree* m_tree = nullptr;
    int m_cw = 0; // the first write through setCW leaves LastCW at 0
};

// The store of node and column records. Node records are members of their nodes and column
// records of their trees, so the store only looks them up; trees register themselves so that
// ResetCW reaches every column.
class txNodeMan {
public:
    txNodeData& data(txixNode* node);
    txColData& data(txixTree* tree, int column);
    void ResetCW();

    void addTree(txixTree* t);
    void removeTree(txixTree* t);

private:
    std::vector<txixTree*> m_trees;
};

txNodeMan& NodeMan();
