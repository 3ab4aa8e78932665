/*
 * Checks the static helpers of XPersistence that the reader and writer lean on. They cover colours
 * between ARGB integers and "#RRGGBB" text, removal of list element markers from property paths,
 * class tests done by class name, access to reflected property details, and saves run on several
 * threads at once. Most tests are tables of rows whose name goes into SCOPED_TRACE, so a failing
 * row is reported by its name while the remaining rows still run.
 */
#include "core/reflection/objectlist.h"
#include "core/reflection/reflect.h"
#include "core/reflection/strings.h"
#include "core/persistence/xpersistence.h"
#include "core/persistence/xwriter.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// ColorToHTMLEx writes the red, green and blue bytes as six upper-case hex digits and drops the
// top byte, so 0x80123456 gives "#123456". Reading that text back yields 0xFF123456, which is why
// the expected value is the colour ORed with 0xFF000000.
TEST(XPersistence, Colours)
{
    struct Row {
        const char* name;
        quint32 colour;
        const char* html;
    };
    const std::vector<Row> rows = {
        {"red, alpha dropped", 0xFFFF0000u, "#FF0000"},  {"every byte", 0x80123456u, "#123456"},
        {"black without alpha", 0x00000000u, "#000000"}, {"white", 0xFFFFFFFFu, "#FFFFFF"},
        {"hex letters", 0xFFABCDEFu, "#ABCDEF"},
    };
    // Each row checks both directions, so text that writing produces must also parse back.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(XPersistence::ColorToHTMLEx(row.colour), QString::fromLatin1(row.html));
        // Read back with alpha 255.
        EXPECT_EQ(XPersistence::HTMLToColorEx(QString::fromLatin1(row.html)), row.colour | 0xFF000000u);
    }
    // The channel getters take bits 16 to 23, 8 to 15 and 0 to 7: for 0x00123456 these are 0x12,
    // 0x34 and 0x56.
    EXPECT_EQ(XPersistence::GetColorRed(0x00123456u), 0x12);
    EXPECT_EQ(XPersistence::GetColorGreen(0x00123456u), 0x34);
    EXPECT_EQ(XPersistence::GetColorBlue(0x00123456u), 0x56);

    struct Text {
        const char* name;
        const char* text;
        quint32 colour;
    };
    // These texts parse with ok left true. Pairs are read two hex digits at a time after the "#",
    // and lower-case digits count like upper-case ones. A pair with only one digit left counts as
    // 0, so "#FF80F" ends in blue 0x00. "#" alone gives 0xFF000000, and pairs after the third are
    // ignored.
    const std::vector<Text> texts = {
        {"lower-case digits read like upper-case ones", "#ff8000", 0xFFFF8000u},
        {"a pair cut short counts as 0", "#FF80F", 0xFFFF8000u},
        {"too short for any pair", "#", 0xFF000000u},
        {"longer text: the first three pairs", "#010203FF", 0xFF010203u},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.name);
        bool ok = false;
        EXPECT_EQ(XPersistence::HTMLToColorEx(QString::fromLatin1(t.text), &ok), t.colour);
        EXPECT_TRUE(ok);
    }
    // Any pair holding a character that is not a hex digit makes the whole result 0 with ok false,
    // even when the other pairs are valid, as in "#12345Z".
    for (const char* bad : {"#GG0000", "#12345Z", "#1 2345", "#\x7f\x7f\x7f\x7f\x7f\x7f"}) {
        SCOPED_TRACE(bad);
        // ok starts true so the test shows that the call sets it to false rather than leaving it
        // alone.
        bool ok = true;
        EXPECT_EQ(XPersistence::HTMLToColorEx(QString::fromLatin1(bad), &ok), 0u);
        EXPECT_FALSE(ok);
    }
}

// ChopIndex drops the first segment that is exactly "Item" followed by digits, so the same member
// of any list element compares as one path. The rows show that only the first such marker goes
// ("root.a.Item1.b.Item2.c" keeps Item2). "Item" without digits and names that merely start with
// Item stay, and an empty segment is left as it is.
TEST(XPersistence, ChopIndexRemovesTheElementMarker)
{
    struct Row {
        const char* path;
        const char* chopped;
    };
    const std::vector<Row> rows = {
        {"root.Items.Item3.Name", "root.Items.Name"},
        {"root.Items.Item0.Font.Size", "root.Items.Font.Size"},
        // Only a whole Item<digits> segment is a marker: the list named Items is not.
        {"root.Items.Item12", "root.Items"},
        {"root.ItemsX.Item1.ItemCount", "root.ItemsX.ItemCount"},
        {"root.Item.Items", "root.Item.Items"},
        {"root.a.Item1.b.Item2.c", "root.a.b.Item2.c"},
        {"root..Item0.Name", "root..Name"},
        {"root.Name", "root.Name"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(XPropertySelection::ChopIndex(QString::fromLatin1(row.path)), QString::fromLatin1(row.chopped));
    }
}

// The class tests look only at class names along the parent chain, compared case-sensitively. A
// descendant counts through its ancestor, as TButton counts as a component through TComponent, and
// a null class never matches.
TEST(XPersistence, ClassTests)
{
    // Class descriptions made here, not registered: the tests look at names only.
    const ClassInfo& obj = TObject::staticClass();
    // Each ClassInfo is owned by its unique_ptr and points at its parent, so each parent here is
    // made before its children and lives as long as they do; the unit name is left empty.
    auto make = [](const char* name, const ClassInfo* parent) {
        return std::make_unique<ClassInfo>(QString::fromLatin1(name), QString(), parent);
    };
    auto component = make("TComponent", &obj);
    auto control = make("TControl", component.get());
    auto button = make("TButton", control.get());
    auto custom = make("XCustomComponent", &obj);
    auto collection = make("TCollection", &obj);
    auto list = make("TList", &obj);
    auto listDerived = make("TMyList", list.get());
    auto picture = make("TPicture", &obj);
    auto xbitmap = make("XBitmap", &obj);
    auto strList = make("TList<System.string>", &obj);
    auto intList = make("TList<System.Integer>", &obj);
    auto objList = make("TObjectList<x.fs.types.tbsFile>", &obj);
    auto stringItems = make("TObjectList<x.TStringItem>", &obj);
    auto derivedList = make("tFiles", objList.get());
    auto dict = make("TDictionary<System.string,x.T>", &obj);
    auto objDict = make("TObjectDictionary<System.string,x.T>", &obj);
    auto lower = make("tlist", &obj);

    // actual is evaluated while the table is built, so every call has run before the first
    // comparison.
    struct Row {
        const char* name;
        bool actual;
        bool expected;
    };
    // In the generic list rows the element word is matched without regard to case as part of the
    // class name, so TObjectList<x.TStringItem> matches "String". Without a word, an object list
    // or a class derived from one matches, and IsList keeps plain TList apart from TList<...>.
    // Colour names, unlike element words, are matched exactly, so "tcolor" is no colour.
    const std::vector<Row> rows = {
        {"component", XPersistence::IsComponent(component.get()), true},
        {"control descends from component", XPersistence::IsComponent(button.get()), true},
        {"custom component", XPersistence::IsComponent(custom.get()), true},
        {"collection is no component", XPersistence::IsComponent(collection.get()), false},
        {"control", XPersistence::IsControl(button.get()), true},
        {"component is no control", XPersistence::IsControl(component.get()), false},
        {"collection", XPersistence::IsCollection(collection.get()), true},
        {"list", XPersistence::IsList(list.get()), true},
        {"list descendant", XPersistence::IsList(listDerived.get()), true},
        {"names compared exactly", XPersistence::IsList(lower.get()), false},
        {"generic list is no TList", XPersistence::IsList(strList.get()), false},
        {"picture", XPersistence::IsBitmap(picture.get()), true},
        {"XBitmap", XPersistence::IsBitmap(xbitmap.get()), true},
        {"string list", XPersistence::IsStrings(&TStringList::staticClass()), true},
        {"generic list of texts", XPersistence::IsGenericList(strList.get(), u"String"), true},
        {"element word without regard to case", XPersistence::IsGenericList(strList.get(), u"STRING"), true},
        {"list of integers is no list of texts", XPersistence::IsGenericList(intList.get(), u"String"), false},
        {"list of integers", XPersistence::IsGenericList(intList.get(), u"Integer"), true},
        {"object list", XPersistence::IsGenericList(objList.get()), true},
        {"object list by an ancestor", XPersistence::IsGenericList(derivedList.get()), true},
        {"element word inside a class name", XPersistence::IsGenericList(stringItems.get(), u"String"), true},
        {"plain list is no generic list", XPersistence::IsGenericList(list.get()), false},
        {"dictionary", XPersistence::IsGenericDictionary(dict.get()), true},
        {"object dictionary", XPersistence::IsGenericDictionary(objDict.get()), true},
        {"list is no dictionary", XPersistence::IsGenericDictionary(objList.get()), false},
        {"descending from any of the names",
         XPersistence::IsDescendingClass(button.get(), {QStringLiteral("TNothing"), QStringLiteral("TControl")}), true},
        {"descending from none", XPersistence::IsDescendingClass(collection.get(), {QStringLiteral("TControl")}),
         false},
        {"no class", XPersistence::IsComponent(nullptr) || XPersistence::IsGenericList(nullptr), false},
        {"colour type names",
         XPersistence::IsColor(u"TAlphaColor") && XPersistence::IsColor(u"TColor") &&
             XPersistence::IsColor(u"TGraphicsColor"),
         true},
        {"no other colour name", XPersistence::IsColor(u"Integer") || XPersistence::IsColor(u"tcolor"), false},
        {"date and time names",
         XPersistence::IsDate(u"TDate") && XPersistence::IsDateTime(u"TDateTime") && XPersistence::IsTime(u"TTime"),
         true},
        {"stroke and fill kinds",
         XPersistence::IsStrokeKind(u"XGraphicsStrokeKind") && XPersistence::IsFillKind(u"XGraphicsFillKind"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.actual, row.expected);
    }
}

// ZR_ENUM gives the enumeration its names psLight and psDark at ordinals 0 and 1, which
// GetEnumName and GetEnumValues return.
enum class TPShade { psLight, psDark };
ZR_ENUM(TPShade, psLight, psDark)

class tPValues : public TPersistent {
    ZR_OBJECT(tPValues, TPersistent)
public:
    TPShade Shade = TPShade::psDark;
    TSet<TPShade> Shades;
    double Level = 0;
    QString Label;
    // setOnly has no matching getter; it backs the write-only property "Only".
    void setOnly(int) {}
};
// Label is registered read-only and Only with a null getter, giving one property of each kind for
// IsReadOnly and IsWriteOnly.
ZR_REGISTER(tPValues, "tests.persistence")
{
    c.prop("Shade", &tPValues::Shade);
    c.prop("Shades", &tPValues::Shades);
    c.prop("Level", &tPValues::Level);
    c.prop("Label", &tPValues::Label).readOnly();
    c.prop("Only", nullptr, &tPValues::setOnly);
}

// GetEnumName returns the name at an ordinal and an empty string outside the range, e.g. 5 for a
// two-value enumeration. GetEnumValues appends to the list it is given, leaving "kept" in front.
// The enumeration and the set of the same enumeration each add both names, and the float property
// Level adds none.
TEST(XPersistence, ReflectionAccessors)
{
    const ClassInfo& c = tPValues::staticClass();
    const PropInfo& shade = *c.property(u"Shade");
    EXPECT_EQ(XPersistence::GetEnumName(shade, 1), QStringLiteral("psDark"));
    EXPECT_EQ(XPersistence::GetEnumName(shade, 5), QString());
    QStringList names {QStringLiteral("kept")};
    XPersistence::GetEnumValues(names, shade);
    XPersistence::GetEnumValues(names, *c.property(u"Shades"));
    XPersistence::GetEnumValues(names, *c.property(u"Level"));
    EXPECT_EQ(names, (QStringList {"kept", "psLight", "psDark", "psLight", "psDark"}));
    EXPECT_EQ(XPersistence::GetPropInfoTypeName(shade), QStringLiteral("TPShade"));
    EXPECT_EQ(XPersistence::GetPropInfoType(shade), TypeKind::Enumeration);
    EXPECT_TRUE(XPersistence::IsReadOnly(*c.property(u"Label")));
    EXPECT_FALSE(XPersistence::IsWriteOnly(*c.property(u"Label")));
    EXPECT_TRUE(XPersistence::IsWriteOnly(*c.property(u"Only")));
    EXPECT_FALSE(XPersistence::IsReadOnly(*c.property(u"Only")));
    // A null object together with a float property gives false; the message attributes this to the
    // property not holding an object.
    EXPECT_FALSE(XPersistence::IsAssignableProperty(nullptr, *c.property(u"Level"), true)) << "not an object property";
}

// Saves on several threads at once never see each other's settings, and floats always carry ".".
TEST(XPersistence, ConcurrentSavesKeepTheirOwnSettings)
{
    constexpr int threads = 8;
    constexpr int rounds = 300;
    std::atomic<int> failures {0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, &failures] {
            // Each thread owns its own object, so only XPersistence settings could leak from one
            // thread into another's output.
            std::unique_ptr<tPValues> o(newObject<tPValues>());
            for (int i = 0; i < rounds; ++i) {
                // Level takes values like 3 + 5/8 + 0.5 = 4.125 for t = 3 and i = 5. Eighths are
                // exact in binary, so the value read back from the JSON can be compared with ==.
                o->Level = t + i / 8.0 + 0.5;
                // A fresh XPersistence each round holds that round's settings; the check below
                // fails if another thread's settings show up in this output.
                XPersistence p;
                // Every other thread writes the class-type member and leaves a property out.
                const bool odd = t % 2;
                p.settings.ClassTypeVariable = odd ? QStringLiteral("$type") : QString();
                p.settings.FExcludeProperties = odd ? QStringList {QStringLiteral("Shades")} : QStringList {};
                QByteArray out;
                QBuffer buf(&out);
                buf.open(QIODevice::WriteOnly);
                // Odd threads save in mode 0 with Shades excluded, so the text must hold $type,
                // Shade and Level but not Shades. Even threads save in mode 2 listing only
                // root.Level, so neither Shade, Shades nor a class-type member may appear.
                p.ZQSaveSettingsToStream(o.get(), odd ? 0 : 2, {QStringLiteral("root.Level")}, false, false, false,
                                         true, buf);
                // Text that Qt's parser cannot read gives an empty object, which counts as a
                // failure. A float written with a comma instead of "." would break either the
                // parse or the comparison of Level.
                const QJsonObject j = QJsonDocument::fromJson(out).object();
                const bool ok = !j.isEmpty() && j.value(QStringLiteral("Level")).toDouble() == o->Level &&
                    j.contains(QStringLiteral("$type")) == odd && j.contains(QStringLiteral("Shades")) == false &&
                    j.contains(QStringLiteral("Shade")) == odd;
                // Failures are only counted here; the single assertion runs after every thread has
                // joined.
                if (!ok)
                    ++failures;
            }
        });
    }
    for (auto& th : pool)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}
