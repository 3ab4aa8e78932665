// The tree's lookup without widgets: which row a typed text leads to from where the tree
// stands, with hidden and collapsed rows, and each lookup setting.
#include "ui/inspector/ixlookup.h"
#include "ui/inspector/ixtree.h"

#include "ixfixtures.h"

#include <gtest/gtest.h>

#include <QHash>

#include <vector>

namespace {

// Builds the slash-joined column 0 texts from the node up to, but not including, the root, as in
// "Sub/level"; a null node or the root gives an empty string, which the cases use for no row.
QString pathOf(const txixNode* n)
{
    QStringList names;
    for (; n && !n->isRoot(); n = n->parent)
        names.prepend(n->textAt(0));
    return names.join(u'/');
}

} // namespace

TEST(IxLookup, TypedTextLeadsToTheNextRowByName)
{
    tIxOuter o;
    fillRecs(o.recs, 2);
    txixTree tree;
    tree.setaObject(&o);
    // Rows as the lookup sees them: top level, then Sub's and recs' rows below them.
    ASSERT_NE(tree.findRow(QStringLiteral("Sub/level")), nullptr);
    ASSERT_NE(tree.findRow(QStringLiteral("ratio")), nullptr);
    ASSERT_NE(tree.findRow(QStringLiteral("recs")), nullptr);

    const txixLookup defaults = [] {
        txixLookup l;
        l.enabled = true;
        return l;
    }();
    // with copies defaults and applies one change, so each case differs from defaults in a single
    // setting.
    auto with = [&](auto change) {
        txixLookup l = defaults;
        change(l);
        return l;
    };
    struct Case {
        const char* name;
        txixLookup options;
        QString text;
        QString from; // empty: no current row
        bool inclusive;
        QStringList hidden;
        bool allCollapsed;
        QString expect; // empty: no row
    };
    // Row order settles which match wins: with no current row "r" finds ratio before recs, with
    // ratio current and not inclusive it moves on to recs, and an inclusive search for "ra" keeps
    // ratio. From when, "a" wraps round past the end to AOG.
    const std::vector<Case> cases = {
        {"first row of that name from the top", defaults, "r", "", false, {}, true, "ratio"},
        {"case does not matter", defaults, "RA", "", false, {}, true, "ratio"},
        {"case-sensitive lookup misses",
         with([](txixLookup& l) { l.caseSensitive = true; }),
         "RA",
         "",
         false,
         {},
         true,
         ""},
        {"a new key moves on past the current row", defaults, "r", "ratio", false, {}, true, "recs"},
        {"a row below a collapsed one is found", defaults, "l", "", false, {}, true, "Sub/level"},
        {"wraps round to the top", defaults, "a", "when", false, {}, true, "AOG"},
        {"the only match is found again from itself", defaults, "w", "when", false, {}, true, "when"},
        {"a growing text keeps the row it found", defaults, "ra", "ratio", true, {}, true, "ratio"},
        {"hidden rows and those below them are passed over", defaults, "l", "", false, {"Sub"}, true, ""},
        {"hidden rows count when not only visible ones are looked at",
         with([](txixLookup& l) { l.visibleOnly = false; }),
         "l",
         "",
         false,
         {"Sub"},
         true,
         "Sub/level"},
        {"top-level rows only", with([](txixLookup& l) { l.rootOnly = true; }), "l", "", false, {}, false, ""},
        {"without auto-expand rows below collapsed ones are not found",
         with([](txixLookup& l) { l.autoExpand = false; }),
         "l",
         "",
         false,
         {},
         true,
         ""},
        {"without auto-expand rows below open ones are found",
         with([](txixLookup& l) { l.autoExpand = false; }),
         "l",
         "",
         false,
         {},
         false,
         "Sub/level"},
        {"a search from a hidden row finds a shown one", defaults, "r", "Sub/level", false, {"Sub"}, true, "ratio"},
        {"a search from a row below a collapsed one finds a shown one",
         with([](txixLookup& l) { l.autoExpand = false; }),
         "r",
         "Sub/level",
         false,
         {},
         true,
         "ratio"},
        {"no row of that name", defaults, "zz", "ratio", false, {}, true, ""},
        {"an empty text finds nothing", defaults, "", "", false, {}, true, ""},
    };
    // Each case builds a query: from is found by path, textOf checks that the row number it
    // receives is the node's own and returns column 0 text, hidden matches by path, and collapsed
    // answers the same for every row. The result is compared as a path, so an expected "" covers a
    // null result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        txixLookupQuery q;
        q.text = c.text;
        q.from = c.from.isEmpty() ? nullptr : tree.findRow(c.from);
        q.fromInclusive = c.inclusive;
        q.textOf = [](txixNode* n, int row) {
            EXPECT_EQ(row, n->row());
            return n->textAt(0);
        };
        q.hidden = [&](txixNode* n, int) { return c.hidden.contains(pathOf(n)); };
        q.collapsed = [&](txixNode*, int) { return c.allCollapsed; };
        EXPECT_EQ(pathOf(lookupRow(tree.root(), c.options, q)), c.expect);
    }
}

TEST(IxLookup, LooksAtTheColumnTextItIsGiven)
{
    tIxCfg cfg;
    txixTree tree;
    tree.setaObject(&cfg);
    txixLookupQuery q;
    q.text = QStringLiteral("127");
    q.textOf = [](txixNode* n, int) { return n->textAt(1); };
    txixLookup l;
    l.column = 1;
    EXPECT_EQ(pathOf(lookupRow(tree.root(), l, q)), "host");
    q.textOf = {};
    EXPECT_EQ(lookupRow(tree.root(), l, q), nullptr);
}

// However many rows, a key that fits none looks at each row once, from wherever the tree stands.
TEST(IxLookup, AMissLooksAtEachRowOnce)
{
    // Fifty records make enough rows that a second visit to any of them shows in the counts.
    tIxOuter o;
    fillRecs(o.recs, 50);
    txixTree tree;
    tree.setaObject(&o);
    int rows = 0;
    // rows counts every node forEach reaches, the number of distinct rows the miss must ask about.
    tree.forEach([&](txixNode*) { ++rows; });
    txixLookup l;
    l.enabled = true;
    // The search starts from the top, from a middle row and from recs; wherever it starts,
    // wrapping round has to stop before any row is asked about twice.
    for (const char* from : {"", "ratio", "recs"}) {
        SCOPED_TRACE(from);
        QHash<txixNode*, int> seen;
        txixLookupQuery q;
        q.text = QStringLiteral("zz");
        q.from = *from ? tree.findRow(from) : nullptr;
        q.textOf = [&](txixNode* n, int) {
            ++seen[n];
            return n->textAt(0);
        };
        EXPECT_EQ(lookupRow(tree.root(), l, q), nullptr);
        // seen having as many entries as rows means every row was asked about, and each count of 1
        // means none twice.
        EXPECT_EQ(seen.size(), rows);
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            EXPECT_EQ(it.value(), 1) << pathOf(it.key()).toStdString();
    }
}
