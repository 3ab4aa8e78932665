/*
 * Covers how a txInfo picks its icon identifier and how the process-wide registry returned by
 * xInfo() holds its entries. The icon is the object's own identifier if one was set; otherwise it
 * is xClass plus "-svg" when a plugged-in lookup knows that name, and "x-svg" when it does not.
 * The registry takes each object from newObject in creation order, takes nothing from
 * newBareObject, refuses duplicates and null, drops entries that are deleted and loses none when
 * two threads create at once. The icon lookup and loader are global hooks, so each test clears
 * what it installs.
 */
#include "services/client/base/txinfo.h"

#include "core/reflection/classinfo.h"
#include "core/reflection/reflect.h"

#include <gtest/gtest.h>

#include <QSet>

#include <memory>
#include <thread>
#include <vector>

namespace {
// Installs an icon lookup for one test and removes it again.
class IconSet {
public:
    // The hook captures this, so the IconSet must outlive every call through it; each id asked for
    // is recorded in the caller's case.
    explicit IconSet(QSet<QString> icons)
    {
        setInfoIconLookup([this, icons](const QString& id) {
            asked << id;
            // The set holds lower-case names, so "txFS-svg" is found as "txfs-svg" while asked
            // keeps "txFS-svg".
            return icons.contains(id.toLower()); // the framework set looks up in lower case
        });
    }
    // Clearing the hook here keeps later lookups from calling into an IconSet that has been freed.
    ~IconSet() { setInfoIconLookup(nullptr); }
    QStringList asked;
};
} // namespace

// Run in a fresh process of its own, so nothing has touched the registry before.
TEST(InfoRegistryDeathTest, FirstDescriptionCreatesTheRegistry)
{
    // The threadsafe style starts the test binary afresh for the child, so the child's first
    // newObject meets a registry that nothing has filled. Exit code 0 means that one object is the
    // only entry.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            txInfo* first = newObject<txInfo>();
            const QList<txInfo*> infos = xInfo().Infos();
            std::exit(infos.size() == 1 && infos.first() == first ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(InfoRegistry, IconIdentifier)
{
    struct Row {
        const char* name;
        QString ownIcon;
        QString xClass;
        bool withLookup;
        QSet<QString> icons;
        QString expected;
        QStringList asked;
    };
    // As an example, with xClass "txFS" and no own icon, GetIcon asks for "txFS-svg"; the lookup
    // lower-cases it, finds "txfs-svg" and the answer is "txFS-svg". With an empty xClass it asks
    // for "-svg". With an own icon the lookup is never asked.
    const std::vector<Row> rows = {
        {"own identifier wins over the class icon", "my-svg", "txFS", true, {"txfs-svg"}, "my-svg", {}},
        {"class icon found, reported in the case of xClass", "", "txFS", true, {"txfs-svg"}, "txFS-svg", {"txFS-svg"}},
        {"class icon missing", "", "txFS", true, {"other-svg"}, "x-svg", {"txFS-svg"}},
        {"empty xClass asks for -svg and falls back", "", "", true, {"txfs-svg"}, "x-svg", {"-svg"}},
        {"empty xClass with a -svg icon in the set", "", "", true, {"-svg"}, "-svg", {"-svg"}},
        {"no icon set plugged in", "", "txFS", false, {}, "x-svg", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A null pointer leaves no lookup installed; the previous row's IconSet was destroyed at
        // the end of its pass, and that cleared the hook.
        std::unique_ptr<IconSet> set(row.withLookup ? new IconSet(row.icons) : nullptr);
        // newObject enters the registry, and EntriesInOrderOwnedOnce shows the registry owns its
        // entries, so the test does not delete info.
        txInfo* info = newObject<txInfo>();
        info->xClass = row.xClass;
        if (!row.ownIcon.isEmpty())
            info->setIcon(row.ownIcon);
        EXPECT_EQ(info->GetIcon(), row.expected);
        if (set) {
            EXPECT_EQ(set->asked, row.asked);
        }
    }
}

TEST(InfoRegistry, IconThroughReflection)
{
    // property(name) finds published properties; with true as its second argument it also finds
    // public ones, which is the only way icon and DataObjectUI are found.
    const ClassInfo& c = txInfo::staticClass();
    EXPECT_NE(c.property(u"name"), nullptr);
    EXPECT_NE(c.property(u"XCLASS"), nullptr);
    EXPECT_EQ(c.property(u"icon"), nullptr) << "icon is public, not published";
    const PropInfo* icon = c.property(u"icon", true);
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(c.property(u"DataObjectUI", true), nullptr);

    txInfo* info = newObject<txInfo>();
    info->xClass = QStringLiteral("txFS");
    // No lookup is installed here, so the getter resolves as GetIcon would, to the "x-svg"
    // fallback.
    EXPECT_EQ(icon->get(info).toString(), QStringLiteral("x-svg"));
    EXPECT_TRUE(icon->set(info, TValue(QStringLiteral("settings-svg"))));
    EXPECT_EQ(info->GetIcon(), QStringLiteral("settings-svg"));
}

TEST(InfoRegistry, EntriesInOrderOwnedOnce)
{
    // The registry is shared by the whole process and earlier tests have added to it, so every
    // index is counted from before.
    const qsizetype before = xInfo().Infos().size();
    txInfo* a = newObject<txInfo>();
    txInfo* b = newObject<txInfo>();
    // The unique_ptr owns the bare object until it is handed to the second registry.
    std::unique_ptr<txInfo> bare(newBareObject<txInfo>());

    QList<txInfo*> infos = xInfo().Infos();
    ASSERT_EQ(infos.size(), before + 2) << "a bare creation does not enter the registry";
    EXPECT_EQ(infos[before], a);
    EXPECT_EQ(infos[before + 1], b);

    // Add returns false for an entry already present and for null, and the count stays unchanged.
    EXPECT_FALSE(xInfo().Add(a)) << "a second Add would free it twice";
    EXPECT_FALSE(xInfo().Add(nullptr));
    EXPECT_EQ(xInfo().Infos().size(), before + 2);

    // Whoever frees an entry anyway (a registry-wide test making and freeing every class) must
    // not leave the registry pointing at it.
    delete a;
    infos = xInfo().Infos();
    ASSERT_EQ(infos.size(), before + 1);
    EXPECT_EQ(infos.last(), b);

    // A registry of its own frees what it owns.
    auto* own = newObject<txInfoMan>();
    // Once own has taken bare, xInfo refuses it. Releasing the unique_ptr leaves own as the sole
    // owner, so deleting own frees it once.
    EXPECT_TRUE(own->Add(bare.get()));
    EXPECT_FALSE(xInfo().Add(bare.get())) << "already owned elsewhere";
    bare.release();
    delete own;
}

TEST(InfoRegistry, TwoThreadsAdd)
{
    constexpr int perThread = 2000;
    const qsizetype before = xInfo().Infos().size();
    // Each thread fills its own vector, so only the registry is shared between them.
    std::vector<txInfo*> made[2];
    std::vector<std::thread> threads;
    for (auto& list : made)
        threads.emplace_back([&list] {
            for (int i = 0; i < perThread; ++i)
                list.push_back(newObject<txInfo>());
        });
    for (auto& t : threads)
        t.join();

    const QList<txInfo*> infos = xInfo().Infos();
    ASSERT_EQ(infos.size(), before + 2 * perThread);
    // A duplicate entry would shrink the set below 2 * perThread even when the count above is
    // right.
    QSet<txInfo*> seen(infos.begin() + before, infos.end());
    EXPECT_EQ(seen.size(), 2 * perThread);
    for (const auto& list : made)
        for (txInfo* i : list)
            EXPECT_TRUE(seen.contains(i));
}

TEST(InfoRegistry, GetIconsLoadsThroughTheIconSet)
{
    // With no loader GetIcons returns 0; with one it returns the loader's result after exactly one
    // call.
    EXPECT_EQ(xInfo().GetIcons(), 0) << "no icon set plugged in";
    int calls = 0;
    setInfoIconLoader([&calls] {
        ++calls;
        return 2;
    });
    EXPECT_EQ(xInfo().GetIcons(), 2);
    EXPECT_EQ(calls, 1);
    // The loader captures the local calls, so it must be cleared before the test returns.
    setInfoIconLoader(nullptr);
}
