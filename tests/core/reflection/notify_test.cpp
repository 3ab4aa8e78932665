/*
 * Tests txNotify, which holds handlers (an object plus one of its methods) and calls them when
 * Notify runs. Listener writes one journal entry per call. From inside its handler it can remove
 * or add a handler on the same notifier, or throw. The tests use it to check duplicate and empty
 * entries, the default sender, a failing handler, and changes to the list while a notification is
 * running.
 */
#include "core/logger.h"
#include "core/reflection/notify.h"
#include "core/reflection/reflect.h"
#include "tests/support/recordinglog.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class Listener : public TObject {
public:
    QString name;
    QStringList* journal = nullptr;
    txNotify* notifier = nullptr;
    Listener* toRemove = nullptr;
    Listener* toAdd = nullptr;
    bool fail = false;

    // A non-null sender is written as "1", because the comparison inside is true, and a null
    // sender as "nil", so entries read like "a@1".
    void onNotify(TObject* sender)
    {
        *journal << name + u'@' + (sender ? QString::number(quintptr(sender) != 0) : QStringLiteral("nil"));
        // The removal and addition happen while Notify is still going over the list, which is the
        // case the last test exercises.
        if (toRemove)
            notifier->Remove(TNotifyEvent(toRemove, &Listener::onNotify));
        if (toAdd)
            notifier->Add(TNotifyEvent(toAdd, &Listener::onNotify));
        // The throw comes after the journal entry, so a failing handler still shows up among the
        // recorded calls.
        if (fail)
            throw std::runtime_error("handler failed");
    }
    void other(TObject*) {}
};

} // namespace

TEST(Notify, AddRemoveRefuseDuplicatesAndUnassigned)
{
    txNotify n;
    Listener a, b;
    n.Add(TNotifyEvent(&a, &Listener::onNotify));
    n.Add(TNotifyEvent(&a, &Listener::onNotify));
    EXPECT_EQ(n.count(), 1) << "the same handler twice leaves one entry";
    n.Add(TNotifyEvent(&a, &Listener::other));
    n.Add(TNotifyEvent(&b, &Listener::onNotify));
    EXPECT_EQ(n.count(), 3) << "another method or another object is another handler";
    // An event with neither object nor method is not stored.
    n.Add(TNotifyEvent());
    EXPECT_EQ(n.count(), 3);
    // b was added only with onNotify, so removing b's other method matches nothing and the count
    // stays 3.
    n.Remove(TNotifyEvent(&b, &Listener::other));
    EXPECT_EQ(n.count(), 3);
    n.Remove(TNotifyEvent(&a, &Listener::onNotify));
    EXPECT_EQ(n.count(), 2);
    n.reset();
    EXPECT_EQ(n.count(), 0);
}

TEST(Notify, SenderIsOwnerUnlessGiven)
{
    TObject owner, other;
    // The notifier gets an owner here, and Notify without an argument passes that owner as the
    // sender.
    txNotify n(&owner);
    TObject* seen = nullptr;
    struct Catcher : TObject {
        TObject** seen;
        void on(TObject* s) { *seen = s; }
    } c;
    c.seen = &seen;
    n.Add(TNotifyEvent(&c, &Catcher::on));
    n.Notify();
    EXPECT_EQ(seen, &owner);
    n.Notify(&other);
    EXPECT_EQ(seen, &other);
}

TEST(Notify, FailingHandlerIsLoggedAndTheRestRun)
{
    InstalledLog capture;
    QStringList journal;
    txNotify n;
    Listener a, b, c;
    for (auto [l, name] : {std::pair {&a, "a"}, std::pair {&b, "b"}, std::pair {&c, "c"}}) {
        l->name = QString::fromLatin1(name);
        l->journal = &journal;
        l->notifier = &n;
        n.Add(TNotifyEvent(l, &Listener::onNotify));
    }
    // b throws after a has run and before c; three journal entries show c still ran after the
    // failure.
    b.fail = true;
    n.Notify(&a);
    EXPECT_EQ(journal.size(), 3);
    const QStringList errors = capture.errors();
    ASSERT_EQ(errors.size(), 1);
    // The logged text joins the key txnotify.notify and the exception's message.
    EXPECT_EQ(errors[0], QStringLiteral("txnotify.notify = handler failed"));
}

TEST(Notify, HandlersChangingTheListDuringNotify)
{
    QStringList journal;
    txNotify n;
    Listener a, b, c;
    for (auto [l, name] : {std::pair {&a, "a"}, std::pair {&b, "b"}, std::pair {&c, "c"}}) {
        l->name = QString::fromLatin1(name);
        l->journal = &journal;
        l->notifier = &n;
    }
    n.Add(TNotifyEvent(&a, &Listener::onNotify));
    n.Add(TNotifyEvent(&b, &Listener::onNotify));
    a.toRemove = &b; // removes a later handler
    a.toAdd = &c; // and adds a new one
    n.Notify(&a);
    // The running notification goes over the list as it stood when it began.
    EXPECT_EQ(journal, (QStringList {"a@1", "b@1"}));
    // After the run the list holds a and c, so b's removal and c's addition both took effect.
    ASSERT_EQ(n.count(), 2);
    journal.clear();
    a.toRemove = &a; // removes itself
    a.toAdd = nullptr;
    n.Notify(&a);
    // A handler that removes itself does not stop the rest: c is still called, and only c remains.
    EXPECT_EQ(journal, (QStringList {"a@1", "c@1"}));
    EXPECT_EQ(n.count(), 1);
}
