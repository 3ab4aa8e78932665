/*
 * Checks txList<tUserRow>. FromJ merges a JSON array into the list by AOG under the modes, reports
 * failures through its return code and log, and removes elements the array no longer names. The
 * tests also cover event order, vetoes, handler failures, handlers that reshape the list or the
 * caller's text, ownership of removed elements, lookup by Item, and ToJ, Save and Load with a
 * masked secret and owner-only permissions. They also cover logging, registration under a generic
 * class name, Add and Remove by name, and the table names and server loader of taObjectList.
 * EventRecorder binds all six events to record calls and to veto or throw; the TxList fixture
 * seeds lists from Seed rows and compares contents as "AOG:name" strings in list order.
 */
#include "core/reflection/registry.h"
#include "core/objects/taobjectlist.h"
#include "core/objects/txlist.h"
#include "core/persistence/xj.h"
#include "core/persistence/xpersistence.h"
#include "tests/core/persistence/facadelog.h"
#include "tests/support/testhome.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

// Shaped like a user row of the cloud tables.
class tUserRow : public TAO {
    ZR_OBJECT(tUserRow, TAO)
public:
    int ID = 0;
    QString name;
    QString email;
    QString pw;
    bool Admin = false;
    bool Active = false;
};

ZR_REGISTER(tUserRow, "x.test")
{
    c.prop("ID", &tUserRow::ID);
    c.prop("name", &tUserRow::name);
    c.prop("email", &tUserRow::email);
    // Marked secret: ToJ and the saved file write it as it is, while xjLog masks it.
    c.prop("pw", &tUserRow::pw).secret();
    c.prop("Admin", &tUserRow::Admin);
    c.prop("Active", &tUserRow::Active);
}

using tUserList = txList<tUserRow>;

namespace {
// One element for seeding: its identity and its name.
struct Seed {
    const char* aog;
    const char* name;
};

QString aogOf(TAO* item)
{
    // The before-add event receives no element yet (null), which the record shows as "nil".
    return item ? item->getAOG() : QStringLiteral("nil");
}

QString nameOf(TAO* item)
{
    // Called only with non-null tUserRow elements from the list.
    return static_cast<tUserRow*>(item)->name;
}

// Records every event in order and vetoes on request.
class EventRecorder {
public:
    explicit EventRecorder(tUserList& list) : m_list(list) {}

    QStringList calls;
    bool vetoAdds = false;
    QStringList vetoUpdates, vetoRemoves, failAfterAdd, failBeforeRemove;

    void beforeAdd(TAO* item, bool& canDo)
    {
        calls << QStringLiteral("beforeAdd(%1)").arg(aogOf(item));
        // Vetoes either every add or none.
        canDo = !vetoAdds;
    }
    void afterAdd(TAO* item)
    {
        calls << QStringLiteral("afterAdd(%1:%2)").arg(aogOf(item), nameOf(item));
        // Throws for the listed identities; FromJ then counts that element as failed, yet the
        // element stays added.
        if (failAfterAdd.contains(item->getAOG()))
            throw std::runtime_error("handler failed");
    }
    void beforeUpdate(TAO* item, bool& canDo)
    {
        calls << QStringLiteral("beforeUpdate(%1:%2)").arg(aogOf(item), nameOf(item));
        canDo = !vetoUpdates.contains(item->getAOG());
    }
    void afterUpdate(TAO* item) { calls << QStringLiteral("afterUpdate(%1:%2)").arg(aogOf(item), nameOf(item)); }
    void beforeRemove(TAO* item, bool& canDo)
    {
        calls << QStringLiteral("beforeRemove(%1)").arg(aogOf(item));
        // Throws before the veto is set; FromJ then stops with -2 and logs "FromJ = " followed by
        // the message.
        if (failBeforeRemove.contains(item->getAOG()))
            throw std::runtime_error("boom");
        canDo = !vetoRemoves.contains(item->getAOG());
    }
    void afterRemove(TAO* item)
    {
        // The element must still be alive (AddressSanitizer sees it otherwise) and already out.
        bool inList = false;
        // Scans the list so that the record shows whether the element was already taken out when
        // the event fired.
        for (int i = 0; i < m_list.Count(); ++i)
            inList = inList || m_list.AOAt(i) == item;
        calls << QStringLiteral("afterRemove(%1:%2,%3)")
                     .arg(aogOf(item), nameOf(item), inList ? QStringLiteral("in list") : QStringLiteral("out"));
    }

    void bind()
    {
        // The recorder is bound through this, so it must outlive any event the list fires; the
        // tests keep both in one scope.
        m_list.onBeforeAdd = txlistBeforeEvent(this, &EventRecorder::beforeAdd);
        m_list.onAfterAdd = txlistAfterEvent(this, &EventRecorder::afterAdd);
        m_list.onBeforeUpdate = txlistBeforeEvent(this, &EventRecorder::beforeUpdate);
        m_list.onAfterUpdate = txlistAfterEvent(this, &EventRecorder::afterUpdate);
        m_list.onBeforeRemove = txlistBeforeEvent(this, &EventRecorder::beforeRemove);
        m_list.onAfterRemove = txlistAfterEvent(this, &EventRecorder::afterRemove);
    }

private:
    tUserList& m_list;
};

std::shared_ptr<tUserRow> row(const char* aog, const char* name)
{
    // Built as a shared pointer because the list stores shared pointers; setAOGS gives the row its
    // identity from outside, which also marks that identity taken.
    std::shared_ptr<tUserRow> r(newObject<tUserRow>());
    r->setAOGS(QString::fromUtf8(aog));
    r->name = QString::fromUtf8(name);
    return r;
}

// After start-up: the engine's own loggers are off, so what is logged is the list's.
class TxList : public ::testing::Test {
protected:
    void SetUp() override
    {
        initJsonFacade();
        log.clear();
    }
    void seed(tUserList& l, const std::vector<Seed>& rows)
    {
        for (const Seed& s : rows)
            l.Add(row(s.aog, s.name));
    }
    static QStringList contents(const tUserList& l)
    {
        QStringList r;
        for (int i = 0; i < l.Count(); ++i)
            r << l[i]->getAOG() + u':' + l[i]->name;
        return r;
    }
    static QStringList contents(const std::vector<Seed>& rows)
    {
        QStringList r;
        for (const Seed& s : rows)
            r << QString::fromUtf8(s.aog) + u':' + QString::fromUtf8(s.name);
        return r;
    }

    TestHome home;
    FacadeLog log;
    // Shared by the single-list tests; FromJScenarios makes its own list for each row.
    std::unique_ptr<tUserList> list {newObject<tUserList>()};
};
} // namespace

TEST_F(TxList, FromJScenarios)
{
    struct Row {
        const char* name;
        std::vector<Seed> before;
        const char* text;
        txListMode mode;
        std::function<void(tUserList&, EventRecorder&)> arrange;
        // 0 means everything applied. -1 means the array was applied but some elements failed,
        // each logging "Failed on item". -2 means the text was not one array and nothing was
        // applied. -3 means an empty AOG stopped the call, keeping the earlier elements and
        // removing nothing.
        int result;
        std::vector<Seed> after;
        QStringList errors; // error lines, each compared up to its length
    };
    const QStringList none;
    // Matching by AOG is exact and case-sensitive, and an identity seen twice is added and then
    // updated. A numeric AOG keeps all its digits, since two 20-digit values that would be equal
    // as doubles stay apart. A member of the wrong type is skipped while the rest of its element
    // still applies.
    const std::vector<Row> rows = {
        {"empty text", {{"1", "a"}}, "", xlDefault, nullptr, -2, {{"1", "a"}}, {QStringLiteral("FromJ = ")}},
        {"a JSON object instead of an array",
         {{"1", "a"}},
         R"({"AOG":"1","name":"x"})",
         xlDefault,
         nullptr,
         -2,
         {{"1", "a"}},
         {QStringLiteral("FromJ = ")}},
        {"malformed array: not even the elements before the fault are applied",
         {{"1", "a"}},
         R"([{"AOG":"1","name":"x"},{"AOG":"2",)",
         xlDefault,
         nullptr,
         -2,
         {{"1", "a"}},
         {QStringLiteral("FromJ = ")}},
        {"text after the array",
         {{"1", "a"}},
         R"([{"AOG":"1","name":"x"}] [])",
         xlDefault,
         nullptr,
         -2,
         {{"1", "a"}},
         {QStringLiteral("FromJ = ")}},
        {"good, no AOG, good: both good ones applied and the removal run",
         {{"1", "a"}, {"2", "b"}, {"9", "z"}},
         R"([{"AOG":"1","name":"one"},{"ID":9,"name":"nine"},{"AOG":"3","name":"three"}])",
         xlDefault,
         nullptr,
         -1,
         {{"1", "one"}, {"3", "three"}},
         {QStringLiteral("Failed on item")}},
        {"elements that are not objects fail one by one",
         {{"1", "a"}},
         R"([7,{"AOG":"1","name":"x"},null,"s"])",
         xlDefault,
         nullptr,
         -1,
         {{"1", "x"}},
         {QStringLiteral("Failed on item"), QStringLiteral("Failed on item"), QStringLiteral("Failed on item")}},
        {"an AOG that is null, an object or a Boolean names no element",
         {{"1", "a"}},
         R"([{"AOG":null},{"AOG":{"x":1}},{"AOG":true},{"AOG":"1","name":"x"}])",
         xlDefault,
         nullptr,
         -1,
         {{"1", "x"}},
         {QStringLiteral("Failed on item"), QStringLiteral("Failed on item"), QStringLiteral("Failed on item")}},
        {"an empty AOG in the middle stops the call, nothing removed",
         {{"1", "a"}, {"2", "b"}},
         R"([{"AOG":"3","name":"c"},{"AOG":"","name":"e"},{"AOG":"4","name":"d"}])",
         xlDefault,
         nullptr,
         -3,
         {{"1", "a"}, {"2", "b"}, {"3", "c"}},
         {QStringLiteral("Cannot get AGO for item")}},
        {"an empty array removes every element", {{"1", "a"}, {"2", "b"}}, "[]", xlDefault, nullptr, 0, {}, none},
        {"update: existing elements take the new values",
         {{"1", "a"}},
         R"([{"AOG":"1","name":"b"},{"AOG":"2","name":"c"}])",
         xlUpdate,
         nullptr,
         0,
         {{"1", "b"}, {"2", "c"}},
         none},
        {"ignore: new elements added, existing ones untouched",
         {{"1", "a"}},
         R"([{"AOG":"1","name":"b"},{"AOG":"2","name":"c"}])",
         xlIgnore,
         nullptr,
         0,
         {{"1", "a"}, {"2", "c"}},
         none},
        {"overwrite: new elements added, existing ones untouched",
         {{"1", "a"}},
         R"([{"AOG":"1","name":"b"},{"AOG":"2","name":"c"}])",
         xlOverwrite,
         nullptr,
         0,
         {{"1", "a"}, {"2", "c"}},
         none},
        {"called with xlDefault the list's mode decides",
         {{"1", "a"}},
         R"([{"AOG":"1","name":"b"},{"AOG":"2","name":"c"}])",
         xlDefault,
         [](tUserList& l, EventRecorder&) { l.setmode(xlIgnore); },
         0,
         {{"1", "a"}, {"2", "c"}},
         none},
        {"an identity written as a number", {}, R"([{"AOG":5,"name":"n"}])", xlDefault, nullptr, 0, {{"5", "n"}}, none},
        {"numeric identities that differ beyond 15 digits stay apart",
         {},
         R"([{"AOG":12345678901234567890,"name":"a"},{"AOG":12345678901234567891,"name":"b"}])",
         xlDefault,
         nullptr,
         0,
         {{"12345678901234567890", "a"}, {"12345678901234567891", "b"}},
         none},
        {"a number in a text member keeps its digits",
         {},
         R"([{"AOG":"1","name":12345678901234567890}])",
         xlDefault,
         nullptr,
         0,
         {{"1", "12345678901234567890"}},
         none},
        {"a number beyond the double range in a member the class lacks",
         {},
         R"([{"AOG":"1","huge":1e400,"name":"x"}])",
         xlDefault,
         nullptr,
         0,
         {{"1", "x"}},
         none},
        {"the same identity twice: added, then updated",
         {},
         R"([{"AOG":"5","name":"x"},{"AOG":"5","name":"y"}])",
         xlDefault,
         nullptr,
         0,
         {{"5", "y"}},
         none},
        {"identities differing in case: a new element, and the old one is not removed",
         {{"A1", "a"}},
         R"([{"AOG":"a1","name":"b"}])",
         xlDefault,
         nullptr,
         0,
         {{"A1", "a"}, {"a1", "b"}},
         none},
        {"escapes and characters beyond ASCII reach the element",
         {},
         R"([{"AOG":"1","name":"Zo\u00EB \"q\" \\ \u20AC Ω"}])",
         xlDefault,
         nullptr,
         0,
         {{"1", "Zo\u00EB \"q\" \\ \u20AC \u03A9"}},
         none},
        {"escaped member names are the properties' names",
         {},
         R"([{"A\u004FG":"7","n\u0061me":"e"},{"AOG":"8","name":"plain"}])",
         xlDefault,
         nullptr,
         0,
         {{"7", "e"}, {"8", "plain"}},
         none},
        {"a member with an empty name is left out",
         {},
         R"([{"AOG":"1","":{"name":"inner"},"name":"x"}])",
         xlDefault,
         nullptr,
         0,
         {{"1", "x"}},
         none},
        {"a character beyond the basic plane reaches the element",
         {},
         "[{\"AOG\":\"1\",\"name\":\"smile \xF0\x9F\x98\x80\"}, {\"AOG\":\"2\",\"name\":\"b\"}]",
         xlDefault,
         nullptr,
         0,
         {{"1", "smile \U0001F600"}, {"2", "b"}},
         none},
        {"a member of the wrong type is skipped, the rest applied",
         {},
         R"([{"AOG":"1","ID":"not a number","name":"n"}])",
         xlDefault,
         nullptr,
         0,
         {{"1", "n"}},
         none},
        {"members in another order and case from one element to the next",
         {},
         R"([{"AOG":"1","name":"a","email":"a@x"},{"AOG":"2","email":"b@x","name":"b"},)"
         R"({"AOG":"3","NAME":"c"},{"AOG":"4","nope":"n","Name":"d"}])",
         xlDefault,
         nullptr,
         0,
         {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}},
         none},
        {"a member of the wrong type leaves the next element whole",
         {},
         R"([{"AOG":"1","ID":"x","name":"n","email":{"a":[1]}},{"AOG":"2","ID":2,"name":"m"}])",
         xlDefault,
         nullptr,
         0,
         {{"1", "n"}, {"2", "m"}},
         none},
        {"EnableRemove off keeps elements the array no longer names",
         {{"1", "a"}, {"2", "b"}},
         R"([{"AOG":"2"}])",
         xlDefault,
         [](tUserList& l, EventRecorder&) { l.EnableRemove = false; },
         0,
         {{"1", "a"}, {"2", "b"}},
         none},
        {"a veto on remove keeps that element",
         {{"1", "a"}, {"2", "b"}},
         "[]",
         xlDefault,
         [](tUserList&, EventRecorder& r) { r.vetoRemoves << QStringLiteral("1"); },
         0,
         {{"1", "a"}},
         none},
        {"a veto on add",
         {},
         R"([{"AOG":"1","name":"x"}])",
         xlDefault,
         [](tUserList&, EventRecorder& r) { r.vetoAdds = true; },
         0,
         {},
         none},
        {"a veto on update",
         {{"1", "a"}},
         R"([{"AOG":"1","name":"x"}])",
         xlDefault,
         [](tUserList&, EventRecorder& r) { r.vetoUpdates << QStringLiteral("1"); },
         0,
         {{"1", "a"}},
         none},
        {"a failing add handler fails its element only",
         {{"1", "a"}},
         R"([{"AOG":"2","name":"b"},{"AOG":"3","name":"c"}])",
         xlDefault,
         [](tUserList&, EventRecorder& r) { r.failAfterAdd << QStringLiteral("2"); },
         -1,
         {{"2", "b"}, {"3", "c"}},
         {QStringLiteral("Failed on item")}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        log.clear();
        std::unique_ptr<tUserList> l(newObject<tUserList>());
        // Seeding comes before binding, so the seeded adds are neither recorded nor vetoed.
        seed(*l, r.before);
        EventRecorder recorder(*l);
        recorder.bind();
        if (r.arrange)
            r.arrange(*l, recorder);
        const QString text = QString::fromUtf8(r.text);

        // Passing xlDefault defers to the list's own mode, which starts as xlUpdate.
        EXPECT_EQ(l->FromJ(text, r.mode), r.result);
        EXPECT_EQ(contents(*l), contents(r.after));
        const QStringList errors = log.errors();
        // The number of errors must match exactly, and each line is compared only up to the length
        // of the expected prefix.
        ASSERT_EQ(errors.size(), r.errors.size()) << log.lines().join(u'\n').toStdString();
        for (int i = 0; i < errors.size(); ++i)
            EXPECT_TRUE(errors[i].startsWith(r.errors[i])) << errors[i].toStdString();
        // Only a call that got through applies the text in full.
        EXPECT_EQ(l->lastJson(), r.result == 0 || r.result == -1 ? text : QString());
    }
}

// The elements are read from the array's text where they stand: a handler that changes the
// caller's text in the middle of the call does not change what the later elements hold.
TEST_F(TxList, AHandlerChangingTheCallersTextChangesNothingOfTheCall)
{
    QString text = QStringLiteral(R"([{"AOG":"1","name":"a"},{"AOG":"2","name":"b"},{"AOG":"3","name":"c"}])");
    const QString sent = text;
    // Without detach, text and sent share one buffer, and fill would split off a copy instead of
    // writing into the buffer the call was given.
    text.detach(); // the caller's own buffer, changed in place below
    struct Spoiler {
        QString* text;
        // Overwrites every character of the caller's text in place after each add, keeping its
        // length.
        void afterAdd(TAO*) { text->fill(u'x'); }
    } spoiler {&text};
    list->onAfterAdd = txlistAfterEvent(&spoiler, &Spoiler::afterAdd);
    // All three elements must still arrive with their own values.
    EXPECT_EQ(list->FromJ(text), 0);
    EXPECT_EQ(contents(*list), (QStringList {"1:a", "2:b", "3:c"}));
    EXPECT_EQ(list->lastJson(), sent) << "the text as the call was given it";
}

// A handler that reshapes the list while the call runs (after the element "9" is added, or
// before "3" is updated): the later elements of the array still find the element that holds
// their identity, and the removal still keeps every element the array named, wherever it now
// stands.
TEST_F(TxList, LaterElementsFindTheirsAfterAHandlerReshapedTheList)
{
    struct Row {
        const char* name;
        std::function<void(tUserList&)> reshape;
        QStringList after;
        bool beforeUpdate = false; // the reshape runs in onBeforeUpdate of "3"
    };
    // Seed 1:a, 2:b, 3:c with array 9, 3, 4, 2. In the first row, adding 9 triggers removal of 1,
    // leaving 2, 3, 9; 3 is updated, 4 appended and 2 updated, giving 2:B, 3:C, 9:n, 4:D. When
    // cleared, 3, 4 and 2 are all added anew.
    const std::vector<Row> rows = {
        {"an earlier element taken out: the others move up",
         [](tUserList& l) { l.RemoveObject(l.AOAt(0)); },
         {"2:B", "3:C", "9:n", "4:D"}},
        {"the list emptied", [](tUserList& l) { l.Clear(); }, {"3:C", "4:D", "2:B"}},
        {"an element appended by the handler is found",
         [](tUserList& l) { l.Add(row("4", "handler's")); },
         {"2:B", "3:C", "9:n", "4:D"}},
        {"an element given another identity is found under it only",
         [](tUserList& l) { l.at(2)->setAOGS(QStringLiteral("4")); },
         {"2:B", "4:D", "9:n", "3:C"}},
        {"one element taken out and the handler's own appended, as many as before: the array's "
         "element updates the handler's",
         [](tUserList& l) {
             // At the update of 3 the list is 1, 2, 3, 9; after this step it is 2, 3, 9, 4, still
             // four elements, and the array's 4 then updates the handler's 4 to D.
             l.RemoveObject(l.AOAt(0));
             l.Add(row("4", "handler's"));
         },
         {"2:B", "3:C", "9:n", "4:D"},
         true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<tUserList> l(newObject<tUserList>());
        seed(*l, {{"1", "a"}, {"2", "b"}, {"3", "c"}});
        struct Reshaper {
            tUserList* list;
            const std::function<void(tUserList&)>* reshape;
            void afterAdd(TAO* item)
            {
                // Only the add of "9" reshapes the list, so the reshape happens once.
                if (item->getAOG() == QLatin1String("9"))
                    (*reshape)(*list);
            }
            void beforeUpdate(TAO* item, bool&)
            {
                if (item->getAOG() == QLatin1String("3"))
                    (*reshape)(*list);
            }
        } reshaper {l.get(), &r.reshape};
        // Only one of the two events is bound, depending on the row.
        if (r.beforeUpdate)
            l->onBeforeUpdate = txlistBeforeEvent(&reshaper, &Reshaper::beforeUpdate);
        else
            l->onAfterAdd = txlistAfterEvent(&reshaper, &Reshaper::afterAdd);
        EXPECT_EQ(l->FromJ(QStringLiteral(R"([{"AOG":"9","name":"n"},{"AOG":"3","name":"C"},)"
                                          R"({"AOG":"4","name":"D"},{"AOG":"2","name":"B"}])")),
                  0);
        EXPECT_EQ(contents(*l), r.after);
    }
}

TEST_F(TxList, EventsInOrderAndTheRemovedElementStillAlive)
{
    seed(*list, {{"1", "a"}, {"2", "b"}, {"4", "d"}});
    EventRecorder recorder(*list);
    recorder.bind();
    recorder.vetoRemoves << QStringLiteral("4");

    // Updates and adds run in array order, then removals in list order for elements the array did
    // not name. The add sees no element yet, and the vetoed 4 gets no after-remove event and stays
    // where it stands, ahead of the appended 3.
    ASSERT_EQ(list->FromJ(QStringLiteral(R"([{"AOG":"1","name":"A"},{"AOG":"3","name":"c"}])")), 0);
    const QStringList expected = {
        QStringLiteral("beforeUpdate(1:a)"), QStringLiteral("afterUpdate(1:A)"), QStringLiteral("beforeAdd(nil)"),
        QStringLiteral("afterAdd(3:c)"),     QStringLiteral("beforeRemove(2)"),  QStringLiteral("afterRemove(2:b,out)"),
        QStringLiteral("beforeRemove(4)"),
    };
    EXPECT_EQ(recorder.calls, expected);
    EXPECT_EQ(contents(*list), (QStringList {QStringLiteral("1:A"), QStringLiteral("4:d"), QStringLiteral("3:c")}));
}

TEST_F(TxList, RemovedElementsAreReleasedButStayValidForOtherHolders)
{
    seed(*list, {{"1", "a"}, {"2", "b"}});
    // A second owner of row 2 keeps it alive after the list drops it, while row 1, held only
    // through a weak pointer, must be freed.
    std::shared_ptr<tUserRow> signedIn = list->Item(QStringLiteral("2"));
    std::weak_ptr<tUserRow> other = list->Item(QStringLiteral("1"));
    ASSERT_TRUE(signedIn);

    ASSERT_EQ(list->FromJ(QStringLiteral("[]")), 0);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_TRUE(other.expired()) << "an element nobody else holds is freed";
    EXPECT_EQ(signedIn->name, QStringLiteral("b")) << "the holder keeps a valid object";
    // FreeOnRemove is on by default, so nothing removed is kept.
    EXPECT_TRUE(list->removedItems().empty());

    // FreeOnRemove off: the list keeps what it removed alive.
    seed(*list, {{"5", "e"}});
    std::weak_ptr<tUserRow> kept = list->Item(QStringLiteral("5"));
    // With FreeOnRemove off, the removed element stays alive in removedItems.
    list->FreeOnRemove = false;
    ASSERT_EQ(list->FromJ(QStringLiteral("[]")), 0);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_FALSE(kept.expired());
    ASSERT_EQ(list->removedItems().size(), 1u);
    EXPECT_EQ(list->removedItems().front().get(), kept.lock().get());
}

TEST_F(TxList, WithoutSetAOGANewElementKeepsItsOwnIdentity)
{
    // With SetAOG off, a new element keeps the identity it was made with, so the array's "5" never
    // matches any element.
    list->SetAOG = false;
    const QString text = QStringLiteral(R"([{"AOG":"5","name":"n"}])");
    ASSERT_EQ(list->FromJ(text), 0);
    ASSERT_EQ(list->Count(), 1);
    std::weak_ptr<tUserRow> first = list->at(0);
    const QString firstAog = list->at(0)->getAOG();
    EXPECT_NE(firstAog, QStringLiteral("5"));
    EXPECT_EQ(list->at(0)->name, QStringLiteral("n"));

    // The same array again: the element is added anew and the earlier copy removed.
    ASSERT_EQ(list->FromJ(text), 0);
    ASSERT_EQ(list->Count(), 1);
    EXPECT_NE(list->at(0)->getAOG(), firstAog);
    EXPECT_NE(list->at(0)->getAOG(), QStringLiteral("5"));
    EXPECT_TRUE(first.expired());
}

TEST_F(TxList, AFailureDuringRemovalLeavesNoEmptyEntries)
{
    seed(*list, {{"1", "a"}, {"2", "b"}, {"3", "c"}});
    EventRecorder recorder(*list);
    recorder.bind();
    // Removing 1 succeeds, then the throw at 2 stops the call, so 2 and 3 stay without gaps, the
    // result is -2 and lastJson is unchanged.
    recorder.failBeforeRemove << QStringLiteral("2");
    const QString before = list->lastJson();

    EXPECT_EQ(list->FromJ(QStringLiteral("[]")), -2);
    EXPECT_EQ(contents(*list), (QStringList {QStringLiteral("2:b"), QStringLiteral("3:c")}));
    for (int i = 0; i < list->Count(); ++i)
        EXPECT_NE(list->AOAt(i), nullptr);
    EXPECT_EQ(log.errors(), QStringList {QStringLiteral("FromJ = boom")});
    EXPECT_EQ(list->lastJson(), before);
}

TEST_F(TxList, SetModeRefusesDefault)
{
    // The mode starts as xlUpdate; setting xlDefault is refused with one normal-level line under
    // the list class's logger, and the mode is kept.
    EXPECT_EQ(list->getmode(), xlUpdate);
    list->setmode(xlIgnore);
    EXPECT_EQ(list->getmode(), xlIgnore);
    list->setmode(xlDefault);
    EXPECT_EQ(list->getmode(), xlIgnore);
    const std::vector<FacadeLog::Record> records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, QStringLiteral("Mode cannot be default here"));
    EXPECT_EQ(records[0].level, xNormal);
    EXPECT_EQ(records[0].logger, tUserList::staticClass().name());
}

TEST_F(TxList, ItemIsTheFirstFromTheFrontComparedExactly)
{
    auto first = row("7", "first");
    auto second = row("7", "second");
    list->Add(first);
    list->Add(row("A1", "upper"));
    list->Add(second);
    // Item returns the first match from the front, and the comparison is case-sensitive.
    EXPECT_EQ(list->Item(QStringLiteral("7")), first);
    EXPECT_EQ(list->Item(QStringLiteral("A1"))->name, QStringLiteral("upper"));
    EXPECT_EQ(list->Item(QStringLiteral("a1")), nullptr);
    EXPECT_EQ(list->Item(QStringLiteral("8")), nullptr);

    // FromJ updates that same first element.
    ASSERT_EQ(list->FromJ(QStringLiteral(R"([{"AOG":"7","name":"new"},{"AOG":"A1"}])")), 0);
    EXPECT_EQ(first->name, QStringLiteral("new"));
    EXPECT_EQ(second->name, QStringLiteral("second"));
}

TEST_F(TxList, ToJSaveAndLoad)
{
    // A key-like secret: a PIN is never written to a file at all.
    const QString key = QStringLiteral("k3Y-9fQz-Lw2x-7Hd4");
    seed(*list, {{"1", "a"}, {"2", "b"}});
    list->at(1)->pw = key;
    // Members are written in case-insensitive alphabetical order, such as Active, Admin, AOG, and
    // unset members are included with their empty values.
    const QString expected =
        QStringLiteral(R"([{"Active":false,"Admin":false,"AOG":"1","email":"","ID":0,"name":"a","pw":""},)"
                       R"({"Active":false,"Admin":false,"AOG":"2","email":"","ID":0,"name":"b","pw":"%1"}])")
            .arg(key);
    EXPECT_EQ(list->ToJ(), expected);
    // For a log every secret is masked, set or not.
    EXPECT_EQ(xjLog(list.get()),
              QString(expected)
                  .replace(QStringLiteral("\"pw\":\"%1\"").arg(key), QStringLiteral("\"pw\":\"***\""))
                  .replace(QStringLiteral("\"pw\":\"\""), QStringLiteral("\"pw\":\"***\"")));

    // The default file name is the list's class name under CFG.
    const QString file = home.path() + QStringLiteral("/CFG/txList<x.test.tUserRow>.json");
    EXPECT_EQ(list->getfn(), file);
    // An earlier file that others could read: the new one holds a secret and is the owner's alone.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The earlier file is readable by group and others; after Save only the owner may read and
        // write it. The user bits are masked out because Qt reports them for the current user.
        ASSERT_TRUE(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                       QFileDevice::ReadOther));
    }
    ASSERT_TRUE(list->Save());
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(QFile::permissions(file) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    std::unique_ptr<tUserList> loaded(newObject<tUserList>());
    ASSERT_TRUE(loaded->Load());
    ASSERT_EQ(loaded->Count(), 2);
    EXPECT_EQ(loaded->at(0)->name, QStringLiteral("a"));
    EXPECT_EQ(loaded->at(1)->pw, key);
    // The identity is written but never read back.
    EXPECT_NE(loaded->at(0)->getAOG(), QStringLiteral("1"));

    log.clear();
    // Pointing at a missing file: Load returns false, logs nothing and keeps the elements it has.
    loaded->AOName = QStringLiteral("nothing-here");
    EXPECT_FALSE(loaded->Load());
    EXPECT_TRUE(log.lines().isEmpty()) << "a list's missing file is not logged";
    EXPECT_EQ(loaded->Count(), 2);
}

TEST_F(TxList, LogListAndEnableLog)
{
    seed(*list, {{"1", "a"}, {"2", "b"}});
    const QString own = tUserList::staticClass().name();
    EXPECT_TRUE(list->getEnableLog());
    list->LogList();
    // A header with the count, then one line per element, with each element stored as its record's
    // object.
    EXPECT_EQ(log.linesOf(own),
              (QStringList {QStringLiteral("Xlist: 2 items"), QStringLiteral("Item 1"), QStringLiteral("Item 2")}));
    const std::vector<FacadeLog::Record> records = log.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].object, list->AOAt(0));
    EXPECT_EQ(records[2].object, list->AOAt(1));

    log.clear();
    // Turning EnableLog off disables the list class's logger, and the same lines then arrive under
    // "MASTER".
    list->setEnableLog(false);
    EXPECT_FALSE(list->getEnableLog());
    EXPECT_FALSE(log.enabled(own));
    list->LogList();
    EXPECT_TRUE(log.linesOf(own).isEmpty());
    EXPECT_EQ(log.linesOf(QStringLiteral("MASTER")),
              (QStringList {QStringLiteral("Xlist: 2 items"), QStringLiteral("Item 1"), QStringLiteral("Item 2")}));
}

TEST(TxListClass, RegisteredAsAGenericListOfItsElements)
{
    const ClassInfo& c = tUserList::staticClass();
    // The name is the template name around the element class's registered full name, and the class
    // is found and created by that name.
    EXPECT_EQ(c.name(), QStringLiteral("txList<x.test.tUserRow>"));
    EXPECT_TRUE(XPersistence::IsGenericList(&c));
    EXPECT_EQ(findClass(c.name()), &c);
    std::unique_ptr<TObject> made(createObjectByName(c.name()));
    EXPECT_NE(dynamic_cast<tUserList*>(made.get()), nullptr);
}

// A caller that knows only the class (the inspector) adds and removes elements by name: the
// element class is the "Value" parameter's, and the list takes the element over.
TEST(TxListClass, AddAndRemoveByName)
{
    // Through reflection alone: Add takes one "Value" parameter of the element class. After a
    // successful Add the list owns the object, so the local pointer is released. Remove returns
    // the index, and -1 when the object is absent. Two adds and one remove leave a count of 1.
    auto byName = [](TObject& l) {
        const MethodInfo* add = l.classInfo().method(u"Add");
        EXPECT_NE(add, nullptr);
        if (add) {
            EXPECT_EQ(add->params.size(), 1u);
            EXPECT_EQ(add->params[0].name, QStringLiteral("Value"));
            EXPECT_EQ(add->params[0].type->declaredClass(), &tUserRow::staticClass());
        }
        std::unique_ptr<TObject> a(tUserRow::staticClass().create());
        std::unique_ptr<TObject> b(tUserRow::staticClass().create());
        EXPECT_TRUE(l.classInfo().invoke(&l, u"Add", {TValue(a.get())}));
        TObject* first = a.release();
        EXPECT_TRUE(l.classInfo().invoke(&l, u"Add", {TValue(b.get())}));
        b.release();
        TAO stranger;
        // A TAO that is not a tUserRow is refused.
        EXPECT_FALSE(l.classInfo().invoke(&l, u"Add", {TValue(&stranger)})) << "not of the element class";
        tUserRow outside;
        TValue at;
        EXPECT_TRUE(l.classInfo().invoke(&l, u"Remove", {TValue(&outside)}, &at));
        EXPECT_EQ(at.toInt(), -1) << "not in the list";
        EXPECT_TRUE(l.classInfo().invoke(&l, u"Remove", {TValue(first)}, &at));
        EXPECT_EQ(at.toInt(), 0);
        return dynamic_cast<IObjectContainer&>(l).Count();
    };
    {
        SCOPED_TRACE("txList");
        std::unique_ptr<tUserList> l(newObject<tUserList>());
        // With FreeOnRemove off, the removed first element is kept in removedItems.
        l->FreeOnRemove = false;
        EXPECT_EQ(byName(*l), 1);
        EXPECT_EQ(l->removedItems().size(), 1u) << "a removed element is kept while FreeOnRemove is off";
    }
    {
        SCOPED_TRACE("TObjectList");
        TObjectList<tUserRow> l;
        EXPECT_EQ(byName(l), 1);
    }
    {
        SCOPED_TRACE("taObjectList");
        taObjectList<tUserRow> l;
        EXPECT_EQ(byName(l), 1);
    }
}

TEST(TaObjectList, TableNames)
{
    struct Row {
        const char* name;
        const char* className;
        const char* type;
    };
    // Takes the text inside the first pair of angle brackets and drops everything up to the first
    // dot. For example "a<b.c>d<e.f>" gives "b.c" and then "c"; with no closing bracket the rest
    // of the text is used, and with no brackets the result is empty.
    const std::vector<Row> rows = {
        {"the unit's first segment is dropped", "taObjectList<x.fs.types.tbsFile>", "fs.types.tbsFile"},
        {"no unit", "TObjectList<tbsFile>", "tbsFile"},
        {"only the first pair of brackets", "a<b.c>d<e.f>", "c"},
        {"no closing bracket", "a<x.open", "open"},
        {"no generic part", "plain", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(GetGenericListType(QString::fromUtf8(r.className)), QString::fromUtf8(r.type));
    }

    taObjectList<tUserRow> files;
    EXPECT_EQ(files.ClassName(), QStringLiteral("taObjectList<x.test.tUserRow>"));
    // An empty name falls back to the generic type; a given name is used as it stands.
    EXPECT_EQ(files.tableName(QString()), QStringLiteral("test.tUserRow"));
    EXPECT_EQ(files.tableName(QStringLiteral("USERS")), QStringLiteral("USERS"));
    // With no loader set, both calls return empty and load nothing.
    EXPECT_EQ(files.LoadFromServer(QString()), QString());
    EXPECT_EQ(files.LoadFromServerAJO(QStringLiteral("USERS")), QString());
    EXPECT_EQ(files.Count(), 0);

    // The loader the table service's client plugs in is asked for the table, with the list and
    // whether the annotated-JSON pass is wanted.
    QStringList asked;
    // The loader receives the table, the list and whether the annotated pass is wanted: false from
    // LoadFromServer and true from LoadFromServerAJO.
    setTableListLoader([&](const QString& table, TObject* list, bool annotated) {
        asked << QStringLiteral("%1 %2 %3")
                     .arg(table, list == &files ? QStringLiteral("files") : QStringLiteral("another list"),
                          annotated ? QStringLiteral("annotated") : QStringLiteral("as it is"));
    });
    EXPECT_EQ(files.LoadFromServer(QString()), QString());
    EXPECT_EQ(files.LoadFromServerAJO(QStringLiteral("USERS")), QString());
    // Cleared again so that no later call reaches this lambda and its local list.
    setTableListLoader({});
    EXPECT_EQ(asked, (QStringList {"test.tUserRow files as it is", "USERS files annotated"}));
}
