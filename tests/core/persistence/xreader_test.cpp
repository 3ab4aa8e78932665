/*
 * Exercises the JSON reader, mostly through XPersistence::ZQLoadSettingsFromStream wrapped in
 * load() and sometimes through XReader directly. The registered test classes cover scalar
 * conversions, sets, records, nested and empty object properties, string, value and object lists,
 * and events. They also cover font, collection, list, dictionary and picture classes that the
 * engine recognises by class name. The tests check the property values left afterwards, the FAIL
 * and SET FAIL lines of the check log, and the exception text of documents that cannot be parsed.
 * Later sections filter by path and mode, round-trip values through the writer, and run loads and
 * saves on many threads.
 */
#include "core/logger.h"
#include "core/reflection/objectlist.h"
#include "core/reflection/reflect.h"
#include "core/reflection/strings.h"
#include "core/persistence/xpersistence.h"
#include "core/persistence/xreader.h"
#include "tests/support/printto.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testhome.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

// ---- test classes -------------------------------------------------------------------------

enum class TTone { toLow, toMid, toHigh };
// TTone has ordinals 0 to 2, so 3 and -1 are out of range. As a set, 5 is bits 0 and 2 (toLow and
// toHigh) and 8 is bit 3, which names no value.
ZR_ENUM(TTone, toLow, toMid, toHigh)

struct TSpot {
    int x = 0;
};
// TSpot is registered as a record; the conversion table shows that a document may only give it
// null, and an object for it fails.
ZR_RECORD(TSpot)
ZR_RECORD_FIELDS(TSpot)
{
    r.field("x", &TSpot::x);
}

// Element of the object lists; create() marks full construction, which the reader skips.
class tRdItem : public TPersistent {
    ZR_OBJECT(tRdItem, TPersistent)
public:
    QString Name;
    int Count = 0;
    // Only create() sets this, so a false value after a read shows the reader made the element by
    // bare construction.
    bool fullyCreated = false;
    void create() override { fullyCreated = true; }
};

// tRdItemPlus descends from tRdItem with one more property, so a document may name it where a
// tRdItem is declared.
class tRdItemPlus : public tRdItem {
    ZR_OBJECT(tRdItemPlus, tRdItem)
public:
    QString Extra;
};

// Persistent but unrelated to tRdItem: creating it where a tRdItem is due raises "does not
// inherit".
class tRdStranger : public TPersistent {
    ZR_OBJECT(tRdStranger, TPersistent)
public:
    QString Name;
};

// Not persistent: the reader cannot make it.
class tRdPlain : public TObject {
    ZR_OBJECT(tRdPlain, TObject)
public:
    QString Name;
};

// tRdSettings holds this class by value as Sub and by pointer as Optional, covering an existing
// nested object and an empty object property.
class tRdSub : public TPersistent {
    ZR_OBJECT(tRdSub, TPersistent)
public:
    QString Title;
    int Level = 0;
};

class tRdSettings : public TPersistent {
    ZR_OBJECT(tRdSettings, TPersistent)
public:
    // These defaults are what a failed conversion leaves behind, e.g. port stays 4998 when "abc"
    // is given.
    QString host = QStringLiteral("127.0.0.1");
    int port = 4998;
    bool EnablePolling = false;
    qint64 Big = 0;
    double Gain = 0;
    unsigned Mask = 0;
    QChar Letter = u'a';
    TTone Tone = TTone::toLow;
    TSet<TTone> Tones;
    TAlphaColor Colour = 0xFF000000u;
    TDateTime When;
    TSpot Spot;
    tRdSub Sub;
    // Stays null after a load: the reader fills no empty object property.
    tRdSub* Optional = nullptr;
    TStringList Lines;
    TObjectList<tRdItem> Items;
    TValueList<QString> Names;
    TValueList<int> Numbers;
    TValueList<double> Levels;
    TNotifyEvent OnChange;
    // Counts calls to Changed, so a test can tell that OnChange was bound to that method and not
    // to Other.
    int changed = 0;
    // Getter for AOG, which is registered without a setter; a value read for it is dropped and
    // "1234" stays.
    QString getAOG() const { return QStringLiteral("1234"); }
    void Changed(TObject*) { ++changed; }
    void Other(TObject*) {}
};

ZR_REGISTER(tRdItem, "tests.xreader")
{
    c.prop("Name", &tRdItem::Name);
    c.prop("Count", &tRdItem::Count);
}

ZR_REGISTER(tRdItemPlus, "tests.xreader")
{
    c.prop("Extra", &tRdItemPlus::Extra);
}

ZR_REGISTER(tRdStranger, "tests.xreader")
{
    c.prop("Name", &tRdStranger::Name);
}

ZR_REGISTER(tRdPlain, "tests.xreader")
{
    c.prop("Name", &tRdPlain::Name);
}

ZR_REGISTER(tRdSub, "tests.xreader")
{
    c.prop("Title", &tRdSub::Title);
    c.prop("Level", &tRdSub::Level);
}

ZR_REGISTER(tRdSettings, "tests.xreader")
{
    // A null setter makes AOG read-only.
    c.prop("AOG", &tRdSettings::getAOG, nullptr);
    c.prop("host", &tRdSettings::host);
    c.prop("port", &tRdSettings::port);
    c.prop("EnablePolling", &tRdSettings::EnablePolling);
    c.prop("Big", &tRdSettings::Big);
    c.prop("Gain", &tRdSettings::Gain);
    c.prop("Mask", &tRdSettings::Mask);
    c.prop("Letter", &tRdSettings::Letter);
    c.prop("Tone", &tRdSettings::Tone);
    c.prop("Tones", &tRdSettings::Tones);
    c.prop("Colour", &tRdSettings::Colour);
    c.prop("When", &tRdSettings::When);
    c.prop("Spot", &tRdSettings::Spot);
    c.prop("Sub", &tRdSettings::Sub);
    c.prop("Optional", &tRdSettings::Optional);
    c.prop("Lines", &tRdSettings::Lines);
    c.prop("Items", &tRdSettings::Items);
    c.prop("Names", &tRdSettings::Names);
    c.prop("Numbers", &tRdSettings::Numbers);
    c.prop("Levels", &tRdSettings::Levels);
    c.prop("OnChange", &tRdSettings::OnChange);
    // Changed and Other are published as methods with one Sender parameter, so an event text in a
    // document can name them.
    c.method("Changed", &tRdSettings::Changed, {"Sender"});
    c.method("Other", &tRdSettings::Other, {"Sender"});
}

// Stand-ins for the platform's font, collection, list, dictionary and picture classes: the
// engine knows them by their class names only.
#define FAKE_BASE(Cpp, Name)                                                                                           \
    class Cpp : public TPersistent {                                                                                   \
        ZR_OBJECT(Cpp, TPersistent)                                                                                    \
    };                                                                                                                 \
    const ClassInfo& Cpp::staticClass()                                                                                \
    {                                                                                                                  \
        static const ClassInfo* ci = [] {                                                                              \
            auto* c = new ClassInfo(QStringLiteral(Name), QStringLiteral("tests.fake"), &TPersistent::staticClass());  \
            c->finish();                                                                                               \
            return c;                                                                                                  \
        }();                                                                                                           \
        return *ci;                                                                                                    \
    }
// Each FAKE_BASE line defines a TPersistent subclass whose class description is built once on
// first use, under the given name and with TPersistent as parent. The engine's name tests then
// treat it as a font, collection, list, generic object dictionary or bitmap class.
FAKE_BASE(tFakeFont, "TFont")
FAKE_BASE(tFakeCollection, "TCollection")
FAKE_BASE(tFakeList, "TList")
FAKE_BASE(tFakeDictionary, "TObjectDictionary<string,tests.xreader.tRdItem>")
FAKE_BASE(tFakeBitmap, "XBitmap")
#undef FAKE_BASE

class tRdFont : public tFakeFont {
    ZR_OBJECT(tRdFont, tFakeFont)
public:
    // Size 9 is what remains when the document's Size fails.
    double Size = 9;
    QString Family;
};

// One container class serves as collection, list and dictionary.
template<class Base> class tRdContainer : public Base, public IObjectContainer {
public:
    // items owns its elements: Clear and the destructor delete them.
    QList<tRdItem*> items;
    // keys runs parallel to items, one key for the element at the same index.
    QStringList keys;
    ~tRdContainer() override { Clear(); }
    int Count() const override { return int(items.size()); }
    TObject* ObjectAt(int i) const override { return items[i]; }
    // value(i) gives an empty key for an index that has none.
    QString KeyAt(int i) const override { return keys.value(i); }
    void Clear() override
    {
        qDeleteAll(items);
        items.clear();
        keys.clear();
    }
    // Anything that is not a tRdItem is refused with false and stays with the caller; an accepted
    // object is owned by the container from then on.
    bool AddObject(TObject* o, const QString& key) override
    {
        auto* t = dynamic_cast<tRdItem*>(o);
        if (!t)
            return false;
        items << t;
        keys << key;
        return true;
    }
    // The reader builds this container's entries as objects of this class.
    const ClassInfo& ElementClass() const override { return tRdItem::staticClass(); }
};

class tRdCollection : public tRdContainer<tFakeCollection> {
    ZR_OBJECT(tRdCollection, tFakeCollection)
};
class tRdList : public tRdContainer<tFakeList> {
    ZR_OBJECT(tRdList, tFakeList)
};
class tRdDictionary : public tRdContainer<tFakeDictionary> {
    ZR_OBJECT(tRdDictionary, tFakeDictionary)
};

class tRdPicture : public tFakeBitmap, public IPictureData {
    ZR_OBJECT(tRdPicture, tFakeBitmap)
public:
    QByteArray bytes;
    bool IsEmpty() const override { return bytes.isEmpty(); }
    QByteArray SaveToBytes() const override { return bytes; }
    // Accepts only bytes that start with "PIC"; other bytes return false and the old bytes stay,
    // which the picture tests count as one failure.
    bool LoadFromBytes(const QByteArray& b) override
    {
        if (!b.startsWith("PIC"))
            return false;
        bytes = b;
        return true;
    }
};

// after is the last property, so a test can see that reading went on past every container.
class tRdBox : public TPersistent {
    ZR_OBJECT(tRdBox, TPersistent)
public:
    tRdFont Font;
    tRdCollection Coll;
    tRdList List;
    tRdDictionary Dict;
    tRdPicture Picture;
    QString after;
};

ZR_REGISTER(tRdFont, "tests.xreader")
{
    c.prop("Size", &tRdFont::Size);
    c.prop("Family", &tRdFont::Family);
}
// No published properties: the content of the containers and the picture is reached through the
// IObjectContainer and IPictureData members above.
ZR_REGISTER(tRdCollection, "tests.xreader")
{}
ZR_REGISTER(tRdList, "tests.xreader")
{}
ZR_REGISTER(tRdDictionary, "tests.xreader")
{}
ZR_REGISTER(tRdPicture, "tests.xreader")
{}
ZR_REGISTER(tRdBox, "tests.xreader")
{
    c.prop("Font", &tRdBox::Font);
    c.prop("Coll", &tRdBox::Coll);
    c.prop("List", &tRdBox::List);
    c.prop("Dict", &tRdBox::Dict);
    c.prop("Picture", &tRdBox::Picture);
    c.prop("after", &tRdBox::after);
}

// ---- helpers ------------------------------------------------------------------------------

namespace {

struct Load {
    // log holds every check-log line the load produced.
    QStringList log;
    QString error; // the exception's message when the load raised
};

// A load through the entry point, with the check log on; no class-type member unless asked.
Load load(TObject* obj, const QString& json, int mode = 0, const QStringList& props = {},
          const QString& classType = QString())
{
    // The text goes in as UTF-8 through a read-only QBuffer, just as the stream of a file would.
    QByteArray bytes = json.toUtf8();
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    // A fresh XPersistence per call, so settings never carry over between rows.
    XPersistence p;
    // With an empty classType no class-type member is looked for; a non-empty one must come first
    // in the object, as ClassTypeMember shows.
    p.settings.ClassTypeVariable = classType;
    Load r;
    try {
        r.log = p.ZQLoadSettingsFromStream(obj, mode, props, true, false, false, false, buf);
    } catch (const std::exception& e) {
        r.error = QString::fromUtf8(e.what());
    }
    return r;
}

QByteArray save(TObject* obj, const QString& classType = QString(), int mode = 0, const QStringList& props = {})
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    XPersistence p;
    // With an empty classType no class-type member is written.
    p.settings.ClassTypeVariable = classType;
    p.ZQSaveSettingsToStream(obj, mode, props, false, false, false, false, buf);
    return out;
}

// Keeps the lines a failed read writes, e.g. "SET FAIL port<tkInteger> (...)" for a conversion and
// "FAIL Lines (...)" for a property whose value has the wrong shape.
QStringList failures(const QStringList& log)
{
    QStringList r;
    for (const QString& l : log)
        if (l.startsWith(QLatin1String("FAIL ")) || l.startsWith(QLatin1String("SET FAIL ")))
            r << l;
    return r;
}

// Reads a property through reflection as text, so one table can check any type; a name the class
// does not publish gives "<no property>".
QString value(TObject* o, const char* prop)
{
    const PropInfo* p = o->classInfo().property(QString::fromLatin1(prop));
    return p ? p->get(o).toString() : QStringLiteral("<no property>");
}

QStringList names(const QList<tRdItem*>& items)
{
    QStringList r;
    for (tRdItem* i : items)
        r << i->Name;
    return r;
}

} // namespace

// ---- conversions --------------------------------------------------------------------------

TEST(XReader, ConversionTable)
{
    struct Row {
        const char* name;
        const char* member; // name and value as JSON, e.g. "port":"7"
        const char* prop;
        const char* expected; // the property's text afterwards
        bool fails; // a SET FAIL / FAIL line for the property
    };
    // 2.0 and 1e5 are accepted as integers because they have no fraction, while 2.5 is refused;
    // 2147483648 is 2^31, one past the largest int. A set is read from its bit mask: 5 is binary
    // 101, i.e. toLow and toHigh. "#FF0000" becomes 0xFFFF0000, shown as 4294901760, and a
    // character takes only the first letter of its text. A failing row leaves the default value,
    // e.g. port 4998.
    const std::vector<Row> rows = {
        {"integer from an integer", R"("port":7)", "port", "7", false},
        {"integer from a numeric text", R"("port":"7")", "port", "7", false},
        {"integer from 2.0", R"("port":2.0)", "port", "2", false},
        {"integer from 1e5", R"("port":1e5)", "port", "100000", false},
        {"integer from 2.5 fails", R"("port":2.5)", "port", "4998", true},
        {"integer from a text fails", R"("port":"abc")", "port", "4998", true},
        {"integer beyond 32 bits fails", R"("port":2147483648)", "port", "4998", true},
        {"integer from true fails", R"("port":true)", "port", "4998", true},
        {"integer from an object fails", R"("port":{"a":[1,{"b":2}]})", "port", "4998", true},
        {"integer from an array fails", R"("port":[1,2])", "port", "4998", true},
        {"null changes nothing", R"("port":null)", "port", "4998", false},
        {"name in another case", R"("PORT":9)", "port", "9", false},
        {"text from a number", R"("host":5)", "host", "5", false},
        {"text from a float keeps its spelling", R"("host":1.50)", "host", "1.50", false},
        {"text from true fails", R"("host":true)", "host", "127.0.0.1", true},
        {"text with escapes", R"("host":"a\u0022b\\c\u00E9")", "host", "a\"b\\c\u00e9", false},
        {"float", R"("Gain":2.5)", "Gain", "2.5", false},
        {"float from a numeric text", R"("Gain":"2.5")", "Gain", "2.5", false},
        {"float from an integer", R"("Gain":3)", "Gain", "3", false},
        {"float NAN", R"("Gain":NAN)", "Gain", "nan", false},
        {"float INF", R"("Gain":INF)", "Gain", "inf", false},
        {"float -INF", R"("Gain":-INF)", "Gain", "-inf", false},
        {"float from a text fails", R"("Gain":"2,5")", "Gain", "0", true},
        {"date-time as float", R"("When":45000.75)", "When", "45000.75", false},
        {"64-bit integer", R"("Big":9223372036854775807)", "Big", "9223372036854775807", false},
        {"64-bit integer from text", R"("Big":"-42")", "Big", "-42", false},
        {"64-bit integer beyond its range fails", R"("Big":9223372036854775808)", "Big", "0", true},
        {"unsigned above 2^31", R"("Mask":4000000000)", "Mask", "4000000000", false},
        {"unsigned below zero fails", R"("Mask":-1)", "Mask", "0", true},
        {"boolean", R"("EnablePolling":true)", "EnablePolling", "True", false},
        {"boolean from a text fails", R"("EnablePolling":"true")", "EnablePolling", "False", true},
        {"boolean from 1 fails", R"("EnablePolling":1)", "EnablePolling", "False", true},
        {"enumeration", R"("Tone":2)", "Tone", "toHigh", false},
        {"enumeration out of range fails", R"("Tone":3)", "Tone", "toLow", true},
        {"enumeration below zero fails", R"("Tone":-1)", "Tone", "toLow", true},
        {"set", R"("Tones":5)", "Tones", "[toLow,toHigh]", false},
        {"set with an unknown bit fails", R"("Tones":8)", "Tones", "[]", true},
        {"colour", R"("Colour":"#FF0000")", "Colour", "4294901760", false},
        {"colour gcNull", R"("Colour":"gcNull")", "Colour", "0", false},
        {"character", R"("Letter":"xy")", "Letter", "x", false},
        {"read-only property read and dropped", R"("AOG":"x")", "AOG", "1234", false},
        {"read-only property with an object dropped", R"("AOG":{"a":1})", "AOG", "1234", false},
        {"record must be null", R"("Spot":{"x":1})", "Spot", "", true},
        {"record null", R"("Spot":null)", "Spot", "", false},
        {"event by name is off for documents", R"("OnChange":"Changed")", "Changed", "<no property>", false},
        {"member without a property", R"("nothing":{"a":[1,{"b":[]}],"c":null})", "host", "127.0.0.1", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tRdSettings o;
        // Each row's member is followed by "Level", which tRdSettings does not publish, and by
        // "Names". Finding "after" in Names proves the reader got past both, whatever the row's
        // member did.
        const Load r =
            load(&o, QStringLiteral(R"({%1,"Level":1,"Names":["after"]})").arg(QString::fromUtf8(row.member)));
        EXPECT_EQ(r.error, QString());
        EXPECT_EQ(value(&o, row.prop), QString::fromUtf8(row.expected));
        // A failing row must leave exactly one failure line, not one for each nested value.
        EXPECT_EQ(failures(r.log).size(), row.fails ? 1 : 0) << failures(r.log).join(u'\n').toStdString();
        EXPECT_EQ(o.Names.items, QStringList {QStringLiteral("after")}) << "the next member was not read";
    }
}

// A conversion that fails is logged as SET FAIL with the property's type kind and the place it
// failed. A value of the wrong shape is logged as FAIL with the parser state. Neither stops the
// load, so host is still read.
TEST(XReader, CheckLogLinesOfFailures)
{
    tRdSettings o;
    o.Optional = nullptr;
    const Load r = load(&o, QStringLiteral(R"({"port":"abc","Lines":{"a":1},"host":"h"})"));
    EXPECT_EQ(r.error, QString());
    EXPECT_EQ(
        failures(r.log),
        (QStringList {"SET FAIL port<tkInteger> ('abc' is not a valid floating point value)  xreader.readpropinfovalue",
                      "FAIL Lines (Invalid Json parser state. Expected state: 3 )  xreader.readproperty"}));
    EXPECT_EQ(o.host, QStringLiteral("h"));
    // The log also records the mode the load ran in.
    EXPECT_TRUE(r.log.contains(QStringLiteral("MODE 0 (default)")));
}

// The check log is made member by member: a long document keeps its first lines and one that
// says the log ends there, whatever its members are (a 12 MB answer of one repeated member made
// millions of lines before, 540 bytes a member).
TEST(XReader, TheCheckLogOfALongDocumentIsBounded)
{
    struct Row {
        const char* name;
        int mode;
        QString member;
        int repeats;
        bool full;
    };
    // 5000 copies of a member pass the limit in both modes. In mode 1 the path of each copy is
    // checked and logged, and in mode 0 each "abc" fails and is logged. Three copies stay far
    // below the limit.
    const std::vector<Row> rows = {
        {"a known member over and over, each path checked", 1, R"("host":"h",)", 5000, true},
        {"a member that fails over and over", 0, R"("port":"abc",)", 5000, true},
        {"a short document", 1, R"("host":"h",)", 3, false},
    };
    const QString note =
        QStringLiteral("(the check log ends here: it keeps %1 lines)").arg(XPropertySelection::kMaxLogLines);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tRdSettings o;
        // The repeated member ends with a comma, so the document closes with one more host member
        // whose value "last" proves the end was read.
        const Load r =
            load(&o, u'{' + row.member.repeated(row.repeats) + QStringLiteral(R"("host":"last"})"), row.mode);
        EXPECT_EQ(r.error, QString());
        EXPECT_EQ(o.host, QStringLiteral("last")) << "every member is still read";
        if (row.full) {
            // The log stops at kMaxLogLines lines plus the closing note.
            EXPECT_EQ(r.log.size(), XPropertySelection::kMaxLogLines + 1);
            EXPECT_EQ(r.log.last(), note);
        } else {
            EXPECT_LT(r.log.size(), 100);
            EXPECT_FALSE(r.log.contains(note));
        }
    }
}

// ---- failures inside values and outside them ----------------------------------------------

TEST(XReader, FailuresInsideValuesAreSkipped)
{
    struct Row {
        const char* name;
        const char* json;
        const char* classType;
        std::function<void(tRdSettings&)> check;
        int failures;
    };
    // A failure inside a nested object costs only that member, so Title is still read. With a
    // class-type member required, a nested object without one fails as a whole. For Items, Lines
    // and Numbers one bad element leaves the list as it was. Null for an existing nested object
    // fails, and so does an object for a null object property. A text for a null object property
    // is passed over without a failure.
    const std::vector<Row> rows = {
        {"bad member inside a nested object", R"({"Sub":{"Level":"bad","Title":"t"},"host":"h"})", "",
         [](tRdSettings& o) {
             EXPECT_EQ(o.Sub.Title, QStringLiteral("t"));
             EXPECT_EQ(o.Sub.Level, 0);
         },
         1},
        {"nested object without its class-type member",
         R"({"$type":"tRdSettings","Sub":{"Level":3,"Title":"t"},"host":"h"})", "$type",
         [](tRdSettings& o) { EXPECT_EQ(o.Sub.Level, 0); }, 1},
        {"list element of a class that does not descend from the element class",
         R"({"$type":"x","Items":[{"$type":"tRdItem","Name":"a"},{"Name":"b"}],"host":"h"})", "$type",
         [](tRdSettings& o) { EXPECT_EQ(names(o.Items.items), QStringList {"old"}) << "the list is kept whole"; }, 1},
        {"array of strings holding an object", R"({"Lines":["a",{"x":[1]},"c"],"host":"h"})", "",
         [](tRdSettings& o) { EXPECT_EQ(o.Lines.list, QStringList {"old"}); }, 1},
        {"integer list holding a fraction", R"({"Numbers":[1,2.5,3],"host":"h"})", "",
         [](tRdSettings& o) { EXPECT_EQ(o.Numbers.items, QList<int> {9}); }, 1},
        {"list given as an object", R"({"Items":{"Name":"x"},"host":"h"})", "",
         [](tRdSettings& o) { EXPECT_EQ(names(o.Items.items), QStringList {"old"}); }, 1},
        {"object given where a nested object is due", R"({"Sub":[1,2],"host":"h"})", "",
         [](tRdSettings& o) { EXPECT_EQ(o.Sub.Title, QStringLiteral("old")); }, 1},
        {"null for a nested object that exists", R"({"Sub":null,"host":"h"})", "",
         [](tRdSettings& o) { EXPECT_EQ(o.Sub.Title, QStringLiteral("old")); }, 1},
        {"reference text for an empty object property", R"({"Optional":"someName","host":"h"})", "",
         [](tRdSettings& o) { EXPECT_EQ(o.Optional, nullptr); }, 0},
        {"object for an empty object property", R"({"Optional":{"Title":"x"},"host":"h"})", "",
         [](tRdSettings& o) { EXPECT_EQ(o.Optional, nullptr); }, 1},
        {"string with a bad escape", R"({"Names":["a\q"],"host":"h"})", "",
         [](tRdSettings& o) { EXPECT_TRUE(o.Names.items.isEmpty()); }, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tRdSettings o;
        // The pre-filled "old" values show whether a failed value left its target untouched;
        // o.Items owns the element after Add.
        auto* old = newBareObject<tRdItem>();
        old->Name = QStringLiteral("old");
        o.Items.Add(old);
        o.Lines.list = QStringList {"old"};
        o.Numbers.items = {9};
        o.Sub.Title = QStringLiteral("old");
        const Load r = load(&o, QString::fromUtf8(row.json), 0, {}, QString::fromUtf8(row.classType));
        EXPECT_EQ(r.error, QString());
        EXPECT_EQ(failures(r.log).size(), row.failures) << failures(r.log).join(u'\n').toStdString();
        EXPECT_EQ(o.host, QStringLiteral("h")) << "the next member was not read";
        row.check(o);
    }
}

// A document that is not valid JSON raises instead of logging, with a fixed text per fault. Values
// read before the fault remain (port 7), and those after it are never set (Gain stays 0). A fault
// inside a member that is being skipped, or one that would fail anyway, still raises.
TEST(XReader, MalformedDocumentsRaiseAndAreLogged)
{
    struct Row {
        const char* name;
        std::string json;
        const char* message;
        int port; // read before the fault: kept
    };
    // The "too deep" row opens 300 arrays inside Sub, more nesting than the parser allows.
    const std::vector<Row> rows = {
        {"broken keyword in a value", R"({"port":7,"host":tru,"Gain":2})", "Value expected but invalid character found",
         7},
        {"broken keyword inside a skipped member", R"({"port":7,"nothing":[1,tru],"Gain":2})",
         "Value expected but invalid character found", 7},
        {"malformed inside a value that fails anyway", R"({"port":7,"Tone":{"a":1 "b":2},"Gain":2})",
         "Unterminated object", 7},
        {"missing comma between members", R"({"port":7 "Gain":2})", "Unterminated object", 7},
        {"document ends inside a number", R"({"port":7,"Gain":2)", "End of JSON input reached.", 7},
        {"document ends inside a text", R"({"port":7,"host":"abc)", "Unterminated object", 7},
        {"text after the root", R"({"port":7} {"Gain":2})", "Multiple root values not allowed", 7},
        {"root is an array", R"([1])", "Invalid Json parser state. Expected state: 1 ", 4998},
        {"root is a number", R"(5)", "Object or array expected as top-level value", 4998},
        {"empty text", "", "Object or array expected as top-level value", 4998},
        {"too deep", "{\"Sub\":" + std::string(300, '[') + "", "Maximum level of nested structured reached.", 4998},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // provider collects the errors the load logs, so the last one can be checked for the
        // exception text prefixed with "ZQLoadSettingsFromStream: ".
        InstalledLog provider;
        tRdSettings o;
        const Load r = load(&o, QString::fromStdString(row.json));
        EXPECT_EQ(r.error, QString::fromUtf8(row.message));
        EXPECT_EQ(o.port, row.port);
        EXPECT_EQ(o.Gain, 0.0);
        const QStringList errors = provider.errors(QStringLiteral(": "));
        ASSERT_FALSE(errors.isEmpty());
        EXPECT_TRUE(
            errors.last().startsWith(QStringLiteral("ZQLoadSettingsFromStream: ") + QString::fromUtf8(row.message)))
            << errors.last().toStdString();
    }
}

// With a class-type variable set, the root object must begin with that member. A missing member,
// or one that is present but not first, raises the "property not found" message, even for an empty
// object. Its value is not checked against the object being filled.
TEST(XReader, ClassTypeMember)
{
    tRdSettings o;
    EXPECT_EQ(load(&o, QStringLiteral(R"({"port":1})"), 0, {}, QStringLiteral("$type")).error,
              QStringLiteral("\"$type\" property not found in Object descriptor."));
    EXPECT_EQ(load(&o, QStringLiteral(R"({"port":1,"$type":"tRdSettings"})"), 0, {}, QStringLiteral("$type")).error,
              QStringLiteral("\"$type\" property not found in Object descriptor."));
    EXPECT_EQ(load(&o, QStringLiteral(R"({})"), 0, {}, QStringLiteral("kind")).error,
              QStringLiteral("\"kind\" property not found in Object descriptor."));
    // The value names a class but is not used to fill an existing object.
    const Load r = load(&o, QStringLiteral(R"({"$type":"anything","port":2})"), 0, {}, QStringLiteral("$type"));
    EXPECT_EQ(r.error, QString());
    EXPECT_EQ(o.port, 2);
}

// ---- creation by class name ---------------------------------------------------------------

TEST(XReader, CreateObject)
{
    // CreateObject looks a class up by plain or unit-qualified name. It raises EXReaderError for
    // an unknown class, for a class that is not TPersistent, and, when a base is given, for a
    // class not descending from it. Otherwise the caller owns the returned object.
    struct Row {
        const char* name;
        const char* className;
        const ClassInfo* base;
        const char* error;
    };
    const std::vector<Row> rows = {
        {"unknown class", "tNoSuchThing", nullptr, "Type \"tNoSuchThing\" not found"},
        {"not a descendant", "tRdStranger", &tRdItem::staticClass(),
         "Type \"tRdStranger\" does not inherit from tRdItem"},
        {"not persistent", "tRdPlain", nullptr, "Type \"tRdPlain\" not supported"},
        {"descendant", "tRdItemPlus", &tRdItem::staticClass(), ""},
        {"qualified name", "tests.xreader.tRdItem", &TPersistent::staticClass(), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            std::unique_ptr<TObject> o(XPersistence::CreateObject(QString::fromLatin1(row.className), row.base));
            ASSERT_NE(o, nullptr);
            // Reaching this line means no exception was raised, so only rows with an empty error
            // may get here.
            EXPECT_STREQ(row.error, "");
            // A persistent class gets its bare construction only.
            auto* item = dynamic_cast<tRdItem*>(o.get());
            ASSERT_NE(item, nullptr);
            EXPECT_FALSE(item->fullyCreated);
        } catch (const EXReaderError& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(row.error));
        }
    }
}

TEST(XReader, ClassNamedByTheDocument)
{
    const QString json = QStringLiteral(R"({"$type":"tRdItemPlus","Name":"n","Extra":"e"})");
    {
        // Off (the default): the declared class is made, whatever the document names.
        XReader r(json);
        // Read with a class description builds the object itself, and the caller owns what it
        // returns.
        std::unique_ptr<TObject> o(r.Read(tRdItem::staticClass()));
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->ClassName(), QStringLiteral("tRdItem"));
        EXPECT_EQ(static_cast<tRdItem*>(o.get())->Name, QStringLiteral("n"));
    }
    {
        XReader r(json);
        // With CreateFromClassType on, the class named by the first member is made, here
        // tRdItemPlus, so Extra is read too.
        r.CreateFromClassType = true;
        std::unique_ptr<TObject> o(r.Read(tRdItem::staticClass()));
        auto* plus = dynamic_cast<tRdItemPlus*>(o.get());
        ASSERT_NE(plus, nullptr);
        EXPECT_EQ(plus->Extra, QStringLiteral("e"));
    }
    {
        // Even when on, the named class must descend from the declared one.
        XReader r(QStringLiteral(R"({"$type":"tRdStranger","Name":"n"})"));
        r.CreateFromClassType = true;
        try {
            delete r.Read(tRdItem::staticClass());
            FAIL() << "no exception";
        } catch (const EXReaderError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Type \"tRdStranger\" does not inherit from tRdItem"));
        }
    }
    {
        // The text "x" for Count is only a logged conversion failure; the malformed Extra value is
        // what raises.
        XReader r(QStringLiteral(R"({"$type":"tRdItemPlus","Name":"n","Count":"x","Extra":[}])"));
        EXPECT_THROW(delete r.Read(tRdItem::staticClass()), EXJSONError); // the new object is freed
    }
}

// ---- events -------------------------------------------------------------------------------

TEST(XReader, EventsByNameWhenSwitchedOn)
{
    // root is shared by all rows, so its changed count reaches 1 only through the one row that
    // calls the bound event.
    tRdSettings root;
    struct Row {
        const char* name;
        const char* json;
        TObject* rootObject;
        bool assigned;
        bool fails;
    };
    // Method names are found without regard to case, so "changed" binds Changed, and an unknown
    // name clears the event without a failure. Without a RootObject the name cannot be looked up,
    // so the read fails and the event keeps its earlier binding.
    const std::vector<Row> rows = {
        {"published method", R"({"OnChange":"changed"})", &root, true, false},
        {"unknown method unassigns", R"({"OnChange":"Missing"})", &root, false, false},
        {"no root object fails", R"({"OnChange":"Changed"})", nullptr, true, true},
        {"null changes nothing", R"({"OnChange":null})", &root, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tRdSettings o;
        // Bound to Other beforehand, so a row can tell a kept binding from a new or cleared one.
        o.OnChange = TNotifyEvent(&root, &tRdSettings::Other);
        XReader r(QString::fromUtf8(row.json));
        // No class-type member is required of these documents.
        r.ClassTypeVariable.clear();
        // Event texts are read only with this switch on; the conversion table shows it off for
        // loads through XPersistence.
        r.ReadEventsByName = true;
        r.RootObject = row.rootObject;
        QStringList log;
        // Turning elog on and collecting the lines through onlog gives the same check log that
        // load() returns.
        r.selection().elog = true;
        r.selection().onlog = [&log](const QString& l) { log << l; };
        r.Read(&o);
        EXPECT_EQ(o.OnChange.assigned(), row.assigned);
        EXPECT_EQ(failures(log).size(), row.fails ? 1 : 0);
        if (row.assigned && !row.fails && QByteArray(row.json).contains("changed")) {
            o.OnChange(nullptr);
            EXPECT_EQ(root.changed, 1);
        }
    }
}

// ---- containers ---------------------------------------------------------------------------

TEST(XReader, ContainersFromArrays)
{
    // Null entries are skipped in every kind of list here, numeric texts become numbers, and list
    // elements are made by bare construction.
    tRdSettings o;
    o.Lines.list = QStringList {"old"};
    const Load r = load(&o, QStringLiteral(R"({
        "Lines":["a",null,"b"],
        "Names":["x",null,"y"],
        "Numbers":[1,"2",3.0,null],
        "Levels":[0.5,1,"2.5"],
        "Items":[{"Name":"one","Count":1},null,{"Name":"two","Count":"2"}]
    })"));
    EXPECT_EQ(r.error, QString());
    EXPECT_TRUE(failures(r.log).isEmpty()) << failures(r.log).join(u'\n').toStdString();
    EXPECT_EQ(o.Lines.list, (QStringList {"a", "b"}));
    EXPECT_EQ(o.Names.items, (QStringList {"x", "y"}));
    EXPECT_EQ(o.Numbers.items, (QList<int> {1, 2, 3}));
    EXPECT_EQ(o.Levels.items, (QList<double> {0.5, 1, 2.5}));
    ASSERT_EQ(o.Items.Count(), 2);
    EXPECT_EQ(names(o.Items.items), (QStringList {"one", "two"}));
    EXPECT_EQ(o.Items[1]->Count, 2);
    EXPECT_FALSE(o.Items[0]->fullyCreated);

    tRdBox box;
    const Load b = load(&box, QStringLiteral(R"({
        "Coll":[{"Name":"c1"},null,{"Name":"c2"}],
        "List":[{"Name":"l1"}],
        "Dict":[{"k\u00221":{"Name":"d1"}},null,{"k2":null},{"k3":{"Name":"d3"}}],
        "Picture":"50494331",
        "Font":{"Size":12,"IsFMX":false,"Family":"Sans"},
        "after":"yes"
    })"));
    EXPECT_EQ(b.error, QString());
    EXPECT_TRUE(failures(b.log).isEmpty()) << failures(b.log).join(u'\n').toStdString();
    EXPECT_EQ(names(box.Coll.items), (QStringList {"c1", "c2"}));
    EXPECT_EQ(names(box.List.items), (QStringList {"l1"}));
    EXPECT_EQ(names(box.Dict.items), (QStringList {"d1", "d3"}));
    EXPECT_EQ(box.Dict.keys, (QStringList {"k\"1", "k3"}));
    EXPECT_EQ(box.Picture.bytes, QByteArray("PIC1"));
    EXPECT_DOUBLE_EQ(box.Font.Size, 16.0);
    EXPECT_EQ(box.Font.Family, QStringLiteral("Sans"));
    EXPECT_EQ(box.after, QStringLiteral("yes"));
}

// A font size is converted only when "IsFMX":false directly follows Size: 12 × 4 / 3 = 16. Any
// other member between them, or IsFMX before Size, leaves the size as read, and a failed Size
// leaves 9.
TEST(XReader, FontSizeAndIsFMX)
{
    struct Row {
        const char* json;
        double size;
    };
    const std::vector<Row> rows = {
        {R"({"Font":{"Size":12,"IsFMX":false}})", 16},
        {R"({"Font":{"Size":12,"IsFMX":true}})", 12},
        {R"({"Font":{"Size":12}})", 12},
        {R"({"Font":{"IsFMX":false,"Size":12}})", 12}, // not directly after Size: skipped
        {R"({"Font":{"Size":12,"Family":"x","IsFMX":false}})", 12},
        {R"({"Font":{"Size":"big","IsFMX":false}})", 9}, // Size failed: nothing to convert
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        tRdBox box;
        EXPECT_EQ(load(&box, QString::fromUtf8(row.json)).error, QString());
        EXPECT_DOUBLE_EQ(box.Font.Size, row.size);
    }
}

// An empty text or null leaves the picture as it was, without a failure. A hex text of odd length,
// a non-hex digit, or bytes the picture refuses each leave one failure and the old bytes.
TEST(XReader, PicturesAndTheirFaults)
{
    struct Row {
        const char* json;
        QByteArray bytes;
        int failures;
    };
    const std::vector<Row> rows = {
        {R"({"Picture":"50494332"})", "PIC2", 0}, {R"({"Picture":""})", "PIC0", 0},
        {R"({"Picture":null})", "PIC0", 0},       {R"({"Picture":"5049433"})", "PIC0", 1}, // odd length
        {R"({"Picture":"zz494332"})", "PIC0", 1}, // not hexadecimal
        {R"({"Picture":"41424344"})", "PIC0", 1}, // the picture refuses the bytes
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        tRdBox box;
        box.Picture.bytes = "PIC0";
        const Load r = load(&box, QString::fromUtf8(row.json));
        EXPECT_EQ(r.error, QString());
        EXPECT_EQ(box.Picture.bytes, row.bytes);
        EXPECT_EQ(failures(r.log).size(), row.failures);
    }
}

// ---- paths, modes and filters -------------------------------------------------------------

TEST(XReader, PathsOfListElements)
{
    // The hook sees each property as the reader reaches it, with fFullName holding the parent's
    // path. List elements are numbered from 1, counting only non-null entries, so the element
    // after the null is Item2. The list itself appears as root.Items before its elements.
    tRdSettings o;
    QStringList paths;
    XReader r(QStringLiteral(R"({"Items":[{"Name":"a","Count":1},null,{"Name":"b"}],"Sub":{"Title":"t"},"port":3})"));
    r.ClassTypeVariable.clear();
    r.OnCustomReadProperty = [&paths](TObject*, const QString& name, TypeKind, XJSONReader& reader, bool&) {
        paths << reader.fFullName + u'.' + name;
    };
    r.Read(&o);
    EXPECT_EQ(paths,
              (QStringList {"root.Items", "root.Items.Item1.Name", "root.Items.Item1.Count", "root.Items.Item2.Name",
                            "root.Sub", "root.Sub.Title", "root.port"}));
    EXPECT_EQ(names(o.Items.items), (QStringList {"a", "b"}));
    EXPECT_EQ(o.port, 3);
}

// Setting canRead to false tells the reader not to read Sub itself. Whether the hook read all,
// none or part of the value, the reader goes on to port, and Sub's Title stays empty.
TEST(XReader, CustomReadHook)
{
    struct Row {
        const char* name;
        std::function<void(XJSONReader&)> read; // what the hook reads of Sub's value
    };
    const std::vector<Row> rows = {
        {"reads the whole value", [](XJSONReader& r) { r.SkipValue(); }},
        {"reads nothing", [](XJSONReader&) {}},
        {"reads part of it",
         [](XJSONReader& r) {
             r.ReadBeginObject();
             r.ReadName();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tRdSettings o;
        XReader r(QStringLiteral(R"({"Sub":{"Title":"t","Level":[1,{"x":2}]},"port":3})"));
        r.ClassTypeVariable.clear();
        r.OnCustomReadProperty = [&row](TObject*, const QString& name, TypeKind, XJSONReader& reader, bool& canRead) {
            if (name == QLatin1String("Sub")) {
                row.read(reader);
                canRead = false;
            }
        };
        r.Read(&o);
        EXPECT_EQ(o.Sub.Title, QString());
        EXPECT_EQ(o.port, 3);
    }
}

// Mode 0 reads everything. Mode 1 skips the listed paths, compared without regard to case, and
// names a member inside list elements without the Item marker. Mode 2 reads only the listed paths,
// and its rows list a nested object or list alongside the members wanted inside it. A trailing "*"
// takes every path beginning with the text before it. A list that is read is replaced whole, so
// "old" goes; one that is not read keeps it.
TEST(XReader, ModesAndPathLists)
{
    const QString json = QStringLiteral(
        R"({"host":"h","port":1,"Sub":{"Title":"t","Level":2},"Items":[{"Name":"a","Count":1},{"Name":"b","Count":2}]})");
    struct Row {
        const char* name;
        int mode;
        QStringList props;
        QString host;
        int port;
        QString title;
        int level;
        QStringList items; // Name:Count of each element, or "old"
    };
    const std::vector<Row> rows = {
        {"mode 0 reads everything", 0, {}, "h", 1, "t", 2, {"a:1", "b:2"}},
        {"mode 1 leaves out a path", 1, {"root.port"}, "h", 0, "t", 2, {"a:1", "b:2"}},
        {"mode 1 without regard to case", 1, {"ROOT.PORT", "root.sub.level"}, "h", 0, "t", 0, {"a:1", "b:2"}},
        {"mode 1 inside list elements", 1, {"root.Items.Count"}, "h", 1, "t", 2, {"a:0", "b:0"}},
        {"mode 2 reads only listed paths", 2, {"root.host"}, "h", 0, "", 0, {"old"}},
        {"mode 2 needs the objects on the way", 2, {"root.Sub", "root.Sub.Level"}, "", 0, "", 2, {"old"}},
        {"mode 2 prefix entry", 2, {"root.Sub*"}, "", 0, "t", 2, {"old"}},
        {"mode 2 list element members", 2, {"root.Items", "root.Items.Name"}, "", 0, "", 0, {"a:0", "b:0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tRdSettings o;
        // host and port are cleared, so a member that was not read shows as empty or 0.
        o.host.clear();
        o.port = 0;
        auto* old = newBareObject<tRdItem>();
        old->Name = QStringLiteral("old");
        o.Items.Add(old);
        const Load r = load(&o, json, row.mode, row.props);
        EXPECT_EQ(r.error, QString());
        EXPECT_EQ(o.host, row.host);
        EXPECT_EQ(o.port, row.port);
        EXPECT_EQ(o.Sub.Title, row.title);
        EXPECT_EQ(o.Sub.Level, row.level);
        QStringList items;
        for (tRdItem* i : o.Items.items)
            items << (i->Name == QLatin1String("old") ? i->Name : QStringLiteral("%1:%2").arg(i->Name).arg(i->Count));
        EXPECT_EQ(items, row.items);
    }
}

TEST(XReader, ReaderSideCheckLog)
{
    tRdSettings o;
    // In mode 1 the check log shows, for each element member, its full path, the reader's path to
    // the parent, the property name and the path with the Item marker chopped. The chopped path is
    // what the exclusion list is compared with, and the excluded port keeps 4998.
    const Load r = load(&o, QStringLiteral(R"({"Items":[{"Name":"a"}],"port":5})"), 1, {"root.port"});
    const QStringList expected = {
        "PROPP: root.Items.Item1.Name",
        "",
        "Full Name: \"root.Items.Item1.Name\"",
        "   Reader ffullname: root.Items.Item1",
        "   pname: Name",
        "   **CHOPPEDLSIT: root.Items.Name",
    };
    // The block is found by its first line and compared with the lines that follow it.
    const qsizetype at = r.log.indexOf(expected.first());
    ASSERT_GE(at, 0) << r.log.join(u'\n').toStdString();
    EXPECT_EQ(r.log.mid(at, expected.size()), expected);
    EXPECT_TRUE(r.log.contains(QStringLiteral("   '{EXCLUDED}: ISin ExProps root.port',")));
    EXPECT_EQ(o.port, 4998);
}

TEST(XReader, ExcludedPropertiesInModeZero)
{
    tRdSettings o;
    XReader r(QStringLiteral(R"({"host":"h","port":1})"));
    XPersistenceSettings s;
    s.ClassTypeVariable.clear();
    s.FExcludeProperties = {"PORT"};
    // applySettings copies the settings into the reader. In mode 0 the excluded names are compared
    // with property names without regard to case, so "PORT" skips port.
    r.applySettings(s);
    r.Read(&o);
    EXPECT_EQ(o.host, QStringLiteral("h"));
    EXPECT_EQ(o.port, 4998);
}

// ---- round trips through the writer -------------------------------------------------------

namespace {
// fill chooses values that are hard to write and read back. host holds quotes, a backslash, a
// slash, control characters and a character outside the 16-bit range. Big sits near the 64-bit
// minimum, Mask above 2^31 and Numbers at int's maximum. There are also tiny and huge floats, an
// empty line, and items made by full construction. The seed makes each call's values differ.
void fill(tRdSettings& o, int seed)
{
    o.host = QString::fromUtf16(u"h\u00e9\"\\/\r\n\t\U0001F600 ") + QString::number(seed);
    o.port = 4000 + seed;
    o.EnablePolling = seed % 2 == 0;
    o.Big = -9223372036854775807LL + seed;
    o.Gain = seed * 0.25 - 1e-7;
    o.Mask = 4000000000u + unsigned(seed);
    o.Letter = QChar(u'\u00e9');
    o.Tone = TTone::toMid;
    o.Tones = {TTone::toLow, TTone::toHigh};
    // seed % 200 stays below 256, so only the blue byte changes.
    o.Colour = 0xFF00FF00u + quint32(seed % 200);
    o.When = 45000.75;
    o.Sub.Title = QStringLiteral("sub %1").arg(seed);
    o.Sub.Level = seed;
    o.Lines.list = {QStringLiteral("l1"), QString(), QStringLiteral("l\u00e9")};
    for (int i = 0; i < 3; ++i) {
        auto* it = newObject<tRdItem>();
        it->Name = QStringLiteral("item %1.%2").arg(seed).arg(i);
        it->Count = i;
        o.Items.Add(it);
    }
    o.Names.items = {QStringLiteral("n1"), QStringLiteral("n\u4e2d")};
    o.Numbers.items = {-1, 0, 2147483647};
    o.Levels.items = {0.5, 1e-5, 1e15, 0.333333333333333};
}

// Everything compared after a round trip, joined with "|". Doubles use 17 significant digits so a
// change in the last bit shows.
QString state(tRdSettings& o)
{
    QStringList s;
    for (const char* p :
         {"host", "port", "EnablePolling", "Big", "Gain", "Mask", "Letter", "Tone", "Tones", "Colour", "When"})
        s << value(&o, p);
    s << o.Sub.Title << QString::number(o.Sub.Level) << o.Lines.list << names(o.Items.items) << o.Names.items;
    for (tRdItem* i : o.Items.items)
        s << QString::number(i->Count);
    for (int n : o.Numbers.items)
        s << QString::number(n);
    for (double d : o.Levels.items)
        s << QString::number(d, 'g', 17);
    return s.join(u'|');
}

// Checks the writer's text with Qt's own parser, apart from the reader under test.
bool strictJson(const QByteArray& json)
{
    QJsonParseError err {};
    QJsonDocument::fromJson(json, &err);
    return err.error == QJsonParseError::NoError;
}
} // namespace

// The loaded object must match the saved one, and saving it again must give the same bytes, both
// with and without a class-type member.
TEST(XReader, RoundTripThroughTheWriter)
{
    for (const char* classType : {"", "$type"}) {
        SCOPED_TRACE(classType);
        tRdSettings a;
        fill(a, 7);
        const QByteArray json = save(&a, QString::fromLatin1(classType));
        EXPECT_TRUE(strictJson(json)) << json.toStdString();
        tRdSettings b;
        const Load r = load(&b, QString::fromUtf8(json), 0, {}, QString::fromLatin1(classType));
        EXPECT_EQ(r.error, QString());
        EXPECT_TRUE(failures(r.log).isEmpty()) << failures(r.log).join(u'\n').toStdString();
        EXPECT_EQ(state(b), state(a));
        EXPECT_EQ(save(&b, QString::fromLatin1(classType)), json);
    }
}

// These values must survive a save and a load; NaN is checked with isnan because it never compares
// equal to itself.
TEST(XReader, RoundTripOfFloatsTheWriterSpellsAsWords)
{
    for (double d : {std::nan(""), HUGE_VAL, -HUGE_VAL, 0.0, -1.5e-7, 1.23456789012346e17}) {
        SCOPED_TRACE(d);
        tRdSettings a;
        a.Gain = d;
        tRdSettings b;
        const Load r = load(&b, QString::fromUtf8(save(&a)));
        EXPECT_EQ(r.error, QString());
        if (std::isnan(d))
            EXPECT_TRUE(std::isnan(b.Gain));
        else
            EXPECT_EQ(b.Gain, d);
    }
}

// An object list saved on its own is a JSON array of objects, and a fresh list refilled from it
// without a class-type member gets the same names back.
TEST(XReader, ObjectListWithoutClassTypeReadsBackWhatWasWritten)
{
    tRdSettings a;
    fill(a, 3);
    const QByteArray json = save(&a.Items);
    EXPECT_TRUE(json.startsWith("[{")) << json.toStdString();
    TObjectList<tRdItem> list;
    QBuffer buf;
    buf.setData(json);
    buf.open(QIODevice::ReadOnly);
    XPersistence p;
    p.settings.ClassTypeVariable.clear();
    p.ZQLoadSettingsFromStream(&list, 0, {}, false, false, false, false, buf);
    EXPECT_EQ(names(list.items), names(a.Items.items));
}

// A missing file raises EXReaderError. The written file starts with a byte order mark and has
// $type as its first member, and it loads. A file saved by SaveSettingsToFile loads back to the
// same state.
TEST(XReader, LoadSettingsFromFile)
{
    TestHome home;
    tRdSettings o;
    EXPECT_THROW(XPersistence::LoadSettingsFromFile(&o, home.file(QStringLiteral("missing.json"))), EXReaderError);

    // Mode 0 with the class-type member required, as the class operations keep it.
    QFile f(home.file(QStringLiteral("settings.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString::fromUtf16(u"\uFEFF{\"$type\":\"tRdSettings\",\"host\":\"h\u00e9\",\"port\":5}").toUtf8());
    f.close();
    XPersistence::LoadSettingsFromFile(&o, f.fileName());
    EXPECT_EQ(o.host, QString::fromUtf16(u"h\u00e9"));
    EXPECT_EQ(o.port, 5);

    // Saved by the class operation, loaded back.
    tRdSettings a;
    fill(a, 11);
    ASSERT_TRUE(XPersistence::SaveSettingsToFile(&a, home.file(QStringLiteral("round.json"))));
    tRdSettings b;
    XPersistence::LoadSettingsFromFile(&b, home.file(QStringLiteral("round.json")));
    EXPECT_EQ(state(b), state(a));
}

// ---- many threads at once -----------------------------------------------------------------

TEST(XReader, ConcurrentRoundTrips)
{
    // Threads differ in settings: an odd t writes and reads $type, and t = 2 or 5 saves in mode 1
    // leaving root.Sub.Level out, so t = 5 does both. Gain is a multiple of 1/8 plus 0.5, exact in
    // binary.
    constexpr int kThreads = 8;
    constexpr int kRounds = 150;
    std::atomic<int> mismatches {0}, invalid {0}, errors {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                try {
                    tRdSettings a;
                    fill(a, t * 1000 + i);
                    a.Gain = (t * 1000 + i) * 0.125 + 0.5;
                    const QByteArray json = save(&a, (t % 2) ? QStringLiteral("$type") : QString(), t % 3 == 2 ? 1 : 0,
                                                 t % 3 == 2 ? QStringList {"root.Sub.Level"} : QStringList {});
                    if (!strictJson(json))
                        ++invalid;
                    tRdSettings b;
                    b.Sub.Level = a.Sub.Level; // left out of the mode-1 text
                    // QBuffer takes a pointer to a non-const array and json is const, so the load
                    // reads a copy.
                    QByteArray copy = json;
                    QBuffer buf(&copy);
                    buf.open(QIODevice::ReadOnly);
                    XPersistence p;
                    p.settings.ClassTypeVariable = (t % 2) ? QStringLiteral("$type") : QString();
                    p.ZQLoadSettingsFromStream(&b, 0, {}, false, false, false, false, buf);
                    if (state(b) != state(a))
                        ++mismatches;
                } catch (...) {
                    // Any exception is counted rather than allowed to end the thread.
                    ++errors;
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    // All three counters are checked only after every thread has joined.
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(invalid.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}
