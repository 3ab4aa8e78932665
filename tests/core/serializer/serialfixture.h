/*
 * Declares reflected classes for the JSON serializer's tests and registers their published
 * properties. The types cover plain numbers, text, a character, an enum and its set, date-times, a
 * record, a GUID, integer arrays, owned and shared object pointers, object lists, variants, an
 * event, and text that needs escaping. Other classes have getters that throw, hold one object
 * through two properties, form a cycle, derive from another class, or hold lists. Each ZR_REGISTER
 * block's prop calls give the names and the order that the serializer walks, and ZR_RECORD_FIELDS
 * does the same for the record's fields.
 */
#pragma once
// Serializer fixture: reflected classes of every kind the option-driven serializer writes and reads,
// shared by its writing and reading tests.
#include "core/reflection/objectlist.h"
#include "core/reflection/reflect.h"
#include "core/serializer/trttijson.h"
#include "core/serializer/txliststring.h"

#include <stdexcept>
#include <vector>

// With enum names turned off, the serializer writes the value's position here, so blue comes out
// as 2.
enum class tSzColor { red, green, blue };
ZR_ENUM(tSzColor, red, green, blue)

struct tSzPoint {
    int x = 0;
    int y = 0;
    int M = 0; // a field the default options leave out
};
ZR_RECORD(tSzPoint)

class tSzChild : public TPersistent {
    ZR_OBJECT(tSzChild, TPersistent)
public:
    QString Name;
    int Size = 0;
};

// One published property of each kind, in this declaration order.
class tSzKinds : public TPersistent {
    ZR_OBJECT(tSzKinds, TPersistent)
public:
    // Child and Nothing are owned by this object and deleted here; Nothing is null after create,
    // and deleting null does nothing.
    ~tSzKinds() override
    {
        delete Child;
        delete Nothing;
    }
    // Builds the held object and two list items after the base create, so a fresh object has a
    // filled Child and Items, while Nothing and NoItems stay empty to show how empty values are
    // written.
    void create() override
    {
        inherited::create();
        Child = newObject<tSzChild>();
        Child->Name = QStringLiteral("kid");
        Child->Size = 3;
        auto* a = newObject<tSzChild>();
        a->Name = QStringLiteral("a");
        Items.Add(a);
        auto* b = newObject<tSzChild>();
        b->Name = QStringLiteral("b");
        b->Size = 2;
        Items.Add(b);
    }

    int I = -7;
    // Equals 2^53 + 1, an integer that a double cannot hold exactly, so any path through a double
    // would change it.
    qint64 I64 = 9007199254740993LL;
    double F = 2.5;
    double Tiny = 1e-7;
    QString S = QStringLiteral("text");
    QString Empty;
    QChar C = u'z';
    bool B = true;
    tSzColor E = tSzColor::blue;
    TSet<tSzColor> St {tSzColor::red, tSzColor::blue};
    TSet<tSzColor> NoSt;
    // One and a half days: day 1 plus a half day, which is noon.
    TDateTime DT = 1.5;
    TDateTime DT0 = 0;
    // 0.0004 / 86400 of a day is 0.4 ms past the half day, which rounding to whole milliseconds
    // drops.
    TDateTime DTRoundDown = 45000.5 + 0.0004 / 86400;
    // 0.6 ms past the half day, which rounding to whole milliseconds turns into .001.
    TDateTime DTRoundUp = 45000.5 + 0.0006 / 86400;
    // 0.4 ms before the end of the day, so rounding to whole milliseconds reaches midnight of the
    // next day.
    TDateTime DTMidnight = 45000 + (86400 - 0.0004) / 86400;
    // M is set to 3, not 0, so the output shows whether the field was left out.
    tSzPoint P {1, 2, 3};
    TGUID G {QUuid(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"))};
    std::vector<int> Arr {1, 2, 3};
    std::vector<int> NoArr;
    tSzChild* Child = nullptr;
    tSzChild* Nothing = nullptr;
    TObjectList<tSzChild> Items;
    TObjectList<tSzChild> NoItems;
    QVariant VInt = QVariant(42);
    QVariant VBool = QVariant(true);
    QVariant VText = QVariant(QStringLiteral("v"));
    TNotifyEvent onChange;
    // Holds a non-ASCII letter, a slash, a quote, a backslash, the control character U+0001, and a
    // character outside the basic plane that QString stores as a surrogate pair.
    QString Esc = QStringLiteral("\u00e9/\"\\\u0001") + QString::fromUcs4(U"\U0001F600");
};

// Properties whose reading fails: Broken always, Flaky on every second read (so the filter's
// read passes and the value's read fails).
class tSzFaulty : public TPersistent {
    ZR_OBJECT(tSzFaulty, TPersistent)
public:
    int First = 1;
    // Throws on each call, and it is registered with no setter, so Broken is read-only.
    int getBroken() const { throw std::runtime_error("cannot read"); }
    int getFlaky() const
    {
        // m_reads is mutable so this const getter can count. First call: 1, odd, returns 5. Second
        // call: 2, throws. The count lives as long as the object.
        if (++m_reads % 2 == 0)
            throw std::runtime_error("flaky");
        return 5;
    }
    void setFlaky(int) {}
    int Last = 2;

private:
    mutable int m_reads = 0;
};

// Two properties holding one object, and names the filters look at.
class tSzShared : public TPersistent {
    ZR_OBJECT(tSzShared, TPersistent)
public:
    ~tSzShared() override { delete Own; }
    tSzChild* Own = nullptr;
    tSzChild* Again = nullptr; // not owned: the same object as Own
    // RefCount and Canvas never show up in the written output in the tests, although nothing marks
    // them here; the serializer leaves them out by name.
    int RefCount = 1;
    int Canvas = 2;
    QString Renamed = QStringLiteral("r");
    QString Commented = QStringLiteral("c");
    QString Hidden = QStringLiteral("h");
    QString NotStored = QStringLiteral("n");
};

// An object that refers to itself through another.
class tSzNode : public TPersistent {
    ZR_OBJECT(tSzNode, TPersistent)
public:
    QString Name;
    tSzNode* Next = nullptr; // not owned
};

class tSzOneName : public TPersistent {
    ZR_OBJECT(tSzOneName, TPersistent)
public:
    QString Name = QStringLiteral("n");
};

// A derived class: ancestors' properties are written first.
class tSzDerived : public tSzOneName {
    ZR_OBJECT(tSzDerived, tSzOneName)
public:
    int Extra = 1;
};

// Lists read as whole documents or held by a property.
class tSzLists : public TPersistent {
    ZR_OBJECT(tSzLists, TPersistent)
public:
    // Lower-case name, held with the word list so one document can carry both kinds of list.
    TObjectList<tSzChild> classes;
    TXListString Words;
    int Count = 0;
};

// The descriptions: each test program includes this header from one source file only.
ZR_RECORD_FIELDS(tSzPoint)
{
    r.field("x", &tSzPoint::x);
    r.field("y", &tSzPoint::y);
    r.field("M", &tSzPoint::M);
}

ZR_REGISTER(tSzChild, "tests.serializer")
{
    c.prop("Name", &tSzChild::Name);
    c.prop("Size", &tSzChild::Size);
}

ZR_REGISTER(tSzKinds, "tests.serializer")
{
    c.prop("I", &tSzKinds::I);
    c.prop("I64", &tSzKinds::I64);
    c.prop("F", &tSzKinds::F);
    c.prop("Tiny", &tSzKinds::Tiny);
    c.prop("S", &tSzKinds::S);
    c.prop("Empty", &tSzKinds::Empty);
    c.prop("C", &tSzKinds::C);
    c.prop("B", &tSzKinds::B);
    c.prop("E", &tSzKinds::E);
    c.prop("St", &tSzKinds::St);
    c.prop("NoSt", &tSzKinds::NoSt);
    c.prop("DT", &tSzKinds::DT);
    c.prop("DT0", &tSzKinds::DT0);
    c.prop("DTRoundDown", &tSzKinds::DTRoundDown);
    c.prop("DTRoundUp", &tSzKinds::DTRoundUp);
    c.prop("DTMidnight", &tSzKinds::DTMidnight);
    c.prop("P", &tSzKinds::P);
    c.prop("G", &tSzKinds::G);
    c.prop("Arr", &tSzKinds::Arr);
    c.prop("NoArr", &tSzKinds::NoArr);
    c.prop("Child", &tSzKinds::Child);
    c.prop("Nothing", &tSzKinds::Nothing);
    c.prop("Items", &tSzKinds::Items);
    c.prop("NoItems", &tSzKinds::NoItems);
    c.prop("VInt", &tSzKinds::VInt);
    c.prop("VBool", &tSzKinds::VBool);
    c.prop("VText", &tSzKinds::VText);
    c.prop("onChange", &tSzKinds::onChange);
    c.prop("Esc", &tSzKinds::Esc);
}

ZR_REGISTER(tSzFaulty, "tests.serializer")
{
    c.prop("First", &tSzFaulty::First);
    // The null setter registers Broken as a read-only property.
    c.prop("Broken", &tSzFaulty::getBroken, nullptr);
    c.prop("Flaky", &tSzFaulty::getFlaky, &tSzFaulty::setFlaky);
    c.prop("Last", &tSzFaulty::Last);
}

ZR_REGISTER(tSzShared, "tests.serializer")
{
    c.prop("Own", &tSzShared::Own);
    c.prop("Again", &tSzShared::Again);
    c.prop("RefCount", &tSzShared::RefCount);
    c.prop("Canvas", &tSzShared::Canvas);
    // Written under the name Other instead of Renamed.
    c.prop("Renamed", &tSzShared::Renamed).attr(serialattr::customName(QStringLiteral("Other")));
    // The comment is written just before the member, as "#Comment#->Commented":"why".
    c.prop("Commented", &tSzShared::Commented).attr(serialattr::comment(QStringLiteral("why")));
    // Left out of the output, as NotStored is through notStored().
    c.prop("Hidden", &tSzShared::Hidden).attr(serialattr::notSerializable());
    c.prop("NotStored", &tSzShared::NotStored).notStored();
}

ZR_REGISTER(tSzNode, "tests.serializer")
{
    c.prop("Name", &tSzNode::Name);
    c.prop("Next", &tSzNode::Next);
}

ZR_REGISTER(tSzOneName, "tests.serializer")
{
    c.prop("Name", &tSzOneName::Name);
}

ZR_REGISTER(tSzDerived, "tests.serializer")
{
    c.prop("Extra", &tSzDerived::Extra);
}

ZR_REGISTER(tSzLists, "tests.serializer")
{
    c.prop("classes", &tSzLists::classes);
    c.prop("Words", &tSzLists::Words);
    c.prop("Count", &tSzLists::Count);
}
