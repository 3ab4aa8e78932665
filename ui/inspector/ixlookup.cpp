#include "ui/inspector/ixlookup.h"

#include <utility>
#include <vector>

namespace {
using Candidate = std::pair<txixNode*, int>; // a row and its position among its siblings

// The rows the lookup may land on, in depth-first order.
void candidates(txixNode* parent, const txixLookup& o, const txixLookupQuery& q, std::vector<Candidate>& out)
{
    for (std::size_t i = 0; i < parent->children.size(); ++i) {
        txixNode* n = parent->children[i].get();
        const int row = int(i);
        if (o.visibleOnly && q.hidden && q.hidden(n, row))
            continue;
        out.emplace_back(n, row);
        if (o.rootOnly || (!o.autoExpand && q.collapsed && q.collapsed(n, row)))
            continue;
        candidates(n, o, q, out);
    }
}
} // namespace

txixNode* lookupRow(txixNode* root, const txixLookup& o, const txixLookupQuery& q)
{
    if (!root || q.text.isEmpty() || !q.textOf)
        return nullptr;
    std::vector<Candidate> rows;
    candidates(root, o, q, rows);
    if (rows.empty())
        return nullptr;
    std::size_t start = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].first == q.from) {
            start = q.fromInclusive ? i : i + 1;
            break;
        }
    const Qt::CaseSensitivity cs = o.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto& [n, row] = rows[(start + k) % rows.size()];
        if (q.textOf(n, row).startsWith(q.text, cs))
            return n;
    }
    return nullptr;
}
