// The registry of named controls: numbers per control, names per parent, lookups, and what
// is left when controls are freed.
#include "core/reflection/reflect.h"
#include "tests/support/recordinglog.h"
#include "ui/controls/txcontrollookup.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

// Returns a QApplication rather than a bare core application, because every test here creates
// QWidget objects.
QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

// Two parents each get one child whose names differ only in case, so each lookup shows that
// matching ignores case but is still confined to the parent passed in.
TEST(ControlLookup, NamesAreFoundBelowTheirParent)
{
    std::unique_ptr<txControlLookup> lookup(newObject<txControlLookup>());
    QWidget left, right;
    auto* a = new QWidget(&left);
    auto* b = new QWidget(&right);
    lookup->Setname(a, QStringLiteral("Play"));
    lookup->Setname(b, QStringLiteral("play"));

    struct Case {
        const char* name;
        QString find;
        QWidget* parent;
        QWidget* want;
    };
    const Case cases[] = {
        {"exact", QStringLiteral("Play"), &left, a},
        {"any case", QStringLiteral("PLAY"), &left, a},
        {"same name below another parent", QStringLiteral("play"), &right, b},
        {"unknown name", QStringLiteral("stop"), &left, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lookup->Find(c.find, c.parent), c.want);
    }
    // The name comes back in lower case although "Play" was set first, so the spelling given to
    // Setname is not what Getname reports.
    EXPECT_EQ(lookup->Getname(a), QStringLiteral("play"));
    // Two parents with their own numbers, two named entries.
    EXPECT_EQ(lookup->count(), 4);
    EXPECT_EQ(lookup->DeadCount(), 0);

    // Naming again replaces the entry's control.
    auto* a2 = new QWidget(&left);
    // A second control under the same parent with a name already in use takes over the existing
    // entry instead of adding one, which is why count stays at 4.
    lookup->Setname(a2, QStringLiteral("play"));
    EXPECT_EQ(lookup->Find(QStringLiteral("Play"), &left), a2);
    EXPECT_EQ(lookup->count(), 4);

    // Freeing the control leaves its entry counted as dead, and Find then returns null for it
    // instead of the freed pointer.
    delete a2;
    EXPECT_EQ(lookup->DeadCount(), 1);
    EXPECT_EQ(lookup->Find(QStringLiteral("play"), &left), nullptr);
}

TEST(ControlLookup, NamedParentsKeepTheirChildrenApart)
{
    // Both parents are named themselves: their children must not meet under one key.
    std::unique_ptr<txControlLookup> lookup(newObject<txControlLookup>());
    QWidget top;
    auto* p1 = new QWidget(&top);
    auto* p2 = new QWidget(&top);
    lookup->Setname(p1, QStringLiteral("one"));
    lookup->Setname(p2, QStringLiteral("two"));
    auto* c1 = new QWidget(p1);
    auto* c2 = new QWidget(p2);
    lookup->Setname(c1, QStringLiteral("child"));
    lookup->Setname(c2, QStringLiteral("child"));
    // Each lookup must return the child of the parent passed in, so the two entries named "child"
    // must be kept apart by parent even though both parents carry names of their own.
    EXPECT_EQ(lookup->Find(QStringLiteral("child"), p1), c1);
    EXPECT_EQ(lookup->Find(QStringLiteral("child"), p2), c2);
}

TEST(ControlLookup, MissingParentsAndIds)
{
    // Errors logged while log is alive are read back below through errors().
    InstalledLog log;
    std::unique_ptr<txControlLookup> lookup(newObject<txControlLookup>());
    QWidget orphan;
    // The widget has no parent, so Setname records nothing and logs "parent not assigned". Find
    // with a null parent logs the same text, which gives two errors and a count of 0.
    lookup->Setname(&orphan, QStringLiteral("x"));
    EXPECT_EQ(lookup->Find(QStringLiteral("x"), nullptr), nullptr);
    EXPECT_EQ(log.errors(),
              QStringList({QStringLiteral("parent not assigned"), QStringLiteral("parent not assigned")}));
    EXPECT_EQ(lookup->count(), 0);

    // With false, GetID only looks up and finds nothing. With true, it creates an ID with a
    // nonzero Guid. Asking again returns that same object, stored in IDs exactly once under its
    // GuidS text.
    EXPECT_EQ(lookup->GetID(&orphan, false), nullptr);
    txControlID* id = lookup->GetID(&orphan, true);
    ASSERT_NE(id, nullptr);
    EXPECT_NE(id->Guid, 0);
    EXPECT_EQ(lookup->GetID(&orphan, false), id);
    EXPECT_EQ(lookup->IDs.count(id->GuidS()), 1u);
}

} // namespace
