/*
 * Tests the JSON writer behind XPersistence. The file registers small persistent classes, an enum,
 * a record and several containers with the reflection registry. It then saves instances through a
 * helper that sets up a fresh XPersistence, writes into an in-memory QBuffer and checks that the
 * output parses as strict JSON. Each test compares the bytes with exact expected text or with a
 * golden file. The tests cover property order, container shapes chosen by class, the three save
 * modes with their path lists, the check log, component references, events, secret redaction, the
 * nesting depth limit and the public save entry points.
 */
#include "core/logger.h"
#include "tests/support/golden.h"
#include "tests/support/testfiles.h"
#include "core/reflection/objectlist.h"
#include "core/reflection/reflect.h"
#include "core/reflection/strings.h"
#include "core/persistence/xpersistence.h"
#include "core/persistence/xwriter.h"
#include "tests/support/recordinglog.h"

#include "tests/support/testhome.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

// ---- Classes the persistence rules name, and a few records of our own ------------------------

class TFont : public TPersistent {
    ZR_OBJECT(TFont, TPersistent)
public:
    QString Family = QStringLiteral("Sans");
    double Size = 12;
    // Left default-constructed; ModesAndPathLists expects a default TAlphaColor to be written as
    // "gcNull".
    TAlphaColor Color;
};
// Whenever a font's Size is written, the expected output also holds an extra "IsFMX":true member
// after Size, although TFont registers no such property.
ZR_REGISTER(TFont, "tests.graphics")
{
    c.prop("Family", &TFont::Family);
    c.prop("Size", &TFont::Size);
    c.prop("Color", &TFont::Color);
}

// ComponentReferences shows that a pointer of this class is written as its Name when components
// are excluded, and as a nested object otherwise.
class TComponent : public TPersistent {
    ZR_OBJECT(TComponent, TPersistent)
public:
    QString Name;
    int Tag = 0;
};
ZR_REGISTER(TComponent, "tests.classes")
{
    c.prop("Name", &TComponent::Name);
    c.prop("Tag", &TComponent::Tag);
}

// The element used by nearly every list and container test; the two-argument constructor lets rows
// build items inline, also through newObject<tWItem>(name, value).
class tWItem : public TPersistent {
    ZR_OBJECT(tWItem, TPersistent)
public:
    tWItem() = default;
    tWItem(QString n, int v) : Name(std::move(n)), Value(v) {}
    QString Name;
    int Value = 0;
};
ZR_REGISTER(tWItem, "tests.persistence")
{
    c.prop("Name", &tWItem::Name);
    c.prop("Value", &tWItem::Value);
}

// An element class whose name contains "String": its list is still a list of objects.
class tWStringItem : public tWItem {
    ZR_OBJECT(tWStringItem, tWItem)
};
ZR_REGISTER(tWStringItem, "tests.persistence")
{}

// The amplifier link's settings, as a typical persistent object.
class tWCfg : public TPersistent {
    ZR_OBJECT(tWCfg, TPersistent)
public:
    // Registered below with a getter and a null setter, so AOG can be read for writing but has no
    // way to be set.
    QString getAOG() const { return QStringLiteral("3735928559"); }
    QString host = QStringLiteral("127.0.0.1");
    int port = 4999;
    // Holds a CR LF pair, so the golden file fixes how control characters inside a text are
    // escaped.
    QString name = QStringLiteral("XLR 1\r\nXLR 2");
    bool EnablePolling = true;
    int PollMS = 250;
    TStringList inputs;
    // Objects made by newObject get this call, so inputs is filled when the settings are saved.
    void create() override { inputs.list = {QStringLiteral("Phono"), QStringLiteral("Tuner")}; }
};
ZR_REGISTER(tWCfg, "tests.persistence")
{
    c.prop("AOG", &tWCfg::getAOG, nullptr);
    c.prop("host", &tWCfg::host);
    c.prop("port", &tWCfg::port);
    c.prop("name", &tWCfg::name);
    c.prop("EnablePolling", &tWCfg::EnablePolling);
    c.prop("PollMS", &tWCfg::PollMS);
    c.prop("inputs", &tWCfg::inputs);
}

class tWOrder : public TPersistent {
    ZR_OBJECT(tWOrder, TPersistent)
public:
    // The names mix upper and lower case, an underscore, a digit and a prefix pair (Item, Items,
    // Item2), so that PropertyOrder can pin the sort order.
    int zeta = 1, Alpha = 2, beta = 3, a_b = 4, aZ = 5, Item = 6, Items = 7, Item2 = 8;
};
ZR_REGISTER(tWOrder, "tests.persistence")
{
    c.prop("zeta", &tWOrder::zeta);
    c.prop("Alpha", &tWOrder::Alpha);
    c.prop("beta", &tWOrder::beta);
    c.prop("a_b", &tWOrder::a_b);
    c.prop("aZ", &tWOrder::aZ);
    c.prop("Item", &tWOrder::Item);
    c.prop("Items", &tWOrder::Items);
    c.prop("Item2", &tWOrder::Item2);
}

// Redeclares Alpha: written once, the derived declaration's name and value.
class tWOrder2 : public tWOrder {
    ZR_OBJECT(tWOrder2, tWOrder)
public:
    QString alpha2 = QStringLiteral("derived");
};
ZR_REGISTER(tWOrder2, "tests.persistence")
{
    // "ALPHA" equals the base's "Alpha" when case is ignored, so only this entry is written: the
    // base value 2 disappears and "derived" takes its place under the derived spelling.
    c.prop("ALPHA", &tWOrder2::alpha2);
}

enum class TWShade { wsLight, wsDark, wsMid };
// Registers the value names of the enum for the reflection layer, which Shade and Shades in
// tWKinds rely on.
ZR_ENUM(TWShade, wsLight, wsDark, wsMid)

struct TWPoint {
    int x = 1;
    int y = 2;
};
// Makes TWPoint a record kind; its fields are listed in the ZR_RECORD_FIELDS block, in the same
// way as properties.
ZR_RECORD(TWPoint)
ZR_RECORD_FIELDS(TWPoint)
{
    r.field("x", &TWPoint::x);
    r.field("y", &TWPoint::y);
}

// One property of every kind the engine knows.
class tWKinds : public TPersistent {
    ZR_OBJECT(tWKinds, TPersistent)
public:
    int Count = -7;
    qint64 Big = 9007199254740993LL;
    bool Flag = true;
    TWShade Shade = TWShade::wsMid;
    TSet<TWShade> Shades {TWShade::wsLight, TWShade::wsMid};
    double Ratio = 1.0 / 3.0;
    TDateTime When = 45000.75;
    QChar Letter = u'x';
    QString Text = QStringLiteral("say \"hi\" \\ caf\u00e9");
    TAlphaColor Back;
    TAlphaColor Fore = 0x80FF8000u;
    int Tint = 0x123456;
    QVariant Extra = 5;
    TWPoint Point;
    std::vector<int> Numbers {1, 2};
    TNotifyEvent OnChange;
    TFont Font;
    tWItem* Missing = nullptr;
    TStringList Lines;
    TObjectList<tWItem> Items;
    TValueList<QString> Tags;
    TValueList<int> Counts;
    TValueList<double> Levels;
    // Sink is registered with a null getter and only this setter, so it is a write-only property
    // with no value to read.
    void setSink(int v) { sink = v; }
    int sink = 0;

    // Fills each list kind with two entries, so every list is written as a non-empty array.
    void create() override
    {
        Lines.list = {QStringLiteral("a"), QStringLiteral("b")};
        Items.Add(new tWItem(QStringLiteral("one"), 1));
        Items.Add(new tWItem(QStringLiteral("two"), 2));
        Tags.items = {QStringLiteral("x"), QStringLiteral("y")};
        Counts.items = {1, 2};
        Levels.items = {2.5, 1e-5};
    }
};
ZR_REGISTER(tWKinds, "tests.persistence")
{
    c.prop("Count", &tWKinds::Count);
    c.prop("Big", &tWKinds::Big);
    c.prop("Flag", &tWKinds::Flag);
    c.prop("Shade", &tWKinds::Shade);
    c.prop("Shades", &tWKinds::Shades);
    c.prop("Ratio", &tWKinds::Ratio);
    c.prop("When", &tWKinds::When);
    c.prop("Letter", &tWKinds::Letter);
    c.prop("Text", &tWKinds::Text);
    c.prop("Back", &tWKinds::Back);
    c.prop("Fore", &tWKinds::Fore);
    // typeName makes the reflection layer see Tint as a TColor although it is stored as an int;
    // kinds.json fixes how that is rendered.
    c.prop("Tint", &tWKinds::Tint).typeName(QStringLiteral("TColor"));
    c.prop("Extra", &tWKinds::Extra);
    c.prop("Point", &tWKinds::Point);
    c.prop("Numbers", &tWKinds::Numbers);
    c.prop("OnChange", &tWKinds::OnChange);
    c.prop("Font", &tWKinds::Font);
    c.prop("Missing", &tWKinds::Missing);
    c.prop("Lines", &tWKinds::Lines);
    c.prop("Items", &tWKinds::Items);
    c.prop("Tags", &tWKinds::Tags);
    c.prop("Counts", &tWKinds::Counts);
    c.prop("Levels", &tWKinds::Levels);
    c.prop("Sink", nullptr, &tWKinds::setSink);
}

class tWSub : public TPersistent {
    ZR_OBJECT(tWSub, TPersistent)
public:
    QString Name = QStringLiteral("sub");
    int Level = 3;
};
ZR_REGISTER(tWSub, "tests.persistence")
{
    c.prop("Name", &tWSub::Name);
    c.prop("Level", &tWSub::Level);
}

class tWTree : public TPersistent {
    ZR_OBJECT(tWTree, TPersistent)
public:
    // Every default here appears in the expected strings of ModesAndPathLists: host "h", port 1,
    // Sub with Level 3, SubTitle "t", and two items.
    QString host = QStringLiteral("h");
    int port = 1;
    tWSub Sub;
    // Starts with "Sub", so a prefix entry "root.Sub*" matches both Sub and SubTitle.
    QString SubTitle = QStringLiteral("t");
    TObjectList<tWItem> Items;
    TNotifyEvent OnChange;
    TFont Font;
    void create() override
    {
        Items.Add(new tWItem(QStringLiteral("one"), 1));
        Items.Add(new tWItem(QStringLiteral("two"), 2));
    }
};
ZR_REGISTER(tWTree, "tests.persistence")
{
    c.prop("host", &tWTree::host);
    c.prop("port", &tWTree::port);
    c.prop("Sub", &tWTree::Sub);
    c.prop("SubTitle", &tWTree::SubTitle);
    c.prop("Items", &tWTree::Items);
    c.prop("OnChange", &tWTree::OnChange);
    c.prop("Font", &tWTree::Font);
}

// Holds any object, to see how each kind of container is written as a member.
class tWHolder : public TPersistent {
    ZR_OBJECT(tWHolder, TPersistent)
public:
    // Typed TObject*, so the writer must choose the JSON shape from the runtime class of the
    // object. The holder only borrows the pointer; ContainersByClass keeps ownership in a
    // unique_ptr.
    TObject* Value = nullptr;
};
ZR_REGISTER(tWHolder, "tests.persistence")
{
    c.prop("Value", &tWHolder::Value);
}

// Containers of the platform's kinds, recognised by their class names.
class tWContainer : public TPersistent, public IObjectContainer {
    ZR_OBJECT(tWContainer, TPersistent)
public:
    ~tWContainer() override { Clear(); }
    QList<TObject*> items;
    QStringList keys;
    int Count() const override { return int(items.size()); }
    TObject* ObjectAt(int i) const override { return items[i]; }
    // QStringList::value returns an empty string for an index out of range.
    QString KeyAt(int i) const override { return keys.value(i); }
    void Clear() override
    {
        qDeleteAll(items);
        items.clear();
        keys.clear();
    }
    // Always accepts. An empty key is still appended, so keys stays the same length as items.
    bool AddObject(TObject* o, const QString& key = QString()) override
    {
        items << o;
        keys << key;
        return true;
    }
    // Reports tWItem as the element class for every subclass.
    const ClassInfo& ElementClass() const override { return tWItem::staticClass(); }
};
ZR_REGISTER(tWContainer, "tests.persistence")
{}

class TCollection : public tWContainer {
    ZR_OBJECT(TCollection, tWContainer)
};
ZR_REGISTER(TCollection, "tests.classes")
{}

class TList : public tWContainer {
    ZR_OBJECT(TList, tWContainer)
};
ZR_REGISTER(TList, "tests.classes")
{}

class tWDictionary : public tWContainer {
    ZR_OBJECT(tWDictionary, tWContainer)
};
// Defined directly with buildGenericClass so that the class name is the generic form
// "TDictionary<System.string,tests.persistence.tWItem>". The static pointer is built once, on
// first call.
const ClassInfo& tWDictionary::staticClass()
{
    static const ClassInfo* ci = reflect_detail::buildGenericClass<tWDictionary>(
        QStringLiteral("TDictionary<System.string,tests.persistence.tWItem>"), tWContainer::staticClass());
    return *ci;
}

// The IPictureData byte access lets the writer save the bitmap as an uppercase hex string. For
// example, bytes 00 ab 10 ff become "00AB10FF", and an empty bitmap becomes "".
class TBitmap : public TPersistent, public IPictureData {
    ZR_OBJECT(TBitmap, TPersistent)
public:
    QByteArray bytes;
    bool IsEmpty() const override { return bytes.isEmpty(); }
    QByteArray SaveToBytes() const override { return bytes; }
    bool LoadFromBytes(const QByteArray& b) override
    {
        bytes = b;
        return true;
    }
};
ZR_REGISTER(TBitmap, "tests.graphics")
{}

// Target is a component pointer, None stays null and is written as "", and Plain is a
// non-component object that is always nested.
class tWLinks : public TPersistent {
    ZR_OBJECT(tWLinks, TPersistent)
public:
    TComponent* Target = nullptr;
    TComponent* None = nullptr;
    tWItem* Plain = nullptr;
};
ZR_REGISTER(tWLinks, "tests.persistence")
{
    c.prop("Target", &tWLinks::Target);
    c.prop("None", &tWLinks::None);
    c.prop("Plain", &tWLinks::Plain);
}

// Publishes the handlers that event properties name.
class tWForm : public TPersistent {
    ZR_OBJECT(tWForm, TPersistent)
public:
    // Only ButtonClick is published through c.method. When bound to the root object, the published
    // handler is written by its name and Unpublished is written as "".
    void ButtonClick(TObject*) {}
    void Unpublished(TObject*) {}
};
ZR_REGISTER(tWForm, "tests.persistence")
{
    c.method("ButtonClick", &tWForm::ButtonClick, {"Sender"});
}

class tWButton : public TPersistent {
    ZR_OBJECT(tWButton, TPersistent)
public:
    TNotifyEvent OnClick, OnHover, OnOther;
};
ZR_REGISTER(tWButton, "tests.persistence")
{
    c.prop("OnClick", &tWButton::OnClick);
    c.prop("OnHover", &tWButton::OnHover);
    c.prop("OnOther", &tWButton::OnOther);
}

class tWUser : public TPersistent {
    ZR_OBJECT(tWUser, TPersistent)
public:
    QString user = QStringLiteral("ann");
    QString pw = QStringLiteral("4711");
    int pin = 1234;
};
ZR_REGISTER(tWUser, "tests.persistence")
{
    c.prop("user", &tWUser::user);
    // secret() marks pw and pin. With RedactSecrets each value becomes the string "***", even the
    // integer pin.
    c.prop("pw", &tWUser::pw).secret();
    c.prop("pin", &tWUser::pin).secret();
}

class tWAccount : public TPersistent {
    ZR_OBJECT(tWAccount, TPersistent)
public:
    // A nested object, so redaction is checked inside members as well as at the top level.
    tWUser Owner;
    QString token = QStringLiteral("tok-secret");
};
ZR_REGISTER(tWAccount, "tests.persistence")
{
    c.prop("Owner", &tWAccount::Owner);
    c.prop("token", &tWAccount::token).secret();
}

// Next is typed TObject*: the registry cannot yet describe a property of the class's own type.
class tWChain : public TPersistent {
    ZR_OBJECT(tWChain, TPersistent)
public:
    ~tWChain() override { delete Next; }
    TObject* Next = nullptr;
};
ZR_REGISTER(tWChain, "tests.persistence")
{
    c.prop("Next", &tWChain::Next);
}

class tWMonitor : public TPersistent {
    ZR_OBJECT(tWMonitor, TPersistent)
public:
    // A name holding "xMonitor", which makes the writer trace each prefix it tries for this path
    // in PrefixListGoesToTheLog.
    int xMonitorLevel = 1;
    int other = 2;
};
ZR_REGISTER(tWMonitor, "tests.persistence")
{
    c.prop("xMonitorLevel", &tWMonitor::xMonitorLevel);
    c.prop("other", &tWMonitor::other);
}

class tWLog : public TPersistent {
    ZR_OBJECT(tWLog, TPersistent)
public:
    QString host = QStringLiteral("h");
    int port = 1;
    TNotifyEvent OnChange;
    TObjectList<tWItem> Items;
    // One element only, so the check log in CheckLog holds a single Item0 block for each element
    // member.
    void create() override { Items.Add(new tWItem(QStringLiteral("one"), 1)); }
};
ZR_REGISTER(tWLog, "tests.persistence")
{
    c.prop("host", &tWLog::host);
    c.prop("port", &tWLog::port);
    c.prop("OnChange", &tWLog::OnChange);
    c.prop("Items", &tWLog::Items);
}

// ---- Helpers ----------------------------------------------------------------------------------

namespace {

// Converts to std::string so that gtest failures print the JSON text readably.
std::string show(const QByteArray& b)
{
    return b.toStdString();
}

QJsonDocument parseStrict(const QByteArray& json)
{
    QJsonParseError err {};
    QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    // Non-fatal: malformed output is reported with the error, its offset and the whole text, the
    // test goes on, and the (possibly null) document is still returned.
    EXPECT_EQ(err.error, QJsonParseError::NoError)
        << err.errorString().toStdString() << " at " << err.offset << " in " << show(json);
    return doc;
}

// Mirrors the arguments of ZQSaveSettingsToStream plus four settings fields. Defaults are mode 1,
// no paths, no logging, components excluded, no redaction, no root object and no exclusion list.
struct SaveOptions {
    int mode = 1;
    QStringList paths;
    bool log = false;
    bool onlyExcluded = false;
    bool logEvents = false;
    bool excludeComponents = true;
    QString classType; // the facade leaves the class-type member out
    bool redact = false;
    TObject* root = nullptr;
    QStringList excludeProperties;
};

// Holds the written bytes, the check log lines returned by the save, and the handled-property list
// read after it.
struct Saved {
    QByteArray json;
    QStringList log;
    XPropList props;
};

// Uses a fresh XPersistence on each call, so settings never carry over between rows. Every output
// is passed through parseStrict, so each test also checks that the JSON is valid.
Saved save(TObject* o, const SaveOptions& opt = {})
{
    XPersistence p;
    p.settings.ClassTypeVariable = opt.classType;
    p.settings.RedactSecrets = opt.redact;
    // Event handlers are looked up on this object. With nullptr, mode 0 writes every event as null
    // (EventsByMethodNameInMode0).
    p.settings.FRootObject = opt.root;
    p.settings.FExcludeProperties = opt.excludeProperties;
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    Saved s;
    s.log = p.ZQSaveSettingsToStream(o, opt.mode, opt.paths, opt.log, opt.onlyExcluded, opt.logEvents,
                                     opt.excludeComponents, buf);
    s.json = out;
    // Copied after the call, so it describes this save only.
    s.props = p.proplist;
    parseStrict(out);
    return s;
}

} // namespace

// ---- Tests ------------------------------------------------------------------------------------

TEST(XWriter, SettingsObjectGolden)
{
    std::unique_ptr<tWCfg> cfg(newObject<tWCfg>());
    const Saved s = save(cfg.get());
    // Compares with the stored file, which fixes the exact bytes, formatting included.
    expectGoldenFile(QStringLiteral("json/golden/settings.json"), s.json);
}

TEST(XWriter, EveryKindGolden)
{
    // Mode 0 with the class-type member: the engine's own defaults.
    std::unique_ptr<tWKinds> k(newObject<tWKinds>());
    SaveOptions opt;
    opt.mode = 0;
    opt.classType = QStringLiteral("$type");
    const Saved s = save(k.get(), opt);
    expectGoldenFile(QStringLiteral("json/golden/kinds.json"), s.json);
}

TEST(XWriter, PropertyOrder)
{
    struct Row {
        const char* name;
        TObject* object;
        QByteArray expected;
    };
    std::unique_ptr<tWOrder> base(newObject<tWOrder>());
    std::unique_ptr<tWOrder2> derived(newObject<tWOrder2>());
    // Worked order: "Alpha" against "aZ" compares 'L' with 'Z', so Alpha comes first; "aZ" against
    // "a_b" compares 'Z' with '_', so aZ comes first; "Item" is a prefix of both "Item2" and
    // "Items", and '2' sorts before 'S'.
    const std::vector<Row> rows = {
        // Bit 5 cleared: letters without regard to case, digits before letters, "_" after them,
        // a prefix before the longer name.
        {"bit-5 rule", base.get(), R"({"Alpha":2,"aZ":5,"a_b":4,"beta":3,"Item":6,"Item2":8,"Items":7,"zeta":1})"},
        {"a redeclared property once", derived.get(),
         R"({"ALPHA":"derived","aZ":5,"a_b":4,"beta":3,"Item":6,"Item2":8,"Items":7,"zeta":1})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(show(save(row.object).json), show(row.expected));
    }
}

TEST(XWriter, ContainersByClass)
{
    struct Row {
        const char* name;
        std::function<TObject*()> make;
        QByteArray expected; // the member "Value" of the holder
    };
    // Adds two items, with keys k1 and k2 only when a dictionary is filled, and returns the
    // container so rows can use it as a factory.
    auto items = [](tWContainer* c, bool keys) {
        c->AddObject(new tWItem(QStringLiteral("one"), 1), keys ? QStringLiteral("k1") : QString());
        c->AddObject(new tWItem(QStringLiteral("two"), 2), keys ? QStringLiteral("k2") : QString());
        return c;
    };
    const std::vector<Row> rows = {
        {"list of texts",
         [] {
             auto* l = newObject<TValueList<QString>>();
             l->items = {"a\"", "b"};
             return l;
         },
         R"(["a\u0022","b"])"},
        {"list of integers",
         [] {
             auto* l = newObject<TValueList<int>>();
             l->items = {1, -2};
             return l;
         },
         R"([1,-2])"},
        {"list of floats",
         [] {
             auto* l = newObject<TValueList<double>>();
             l->items = {2.5, 1e-5};
             return l;
         },
         R"([2.5,1E-5])"},
        {"object list, a missing element as null",
         [] {
             auto* l = newObject<TObjectList<tWItem>>();
             l->Add(new tWItem(QStringLiteral("one"), 1));
             l->Add(nullptr);
             l->Add(new tWItem(QStringLiteral("two"), 2));
             return l;
         },
         R"([{"Name":"one","Value":1},null,{"Name":"two","Value":2}])"},
        {"object list whose element class contains String",
         [] {
             auto* l = newObject<TObjectList<tWStringItem>>();
             auto* i = newObject<tWStringItem>();
             i->Name = QStringLiteral("s");
             l->Add(i);
             return l;
         },
         R"([{"Name":"s","Value":0}])"},
        {"dictionary", [&] { return items(newObject<tWDictionary>(), true); },
         R"([{"k1":{"Name":"one","Value":1}},{"k2":{"Name":"two","Value":2}}])"},
        {"list", [&] { return items(newObject<TList>(), false); },
         R"([{"Name":"one","Value":1},{"Name":"two","Value":2}])"},
        {"collection", [&] { return items(newObject<TCollection>(), false); },
         R"([{"Name":"one","Value":1},{"Name":"two","Value":2}])"},
        {"bitmap",
         [] {
             auto* b = newObject<TBitmap>();
             b->bytes = QByteArray::fromHex("00ab10ff");
             return b;
         },
         R"("00AB10FF")"},
        {"empty bitmap", [] { return newObject<TBitmap>(); }, R"("")"},
        {"string list",
         [] {
             auto* s = newObject<TStringList>();
             s->list = {"x", ""};
             return s;
         },
         R"(["x",""])"},
        {"plain object", [] { return newObject<tWItem>(QStringLiteral("p"), 9); }, R"({"Name":"p","Value":9})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The value is declared before the holder, so the holder is destroyed first while its
        // borrowed pointer is still valid.
        std::unique_ptr<TObject> value(row.make());
        std::unique_ptr<tWHolder> h(newObject<tWHolder>());
        h->Value = value.get();
        // The expected text wraps the row's value in the holder's single member.
        EXPECT_EQ(show(save(h.get()).json), show("{\"Value\":" + row.expected + "}"));
    }

    // A container written as the root value.
    std::unique_ptr<TObjectList<tWItem>> list(newObject<TObjectList<tWItem>>());
    list->Add(new tWItem(QStringLiteral("r"), 1));
    EXPECT_EQ(show(save(list.get()).json), R"([{"Name":"r","Value":1}])");
    // The generic name is built from the element's namespace-qualified class name, and findClass
    // resolves that name back to the same ClassInfo.
    EXPECT_EQ(TObjectList<tWItem>::staticClass().name(), QStringLiteral("TObjectList<tests.persistence.tWItem>"));
    EXPECT_EQ(findClass(u"TObjectList<tests.persistence.tWItem>"), &TObjectList<tWItem>::staticClass());
}

TEST(XWriter, ModesAndPathLists)
{
    struct Row {
        const char* name;
        int mode;
        QStringList paths;
        QByteArray expected;
    };
    // The font block holds IsFMX after Size, and the next rows show it appears only when Size
    // itself is written.
    const QByteArray font = R"("Font":{"Color":"gcNull","Family":"Sans","Size":12,"IsFMX":true})";
    const QByteArray items = R"("Items":[{"Name":"one","Value":1},{"Name":"two","Value":2}])";
    const QByteArray sub = R"("Sub":{"Level":3,"Name":"sub"})";
    // Mode 1 leaves out the listed paths, mode 2 writes only the listed ones, and mode 0 ignores
    // the list and writes events. Matching ignores case. A trailing "*" is a prefix with no
    // segment boundary in mode 2, but a literal name in mode 1. Element members are matched
    // without the Item0 marker. In mode 2 a member needs its object listed too, and events are
    // never written.
    const std::vector<Row> rows = {
        {"mode 1, empty list: everything but events",
         1,
         {},
         "{" + font + R"(,"host":"h",)" + items + R"(,"port":1,)" + sub + R"(,"SubTitle":"t"})"},
        {"mode 1 leaves out one path",
         1,
         {"root.port"},
         "{" + font + R"(,"host":"h",)" + items + "," + sub + R"(,"SubTitle":"t"})"},
        {"mode 1 without regard to case",
         1,
         {"ROOT.PORT"},
         "{" + font + R"(,"host":"h",)" + items + "," + sub + R"(,"SubTitle":"t"})"},
        {"mode 1 takes a prefix entry literally",
         1,
         {"root.port*", "root.Sub*"},
         "{" + font + R"(,"host":"h",)" + items + R"(,"port":1,)" + sub + R"(,"SubTitle":"t"})"},
        {"mode 1 leaves out a whole object",
         1,
         {"root.Sub", "root.Font"},
         R"({"host":"h",)" + items + R"(,"port":1,"SubTitle":"t"})"},
        {"mode 1 in list elements, without the element marker",
         1,
         {"root.Items.Name"},
         "{" + font + R"(,"host":"h","Items":[{"Value":1},{"Value":2}],"port":1,)" + sub + R"(,"SubTitle":"t"})"},
        {"mode 1 without a font's Size, no IsFMX",
         1,
         {"root.Font.Size", "root.Items", "root.Sub"},
         R"({"Font":{"Color":"gcNull","Family":"Sans"},"host":"h","port":1,"SubTitle":"t"})"},
        {"mode 2 one path", 2, {"root.host"}, R"({"host":"h"})"},
        {"mode 2 prefix without segment boundary", 2, {"root.Sub*"}, "{" + sub + R"(,"SubTitle":"t"})"},
        {"mode 2 prefix without regard to case", 2, {"ROOT.sub*"}, "{" + sub + R"(,"SubTitle":"t"})"},
        {"mode 2 object and one member", 2, {"root.sub", "root.SUB.name"}, R"({"Sub":{"Name":"sub"}})"},
        {"mode 2 member without its object", 2, {"root.Sub.Name"}, "{}"},
        {"mode 2 list members", 2, {"root.Items", "root.Items.Value"}, R"({"Items":[{"Value":1},{"Value":2}]})"},
        {"mode 2 font Size brings IsFMX", 2, {"root.Font", "root.Font.Size"}, R"({"Font":{"Size":12,"IsFMX":true}})"},
        {"mode 2 never writes events", 2, {"root.OnChange", "root.On*"}, "{}"},
        {"mode 0 writes events, null without a root object",
         0,
         {"root.port"},
         "{" + font + R"(,"host":"h",)" + items + R"(,"OnChange":null,"port":1,)" + sub + R"(,"SubTitle":"t"})"},
    };
    // Each row saves a fresh tree, so no row depends on another.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<tWTree> t(newObject<tWTree>());
        SaveOptions opt;
        opt.mode = row.mode;
        opt.paths = row.paths;
        EXPECT_EQ(show(save(t.get(), opt).json), show(row.expected));
    }

    // Mode 0 leaves out names of the exclusion list, without regard to case.
    std::unique_ptr<tWTree> t(newObject<tWTree>());
    SaveOptions opt;
    opt.mode = 0;
    // The exclusion list names bare properties, compared without case, and drops whole objects and
    // lists just as it drops scalars.
    opt.excludeProperties = {"PORT", "onchange", "Font", "Items", "Sub"};
    EXPECT_EQ(show(save(t.get(), opt).json), R"({"host":"h","SubTitle":"t"})");
}

TEST(XWriter, CheckLog)
{
    struct Row {
        const char* name;
        bool onlyExcluded;
        bool logEvents;
        QStringList expected;
    };
    // The log starts with the mode name and the state of the two exclusion switches.
    const QStringList head = {"MODE 1 (ZQ Ex Mode)", "Exclude Components TRUE", "Exclude Events TRUE"};
    const QStringList host = {"",
                              "PFN TO CHECK: root.host",
                              "Full Name: \"root.host\"",
                              "   Writer ffullname: root",
                              "   pname: host",
                              "   Writing host"};
    const QStringList itemsBlock = {"",
                                    "PFN TO CHECK: root.Items",
                                    "Full Name: \"root.Items\"",
                                    "   Writer ffullname: root",
                                    "   pname: Items",
                                    "   Writing Items"};
    // The path that is checked has no Item0 marker, while the full name has one; the CHOPPEDLSIT
    // line shows the marker removed before the match.
    const QStringList name = {"",
                              "PFN TO CHECK: root.Items.Name",
                              "Full Name: \"root.Items.Item0.Name\"",
                              "   Writer ffullname: root.Items.Item0",
                              "   pname: Name",
                              "   **CHOPPEDLSIT: root.Items.Name",
                              "   Writing Name"};
    const QStringList value = {"",
                               "PFN TO CHECK: root.Items.Value",
                               "Full Name: \"root.Items.Item0.Value\"",
                               "   '{EXCLUDED}: ISin ExProps root.Items.Value',",
                               "   Writer ffullname: root.Items.Item0",
                               "   pname: Value",
                               "   **CHOPPEDLSIT: root.Items.Value",
                               "   Skipped Value"};
    const QStringList event = {"",
                               "PFN TO CHECK: root.OnChange",
                               "Full Name: \"root.OnChange\"",
                               "   '{EXCLUDED}: exEvents root.OnChange',",
                               "   Writer ffullname: root",
                               "   pname: OnChange",
                               "   Skipped OnChange"};
    const QStringList port = {"",
                              "PFN TO CHECK: root.port",
                              "Full Name: \"root.port\"",
                              "   '{EXCLUDED}: ISin ExProps root.port',",
                              "   Writer ffullname: root",
                              "   pname: port",
                              "   Skipped port"};
    const std::vector<Row> rows = {
        {"every property, events quiet", false, false,
         head + host + itemsBlock + name + value + QStringList {"   Skipped OnChange"} + port},
        {"only excluded, events too", true, true, head + value + event + port},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<tWLog> o(newObject<tWLog>());
        SaveOptions opt;
        opt.paths = {"root.port", "root.Items.Value"};
        opt.log = true;
        opt.onlyExcluded = row.onlyExcluded;
        opt.logEvents = row.logEvents;
        const Saved s = save(o.get(), opt);
        EXPECT_EQ(s.log, row.expected);
        // The written JSON is the same in both rows: port and every element's Value are left out,
        // and the event is skipped.
        EXPECT_EQ(show(s.json), R"({"host":"h","Items":[{"Name":"one"}]})");
    }

    // Without logging nothing is collected; the handled paths come with their owners.
    std::unique_ptr<tWLog> o(newObject<tWLog>());
    SaveOptions opt;
    opt.paths = {"root.port", "root.Items.Value"};
    const Saved s = save(o.get(), opt);
    EXPECT_TRUE(s.log.isEmpty());
    // Only written properties are recorded, in writing order, each with the object that owns it;
    // the element's Name belongs to o->Items[0], not to the root.
    ASSERT_EQ(s.props.size(), 3);
    EXPECT_EQ(s.props[0].path, QStringLiteral("root.host"));
    EXPECT_EQ(s.props[0].object, o.get());
    EXPECT_EQ(s.props[1].path, QStringLiteral("root.Items"));
    EXPECT_EQ(s.props[2].path, QStringLiteral("root.Items.Item0.Name"));
    EXPECT_EQ(s.props[2].object, o->Items[0]);

    // Mode lines for the other modes and switches.
    std::unique_ptr<tWLog> m(newObject<tWLog>());
    SaveOptions m0;
    m0.mode = 0;
    m0.log = true;
    m0.excludeComponents = false;
    // In mode 0 no check blocks appear, so "Writing host" follows the three head lines directly.
    EXPECT_EQ(save(m.get(), m0).log.mid(0, 4),
              (QStringList {"MODE 0 (default)", "Exclude Components FALSE", "Exclude Events TRUE", "   Writing host"}));
    SaveOptions m2;
    m2.mode = 2;
    m2.log = true;
    m2.onlyExcluded = true;
    // Mode 2 prints its own head line, then the check block for host, even with onlyExcluded set.
    EXPECT_EQ(save(m.get(), m2).log.mid(0, 6),
              (QStringList {"MODE 2 (ZQ Inc Mode)", "Exclude Components TRUE", "Exclude Events TRUE", "",
                            "PFN TO CHECK: root.host", "Full Name: \"root.host\""}));
}

TEST(XWriter, PrefixListGoesToTheLog)
{
    // logs.calls() below returns the logger calls recorded through this object.
    InstalledLog logs;
    std::unique_ptr<tWMonitor> o(newObject<tWMonitor>());
    SaveOptions opt;
    opt.mode = 2;
    // "root.A*" and "root.a*" are the same prefix when case is ignored, so the Wildincs list holds
    // it once, without the star and sorted: root.A, root.x. Only "root.x" matches xMonitorLevel,
    // and "root.other" matches exactly.
    opt.paths = {"root.x*", "root.A*", "root.a*", "root.other"};
    EXPECT_EQ(show(save(o.get(), opt).json), R"({"other":2,"xMonitorLevel":1})");

    std::vector<std::pair<QString, QVariant>> seen;
    for (const LogCall& l : logs.calls())
        if (l.logger == QLatin1String("XWriter"))
            seen.emplace_back(l.name, l.value);
    // Three XWriter calls: the Wildincs list, then one WILD trace for each prefix tried on
    // xMonitorLevel.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, QStringLiteral("Wildincs"));
    EXPECT_EQ(seen[0].second.toStringList(), (QStringList {"root.A", "root.x"}));
    // Each prefix tried for a path holding "xmonitor" is traced, lower-cased.
    EXPECT_EQ(seen[1].first, QStringLiteral("WILD:root.xMonitorLevel"));
    EXPECT_EQ(seen[1].second.toString(), QStringLiteral("root.a"));
    EXPECT_EQ(seen[2].second.toString(), QStringLiteral("root.x"));
}

TEST(XWriter, ComponentReferences)
{
    // Stack objects whose pointers the links borrow for the whole test.
    TComponent target;
    target.Name = QStringLiteral("btnOk");
    tWItem plain(QStringLiteral("p"), 1);
    struct Row {
        const char* name;
        bool excludeComponents;
        QByteArray expected;
    };
    const std::vector<Row> rows = {
        {"exclude components: a component by its name", true,
         R"({"None":"","Plain":{"Name":"p","Value":1},"Target":"btnOk"})"},
        {"components nested", false, R"({"None":"","Plain":{"Name":"p","Value":1},"Target":{"Name":"btnOk","Tag":0}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<tWLinks> l(newObject<tWLinks>());
        l->Target = &target;
        l->Plain = &plain;
        SaveOptions opt;
        opt.excludeComponents = row.excludeComponents;
        EXPECT_EQ(show(save(l.get(), opt).json), show(row.expected));

        tWLinks probe;
        probe.Target = &target;
        const PropInfo& p = *tWLinks::staticClass().property(u"Target");
        // For a component reference, IsAssignableProperty follows the excludeComponents switch;
        // for the null None it is true either way.
        EXPECT_EQ(XPersistence::IsAssignableProperty(&probe, p, row.excludeComponents), row.excludeComponents);
        EXPECT_TRUE(XPersistence::IsAssignableProperty(&probe, *tWLinks::staticClass().property(u"None"),
                                                       row.excludeComponents));
    }
}

TEST(XWriter, EventsByMethodNameInMode0)
{
    tWForm form;
    tWButton b;
    // OnClick is bound to the published handler and OnOther to a method that is not registered;
    // OnHover stays unbound.
    b.OnClick = TNotifyEvent(&form, &tWForm::ButtonClick);
    b.OnOther = TNotifyEvent(&form, &tWForm::Unpublished);
    SaveOptions opt;
    opt.mode = 0;
    opt.root = &form;
    EXPECT_EQ(show(save(&b, opt).json), R"({"OnClick":"ButtonClick","OnHover":null,"OnOther":""})");
    opt.root = nullptr;
    // Without a root object there is nowhere to look up a handler name, so every event is written
    // as null.
    EXPECT_EQ(show(save(&b, opt).json), R"({"OnClick":null,"OnHover":null,"OnOther":null})");
}

TEST(XWriter, SecretsRedactedForTheLog)
{
    std::unique_ptr<tWAccount> a(newObject<tWAccount>());
    SaveOptions opt;
    EXPECT_EQ(show(save(a.get(), opt).json), R"({"Owner":{"pin":1234,"pw":"4711","user":"ann"},"token":"tok-secret"})");
    opt.redact = true;
    const QByteArray redacted = save(a.get(), opt).json;
    EXPECT_EQ(show(redacted), R"({"Owner":{"pin":"***","pw":"***","user":"ann"},"token":"***"})");
    // Besides the exact text, each secret value must be absent from the redacted bytes.
    for (const char* secret : {"4711", "1234", "tok-secret"})
        EXPECT_FALSE(redacted.contains(secret)) << secret;
}

TEST(XWriter, DepthLimitThroughObjects)
{
    // Links n objects through Next. Each one deletes its successor, so the unique_ptr on the head
    // frees the whole chain.
    auto chain = [](int n) {
        auto* head = newObject<tWChain>();
        tWChain* last = head;
        for (int i = 1; i < n; ++i) {
            auto* next = newObject<tWChain>();
            last->Next = next;
            last = next;
        }
        return std::unique_ptr<tWChain>(head);
    };
    // 255 nested objects fit; the last one's Next is written as "".
    std::unique_ptr<tWChain> ok = chain(255);
    const QByteArray json = save(ok.get()).json;
    // Worked case: with n = 2 the text would be {"Next":{"Next":""}}. Here 254 openings {"Next":
    // wrap the innermost {"Next":"", followed by 255 closing braces.
    EXPECT_EQ(json, QByteArray(254, '{').replace("{", "{\"Next\":") + "{\"Next\":\"\"" + QByteArray(255, '}'));

    // The 256th is refused, and the stream keeps what it held before.
    std::unique_ptr<tWChain> deep = chain(256);
    QByteArray out = "before";
    QBuffer buf(&out);
    // The buffer is opened for appending onto "before", so any partial write would show up after
    // those bytes.
    buf.open(QIODevice::WriteOnly | QIODevice::Append);
    XPersistence p;
    p.settings.ClassTypeVariable.clear();
    try {
        p.ZQSaveSettingsToStream(deep.get(), 1, {}, false, false, false, true, buf);
        ADD_FAILURE() << "no exception";
    } catch (const XJSONWriter::ETooManyDepthLevels& e) {
        // Catches only ETooManyDepthLevels; if no exception is thrown, ADD_FAILURE marks the test
        // as failed.
        EXPECT_STREQ(e.what(), "Maximum level of nested structured reached.");
    }
    EXPECT_EQ(out, QByteArray("before"));
}

TEST(XWriter, SaveEntryPoints)
{
    std::unique_ptr<tWItem> item(newObject<tWItem>(QStringLiteral("n"), 3));
    // Mode 0 with the class-type member, appended at the stream's position.
    QByteArray out = "x";
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly | QIODevice::Append);
    // The static entry point uses mode 0 with the "$type" member holding the bare class name, and
    // appends at the stream's position after "x".
    XPersistence::SaveSettingsToStream(item.get(), buf);
    EXPECT_EQ(show(out), R"(x{"$type":"tWItem","Name":"n","Value":3})");

    TestHome home;
    const QString file = home.file(QStringLiteral("item.json"));
    ASSERT_TRUE(XPersistence::SaveSettingsToFile(item.get(), file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(show(f.readAll()), R"({"$type":"tWItem","Name":"n","Value":3})");
    // A path into a folder that does not exist makes the save return false instead of throwing.
    EXPECT_FALSE(XPersistence::SaveSettingsToFile(item.get(), home.file(QStringLiteral("no/such/folder/item.json"))));

    // A root that is no object is refused like any root scalar.
    XPersistence p;
    QByteArray none;
    QBuffer nb(&none);
    nb.open(QIODevice::WriteOnly);
    // A null root throws EObjectOrArrayExpected, and the buffer stays empty.
    EXPECT_THROW(p.ZQSaveSettingsToStream(nullptr, 1, {}, false, false, false, true, nb),
                 XJSONWriter::EObjectOrArrayExpected);
    EXPECT_TRUE(none.isEmpty());

    // A stream that refuses the text makes the save fail.
    QByteArray ro;
    QBuffer readOnly(&ro);
    readOnly.open(QIODevice::ReadOnly);
    // Writing into a buffer opened read-only fails, and the failure surfaces as EXJSONError.
    EXPECT_THROW(p.ZQSaveSettingsToStream(item.get(), 1, {}, false, false, false, true, readOnly), EXJSONError);
}

TEST(XWriter, WriteArrayAndRawWriter)
{
    tWItem a(QStringLiteral("a"), 1);
    QByteArray out;
    {
        // The braces end the writer's lifetime before out is read, so whatever it emits on
        // destruction is included.
        XWriter w(&out);
        w.ClassTypeVariable.clear();
        // A named array is written as one member of a root object, and the null entry becomes
        // null.
        w.WriteArray(QStringLiteral("list"), {&a, nullptr});
    }
    EXPECT_EQ(show(out), R"({"list":[{"Name":"a","Value":1},null]})");
    parseStrict(out);
}
