/*
 * Declares and registers, under "ixtest", the objects the property view tests show, each field or
 * getter becoming a property through its ZR_REGISTER block, with one read-only, one public-only
 * and one secret property among them. tIxOuter gathers most kinds in one object: a tIxSub held by
 * value, a null tIxSub pointer read only through a getter, a record list, an enumeration, a double
 * and a date. tIxRecList and tIxIntList register their own Add and Remove methods, while
 * tIxHolder's lists register nothing of their own. fillRecs gives a tIxRecList numbered records
 * for tests that need rows.
 */
#pragma once
// Property view fixtures: objects the property view's tests show.
// A settings object with a host, a port, inputs and polling, nested objects, record lists that add
// and remove through their registered methods, and a secret.
#include "core/objects/txlist.h"
#include "core/reflection/objectlist.h"
#include "core/reflection/reflect.h"

// The three values are registered by name through ZR_ENUM, and tIxOuter's mode starts at mAuto,
// the middle one.
enum class tIxMode { mOff, mAuto, mOn };
ZR_ENUM(tIxMode, mOff, mAuto, mOn)

class tIxCfg : public TObject {
    ZR_OBJECT(tIxCfg, TObject)
public:
    QString AOG = QStringLiteral("G1");
    QString name = QStringLiteral("cfg");
    bool EnablePolling = true;
    QString host = QStringLiteral("127.0.0.1");
    int inputs = 4;
    int PollMS = 500;
    // port is registered through this getter and setPort, and setPort counts its calls in
    // portWrites, so a test can tell whether a write went through the setter.
    int getPort() const { return m_port; }
    void setPort(int v)
    {
        m_port = v;
        ++portWrites;
    }
    QString hidden = QStringLiteral("public only");
    int portWrites = 0;

private:
    int m_port = 50001;
};

ZR_REGISTER(tIxCfg, "ixtest")
{
    // AOG is the one read-only property here, while the other tIxCfg fields are registered plainly
    // apart from hidden, which is public only.
    c.prop("AOG", &tIxCfg::AOG).readOnly();
    c.prop("name", &tIxCfg::name);
    c.prop("port", &tIxCfg::getPort, &tIxCfg::setPort);
    c.prop("PollMS", &tIxCfg::PollMS);
    c.prop("host", &tIxCfg::host);
    c.prop("inputs", &tIxCfg::inputs);
    c.prop("EnablePolling", &tIxCfg::EnablePolling);
    c.prop("hidden", &tIxCfg::hidden).isPublic();
}

class tIxSub : public TObject {
    ZR_OBJECT(tIxSub, TObject)
public:
    QString AOG = QStringLiteral("inner");
    int level = 3;
};

ZR_REGISTER(tIxSub, "ixtest")
{
    c.prop("AOG", &tIxSub::AOG);
    c.prop("level", &tIxSub::level);
}

class tIxRec : public TObject {
    ZR_OBJECT(tIxRec, TObject)
public:
    QString name;
    int n = 0;
};

ZR_REGISTER(tIxRec, "ixtest")
{
    c.prop("name", &tIxRec::name);
    c.prop("n", &tIxRec::n);
}

class tIxRecList : public TObjectList<tIxRec> {
    ZR_OBJECT(tIxRecList, TObjectList<tIxRec>)
public:
    void AddRec(tIxRec* Value) { Add(Value); }
    // Deletes the record when it is in the list and returns its former index; for a pointer not in
    // the list indexOf gives -1, nothing is deleted and -1 is returned.
    int RemoveRec(tIxRec* Value)
    {
        const int i = int(items.indexOf(Value));
        if (i >= 0)
            delete items.takeAt(i);
        return i;
    }
};

ZR_REGISTER(tIxRecList, "ixtest")
{
    c.method("Add", &tIxRecList::AddRec, {"value"});
    c.method("Remove", &tIxRecList::RemoveRec, {"Value"});
}

class tIxIntList : public TValueList<int> {
    ZR_OBJECT(tIxIntList, TValueList<int>)
public:
    // AddInt appends the value straight to items, so a duplicate value is added again.
    void AddInt(int Value) { items.append(Value); }
};

ZR_REGISTER(tIxIntList, "ixtest")
{
    c.method("Add", &tIxIntList::AddInt, {"Value"});
}

class tIxOuter : public TObject {
    ZR_OBJECT(tIxOuter, TObject)
public:
    QString AOG = QStringLiteral("outer");
    tIxSub Sub;
    // none stays null, so the none property, read through getNone and registered without a setter,
    // has no object behind it.
    tIxSub* none = nullptr;
    tIxRecList recs;
    QString text = QStringLiteral("a");
    QString pin = QStringLiteral("4711");
    tIxMode mode = tIxMode::mAuto;
    double ratio = 0.5;
    TDateTime when = TDateTime(46000.5);
    tIxSub* getNone() const { return none; }
};

ZR_REGISTER(tIxOuter, "ixtest")
{
    c.prop("AOG", &tIxOuter::AOG);
    c.prop("Sub", &tIxOuter::Sub);
    c.prop("none", &tIxOuter::getNone);
    c.prop("recs", &tIxOuter::recs);
    c.prop("text", &tIxOuter::text);
    // pin is the one property marked secret.
    c.prop("pin", &tIxOuter::pin).secret();
    c.prop("mode", &tIxOuter::mode);
    c.prop("ratio", &tIxOuter::ratio);
    c.prop("when", &tIxOuter::when);
}

// A persistent record, like those the table-service lists hold.
class tIxDevice : public TAO {
    ZR_OBJECT(tIxDevice, TAO)
public:
    QString label;
};

ZR_REGISTER(tIxDevice, "ixtest")
{
    c.prop("label", &tIxDevice::label);
}

// Lists with nothing registered of their own: their Add and Remove are the generic ones.
class tIxHolder : public TObject {
    ZR_OBJECT(tIxHolder, TObject)
public:
    txList<tIxDevice> devices;
    TObjectList<tIxRec> plain;
};

ZR_REGISTER(tIxHolder, "ixtest")
{
    c.prop("devices", &tIxHolder::devices);
    c.prop("plain", &tIxHolder::plain);
}

// Adds `n` records named r0, r1, ... to the list.
inline void fillRecs(tIxRecList& l, int n)
{
    // Each record is made with newObject and handed to the list through Add; n matches the number
    // in its name, so r3 holds 3, and with n of 0 or less nothing is added.
    for (int i = 0; i < n; ++i) {
        auto* r = newObject<tIxRec>();
        r->name = QStringLiteral("r%1").arg(i);
        r->n = i;
        l.Add(r);
    }
}
