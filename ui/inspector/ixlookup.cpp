#include "ui/inspector/ixlookup.h"

#include <algorithm>
#include <vector>

namespace {
// A place in the depth-first order of the rows the lookup may land on: the path from the top,
// each row with its position among its siblings. Moving on costs the rows passed, so one
// lookup walks the tree once.
class Walk {
public:
    Walk(txixNode* root, const txixLookup& o, const txixLookupQuery& q) : m_root(root), m_o(o), m_q(q) {}

    txixNode* current() const { return m_path.empty() ? nullptr : m_path.back().node; }
    int currentRow() const { return m_path.back().row; }

    // Stands on `n` when it is a row the lookup may land on; false otherwise (the place is
    // then undefined).
    bool standOn(txixNode* n)
    {
        m_path.clear();
        for (txixNode* p = n; p && p != m_root; p = p->parent) {
            if (!p->parent)
                return false; // not below this root
            m_path.push_back({p, p->row()});
        }
        if (m_path.empty())
            return false;
        std::reverse(m_path.begin(), m_path.end());
        for (std::size_t i = 0; i < m_path.size(); ++i) {
            if (skipped(m_path[i].node, m_path[i].row))
                return false;
            if (i + 1 < m_path.size() && !descends(m_path[i].node, m_path[i].row))
                return false;
        }
        return m_path.front().node->parent == m_root;
    }

    // The first row in order; false when there is none.
    bool first()
    {
        m_path.clear();
        return enterFrom(m_root, 0);
    }

    // The next row in order, wrapping round to the first after the last.
    void next()
    {
        const Step here = m_path.back();
        if (descends(here.node, here.row) && enterFrom(here.node, 0))
            return;
        while (!m_path.empty()) {
            const Step done = m_path.back();
            m_path.pop_back();
            txixNode* parent = m_path.empty() ? m_root : m_path.back().node;
            if (enterFrom(parent, done.row + 1))
                return;
        }
        first();
    }

private:
    struct Step {
        txixNode* node;
        int row;
    };

    bool skipped(txixNode* n, int row) const { return m_o.visibleOnly && m_q.hidden && m_q.hidden(n, row); }
    bool descends(txixNode* n, int row) const
    {
        return !m_o.rootOnly && (m_o.autoExpand || !m_q.collapsed || !m_q.collapsed(n, row));
    }
    // Steps onto the first row below `parent` from position `from` on that is not passed over.
    static void prefetch(const txixNode* n)
    {
        const char* at = reinterpret_cast<const char*>(n);
        for (std::size_t line = 0; line < sizeof(txixNode); line += 64)
            __builtin_prefetch(at + line);
        __builtin_prefetch(n->text.constData());
    }
    bool enterFrom(txixNode* parent, int from)
    {
        const auto& c = parent->children;
        for (std::size_t i = std::size_t(from); i < c.size(); ++i) {
            // Rows lie scattered on the heap: the next sibling and this row's first child, with
            // their texts, are fetched while this row is looked at.
            if (i + 1 < c.size())
                prefetch(c[i + 1].get());
            txixNode* n = c[i].get();
            if (!n->children.empty())
                prefetch(n->children.front().get());
            if (!skipped(n, int(i))) {
                m_path.push_back({n, int(i)});
                return true;
            }
        }
        return false;
    }

    txixNode* m_root;
    const txixLookup& m_o;
    const txixLookupQuery& m_q;
    std::vector<Step> m_path;
};
} // namespace

txixNode* lookupRow(txixNode* root, const txixLookup& o, const txixLookupQuery& q)
{
    if (!root || q.text.isEmpty() || !q.textOf)
        return nullptr;
    Walk w(root, o, q);
    bool inclusive = q.fromInclusive;
    if (!q.from || !w.standOn(q.from)) {
        if (!w.first())
            return nullptr;
        inclusive = true;
    }
    const Qt::CaseSensitivity cs = o.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    auto fits = [&] { return q.textOf(w.current(), w.currentRow()).startsWith(q.text, cs); };
    txixNode* start = w.current();
    if (inclusive && fits())
        return start;
    for (;;) {
        w.next();
        if (w.current() == start)
            return !inclusive && fits() ? start : nullptr;
        if (fits())
            return w.current();
    }
}
