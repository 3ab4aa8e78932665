/*
 * Side data for the property inspector tree: txColData's properties are registered for reflection,
 * the "changed" mark reads a clock that tests can replace, and node and column records keep
 * per-column arrays that are resized to the tree's current column count on every access. Column
 * records track the widest text painted in their column (CW). A single store reaches every
 * registered tree, so ResetCW can shrink all columns back to their minimum widths.
 */
#include "ui/inspector/nodedata.h"

#include "ui/inspector/ixtree.h"

#include "core/reflection/reflect.h"
#include "services/client/icons/txicons.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

ZR_REGISTER(txTreeItemData, "ui")
{}
ZR_REGISTER(txNodeData, "ui")
{}
ZR_REGISTER(txColData, "ui")
{
    c.prop("col", &txColData::col).readOnly();
    c.prop("CW", &txColData::getCW, &txColData::setCW);
    c.prop("MinCW", &txColData::MinCW);
    c.prop("cwMargin", &txColData::cwMargin);
    c.prop("LastCW", &txColData::LastCW);
    c.prop("NewWidth", &txColData::NewWidth);
    c.prop("Width", &txColData::getWidth, &txColData::setWidth);
    c.prop("icon", &txColData::icon);
    c.prop("xIcon", &txColData::xIcon);
    c.prop("AllowShow", &txColData::AllowShow);
}

namespace {
std::function<QDateTime()>& clockFn()
{
    static std::function<QDateTime()> f;
    return f;
}
} // namespace

QDateTime txixNow()
{
    // An empty function means no clock is set, so the real current time is used.
    return clockFn() ? clockFn()() : QDateTime::currentDateTime();
}

void setTxixClock(std::function<QDateTime()> clock)
{
    clockFn() = std::move(clock);
}

int txTreeItemData::ColCount() const
{
    const txixTree* t = GetTV();
    return t ? t->columnCount() : 0;
}

void txTreeItemData::fit(int i)
{
    const int n = ColCount();
    // The arrays are resized before the bounds check, so they follow columns that were added or
    // removed since the last access. For example, with 2 columns DataString(2) resizes to 2 and
    // then throws. With no tree the count is 0, so every index throws.
    m_objects.resize(n, nullptr);
    m_integers.resize(n, 0);
    m_strings.resize(n);
    if (i < 0 || i >= n)
        throw std::out_of_range("column index " + std::to_string(i) + " out of range");
}

TObject*& txTreeItemData::DataObject(int i)
{
    fit(i);
    return m_objects[i];
}

qint32& txTreeItemData::DataInteger(int i)
{
    fit(i);
    return m_integers[i];
}

QString& txTreeItemData::DataString(int i)
{
    fit(i);
    return m_strings[i];
}

void txNodeData::create(txixNode* n)
{
    node = n;
    DrawnHeight = -1;
    lastText.clear();
    if (const txixTree* t = GetTV())
        for (int i = 0; i < t->columnCount(); ++i)
            lastText << QString();
}

const txixTree* txNodeData::GetTV() const
{
    return node ? node->tree : nullptr;
}

bool txNodeData::changed()
{
    if (!m_changed)
        return false;
    // secsTo counts whole seconds. A mark set at 10:00:00 still reads true at 10:00:10.9, which is
    // 10 seconds. At 10:00:11 it reads 11, so the flag is cleared.
    if (ChangedTime.secsTo(txixNow()) < 11)
        return true;
    m_changed = false;
    return false;
}

void txNodeData::setChanged(bool v)
{
    m_changed = v;
    // Writing false also stamps the time.
    ChangedTime = txixNow();
}

void txColData::create(txixTree* tree, int column)
{
    m_tree = tree;
    col = column;
    MinCW = 100;
    setCW(100);
    cwMargin = 50;
    NewWidth = tree ? tree->columnWidth(column) : 0;
}

void txColData::setCW(int v)
{
    LastCW = m_cw;
    m_cw = v;
}

int txColData::getWidth() const
{
    return m_tree ? m_tree->columnWidth(col) : 0;
}

void txColData::setWidth(int v)
{
    if (m_tree)
        m_tree->setColumnWidth(col, v);
}

void txColData::AddCW(float width, const QRectF& textRect)
{
    const float left = m_tree ? float(m_tree->columnLeft(col)) : 0.f;
    // The need is the text's offset from the column's left edge, plus its width, plus the margin.
    // For example, column left 200, text left 220, width 80, margin 50 gives 20 + 80 + 50 = 150.
    // That beats the default 100, so CW becomes 150.
    float need = float(textRect.left()) - left + (width + float(cwMargin));
    if (need == 0.f)
        need = 25.f;
    // CW only grows here; only ResetCW brings it back down to MinCW.
    if (need > float(m_cw))
        m_cw = int(std::trunc(need));
}

txNodeData& txNodeMan::data(txixNode* node)
{
    return node->data;
}

txColData& txNodeMan::data(txixTree* tree, int column)
{
    return tree->column(column);
}

void txNodeMan::ResetCW()
{
    for (txixTree* t : m_trees)
        for (int i = 0; i < t->columnCount(); ++i)
            t->column(i).ResetCW();
}

void txNodeMan::addTree(txixTree* t)
{
    m_trees.push_back(t);
}

void txNodeMan::removeTree(txixTree* t)
{
    m_trees.erase(std::remove(m_trees.begin(), m_trees.end(), t), m_trees.end());
}

txNodeMan& NodeMan()
{
    // The store is allocated once and never freed, so trees can still unregister while other
    // statics are being destroyed.
    static txNodeMan* const man = new txNodeMan;
    return *man;
}
