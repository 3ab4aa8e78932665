/*
 * Registers a test enum, a record and a three-level class chain with the reflection macros, then
 * checks what the registry reports back. The tests cover property lists in three orders and lookup
 * of properties, methods and classes that ignores case. They also cover typed reads and writes
 * through PropInfo and TValue, enum and set text, record fields, dynamic arrays, full and bare
 * creation, checked method calls, declared constructors and lookups from several threads. The
 * order of the prop and field calls in each registration block is the declaration order the tests
 * expect.
 */
#include "core/reflection/reflect.h"
#include "core/reflection/strings.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

enum class TShade { shLight, shDark, shMid };
// The listed order gives the ordinals the tests check: shLight 0, shDark 1, shMid 2.
ZR_ENUM(TShade, shLight, shDark, shMid)

struct TPoint3 {
    int x = 0;
    int y = 0;
    QString tag;
};
ZR_RECORD(TPoint3)
ZR_RECORD_FIELDS(TPoint3)
{
    // Fields are recorded in call order, so fields[1] is y.
    r.field("x", &TPoint3::x);
    r.field("y", &TPoint3::y);
    r.field("tag", &TPoint3::tag);
}

// Three levels with interleaved names and one name redeclared further down.
class tRBase : public TObject {
    ZR_OBJECT(tRBase, TObject)
public:
    int zeta = 1;
    QString Alpha;
    bool mid = false;
    int setterCalls = 0;
    tRBase* next = nullptr; // a property of the class's own type
    int getWidth() const { return m_width; }
    // The setter stores twice its argument and counts its calls, so writing 21 reads back as 42,
    // and the count shows the write went through here.
    void setWidth(int w)
    {
        ++setterCalls;
        m_width = w * 2;
    }

private:
    int m_width = 0;
};

class tRMiddle : public tRBase {
    ZR_OBJECT(tRMiddle, tRBase)
public:
    double beta = 0;
    TShade shade = TShade::shLight;
    TSet<TShade> shades;
    TStringList lines;
    TPoint3 point;
    std::vector<int> numbers;
    // Runs only on full creation. Bare creation skips it, which leaves beta at 0, child null and
    // created false.
    void create() override
    {
        inherited::create();
        beta = 2.5;
        child = newObject<tRBase>();
        created = true;
    }
    // child is made in create, so after a bare creation it is null and the delete does nothing.
    ~tRMiddle() override { delete child; }
    tRBase* child = nullptr;
    bool created = false;
};

class tRLeaf : public tRMiddle {
    ZR_OBJECT(tRLeaf, tRMiddle)
public:
    QString ALPHA_Leaf; // the redeclared "Alpha" below is the one that wins
    QString leafAlpha;
    int a_b = 0;
    int aZ = 0;
    QString received;
    // Returns the other object's zeta plus one and stores the note followed by that zeta: zeta 41
    // and note "n" give 42 and "n41".
    int Adopt(tRBase* other, const QString& note)
    {
        received = note + QString::number(other->zeta);
        return other->zeta + 1;
    }
    void onPing(TObject*) {}
    // Allocates with plain new and sets only received; it calls no create, so the created flag the
    // constructor test finds set does not come from here.
    static tRLeaf* makeNoted(const QString& note)
    {
        auto* l = new tRLeaf;
        l->received = note;
        return l;
    }
};

ZR_REGISTER(tRBase, "tests.reflection")
{
    c.prop("zeta", &tRBase::zeta);
    c.prop("Alpha", &tRBase::Alpha);
    c.prop("mid", &tRBase::mid);
    // Width reads through getWidth and writes through setWidth; Height below reuses the getter
    // with no setter, so it cannot be written.
    c.prop("Width", &tRBase::getWidth, &tRBase::setWidth);
    c.prop("Next", &tRBase::next);
    c.prop("Height", &tRBase::getWidth); // getter only
}

ZR_REGISTER(tRMiddle, "tests.reflection")
{
    c.prop("beta", &tRMiddle::beta);
    c.prop("Shade", &tRMiddle::shade);
    c.prop("Shades", &tRMiddle::shades);
    c.prop("Lines", &tRMiddle::lines);
    c.prop("Point", &tRMiddle::point);
    c.prop("Numbers", &tRMiddle::numbers);
    // isPublic keeps Child out of the default property lists and lookups; it is reached only when
    // public properties are asked for.
    c.prop("Child", &tRMiddle::child).isPublic();
    // Declares the parameterless constructor, reported under the name "Create"; tRLeaf declares
    // none, and its defaultConstructor is null.
    c.constructor();
}

ZR_REGISTER(tRLeaf, "tests.reflection")
{
    c.prop("leafAlpha", &tRLeaf::leafAlpha);
    // Registered as "ALPHA", which equals the base's "Alpha" when case is ignored, so the leaf's
    // entry takes its place in leaf lookups and lists.
    c.prop("ALPHA", &tRLeaf::ALPHA_Leaf);
    c.prop("a_b", &tRLeaf::a_b);
    c.prop("aZ", &tRLeaf::aZ);
    // One name per parameter, in order; MethodInfo::params reports them with their types.
    c.method("Adopt", &tRLeaf::Adopt, {"other", "note"});
    c.method("onPing", &tRLeaf::onPing, {"Sender"});
    // A named constructor with one parameter; it is the leaf's only constructor and does not count
    // as a default one.
    c.constructor("CreateNoted", &tRLeaf::makeNoted, {"aNote"});
}

// Looked up by name only, in one test.
class tRLookedUp : public TObject {
    ZR_OBJECT(tRLookedUp, TObject)
public:
    int depth = 0;
};

ZR_REGISTER(tRLookedUp, "tests.reflection")
{
    c.prop("depth", &tRLookedUp::depth);
}

namespace {
// Reduces a property list to its names, so one assertion can compare a whole order.
QStringList names(const QList<const PropInfo*>& props)
{
    QStringList r;
    for (const PropInfo* p : props)
        r << p->name;
    return r;
}
} // namespace

TEST(Reflection, ThreePropertyOrders)
{
    const ClassInfo& c = tRLeaf::staticClass();
    struct Row {
        const char* name;
        PropOrder order;
        QStringList expected;
    };
    // In the by-name row, aZ comes before a_b because, compared as upper case, 'Z' (0x5A) comes
    // before '_' (0x5F), whereas lower-case 'z' would come after it. Shade precedes Shades because
    // a prefix sorts first.
    const std::vector<Row> rows = {
        {"by name, bit-5 rule, prefix first",
         PropOrder::ByName,
         {"ALPHA", "aZ", "a_b", "beta", "Child" /*public: absent*/, "Height", "leafAlpha", "Lines", "mid", "Next",
          "Numbers", "Point", "Shade", "Shades", "Width", "zeta"}},
        {"declaration, ancestors first, redeclared in its ancestor's slot",
         PropOrder::Declaration,
         {"zeta", "ALPHA", "mid", "Width", "Next", "Height", "beta", "Shade", "Shades", "Lines", "Point", "Numbers",
          "leafAlpha", "a_b", "aZ"}},
        {"own first, then the ancestors'",
         PropOrder::OwnFirst,
         {"leafAlpha", "ALPHA", "a_b", "aZ", "beta", "Shade", "Shades", "Lines", "Point", "Numbers", "zeta", "mid",
          "Width", "Next", "Height"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList expected = row.expected;
        // Child is public and properties() without the public flag leaves it out, so it is dropped
        // from every expectation.
        expected.removeAll(QStringLiteral("Child"));
        EXPECT_EQ(names(c.properties(row.order)), expected);
    }
    // The redeclaration is the leaf's own.
    EXPECT_EQ(c.property(u"alpha")->declaredIn, &tRLeaf::staticClass());
    // From the base, the same lookup finds the base's own Alpha, so the redeclaration changes only
    // the leaf's view.
    EXPECT_EQ(tRBase::staticClass().property(u"alpha")->declaredIn, &tRBase::staticClass());
}

TEST(Reflection, LookupKindsAndAccessors)
{
    std::unique_ptr<tRLeaf> o(newObject<tRLeaf>());
    const ClassInfo& c = o->classInfo();
    struct Row {
        const char* lookup;
        TypeKind kind;
        const char* typeName;
    };
    // bool reports as an enumeration named Boolean, a TStringList member as a class, and
    // std::vector<int> as a dynamic array named TArray<Integer>. The lookups use mixed case to
    // show that matching ignores it.
    const std::vector<Row> rows = {
        {"ZETA", TypeKind::Integer, "Integer"},     {"mId", TypeKind::Enumeration, "Boolean"},
        {"BETA", TypeKind::Float, "Double"},        {"shade", TypeKind::Enumeration, "TShade"},
        {"shades", TypeKind::Set, "set of TShade"}, {"lines", TypeKind::Class, "TStringList"},
        {"point", TypeKind::Record, "TPoint3"},     {"numbers", TypeKind::DynArray, "TArray<Integer>"},
        {"leafalpha", TypeKind::UString, "string"}, {"next", TypeKind::Class, "tRBase"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lookup);
        const PropInfo* p = c.property(QString::fromUtf8(row.lookup));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->kind(), row.kind);
        EXPECT_EQ(p->typeName(), QString::fromUtf8(row.typeName));
    }
    EXPECT_EQ(c.property(u"nothing"), nullptr);
    EXPECT_EQ(c.property(u"child"), nullptr) << "public properties are not published";
    // The second argument widens the search to public properties, which is how Child is found.
    ASSERT_NE(c.property(u"child", true), nullptr);
    EXPECT_EQ(c.property(u"child", true)->propertyClass(), &tRBase::staticClass());
    EXPECT_EQ(c.property(u"lines")->propertyClass()->name(), QStringLiteral("TStringList"));
    // inheritsFrom takes a class name, so the property's class is checked against an ancestor by
    // name alone.
    EXPECT_TRUE(c.property(u"lines")->propertyClass()->inheritsFrom(u"TStrings"));

    EXPECT_TRUE(c.property(u"height")->hasGetter());
    EXPECT_FALSE(c.property(u"height")->hasSetter());
    EXPECT_EQ(c.property(u"next")->propertyClass(), &tRBase::staticClass());

    // Writing runs the setter, reading the getter.
    const PropInfo* width = c.property(u"width");
    ASSERT_TRUE(width->hasGetter() && width->hasSetter());
    EXPECT_TRUE(width->set(o.get(), TValue(21)));
    // setterCalls of 1 shows the write went through setWidth exactly once.
    EXPECT_EQ(o->setterCalls, 1);
    EXPECT_EQ(width->get(o.get()).toInt(), 42);

    EXPECT_TRUE(c.property(u"ALPHA")->set(o.get(), TValue(QStringLiteral("leaf"))));
    EXPECT_EQ(o->ALPHA_Leaf, QStringLiteral("leaf"));
    // The base's Alpha field stays empty, since the name resolves to the leaf's redeclaration.
    EXPECT_TRUE(o->Alpha.isEmpty());

    // The owned sub-object reads as a pointer to it and cannot be replaced.
    EXPECT_EQ(c.property(u"lines")->get(o.get()).toObject(), &o->lines);
    EXPECT_FALSE(c.property(u"lines")->hasSetter());
}

TEST(Reflection, EnumerationsAndSets)
{
    const EnumInfo& e = *typeOf<TShade>()->enumInfo;
    // valueOf ignores case and returns the ordinal, or -1 for an unknown name; nameOf returns the
    // declared spelling.
    EXPECT_EQ(e.valueOf(u"SHDARK"), 1);
    EXPECT_EQ(e.valueOf(u"shmid"), 2);
    EXPECT_EQ(e.valueOf(u"shNone"), -1);
    EXPECT_EQ(e.nameOf(2), QStringLiteral("shMid"));
    EXPECT_TRUE(typeOf<bool>()->enumInfo->isBoolean());
    EXPECT_FALSE(e.isBoolean());

    const TSet<TShade> s {TShade::shLight, TShade::shMid};
    // Names come out in ordinal order between brackets, separated by commas without spaces, and an
    // empty set gives "[]".
    EXPECT_EQ(setToString(e, s.bits()), QStringLiteral("[shLight,shMid]"));
    EXPECT_EQ(setToString(e, 0), QStringLiteral("[]"));
    quint64 bits = 0;
    // Parsing accepts any case, a space after a comma and any order, and yields the same bits as
    // the set literal.
    EXPECT_TRUE(stringToSet(e, u"[SHMID, shlight]", &bits));
    EXPECT_EQ(bits, s.bits());
    // A single unknown name makes the whole parse fail.
    EXPECT_FALSE(stringToSet(e, u"[shLight,shBlue]", &bits));

    std::unique_ptr<tRMiddle> o(newObject<tRMiddle>());
    const PropInfo* p = o->classInfo().property(u"Shades");
    // A set property is written as an ordinal that carries the set's bits, and it reads back in
    // bracket text form.
    EXPECT_TRUE(p->set(o.get(), TValue::ordinal(p->type, qint64(s.bits()))));
    EXPECT_EQ(p->get(o.get()).toString(), QStringLiteral("[shLight,shMid]"));
    EXPECT_EQ(o->classInfo().property(u"shade")->get(o.get()).toString(), QStringLiteral("shLight"));
}

TEST(Reflection, RecordsAndDynamicArrays)
{
    std::unique_ptr<tRMiddle> o(newObject<tRMiddle>());
    o->point = {3, 4, QStringLiteral("p")};
    const PropInfo* p = o->classInfo().property(u"point");
    const RecordInfo& ri = *p->type->recordInfo;
    ASSERT_EQ(ri.fields.size(), 3u);
    EXPECT_EQ(ri.fields[1].name, QStringLiteral("y"));

    // The field change is made on a local std::any copy of the record and then stored back through
    // the property write below.
    TValue rec = p->get(o.get());
    std::any copy = *rec.asAny();
    // Field lookup ignores case, so "X" finds x.
    EXPECT_EQ(ri.field(u"X")->get(copy).toInt(), 3);
    EXPECT_TRUE(ri.field(u"tag")->set(copy, TValue(QStringLiteral("q"))));
    EXPECT_TRUE(p->set(o.get(), TValue::ofAny(p->type, copy)));
    EXPECT_EQ(o->point.tag, QStringLiteral("q"));
    // Fields not touched keep their values through the round trip: x is still 3.
    EXPECT_EQ(o->point.x, 3);

    const PropInfo* a = o->classInfo().property(u"numbers");
    const DynArrayOps& ops = *a->type->arrayOps;
    EXPECT_EQ(a->type->element->kind, TypeKind::Integer);
    EXPECT_EQ(a->type->elementSize, int(sizeof(int)));
    // make(3) gives three elements; those never set stay 0, as the final {0, 0, 7} shows.
    std::any arr = ops.make(3);
    EXPECT_EQ(ops.length(arr), 3);
    EXPECT_TRUE(ops.set(arr, 2, TValue(7)));
    // Valid indexes run from 0 to length minus 1, so index 3 of a three-element array is refused.
    EXPECT_FALSE(ops.set(arr, 3, TValue(7)));
    EXPECT_TRUE(a->set(o.get(), TValue::ofAny(a->type, arr)));
    EXPECT_EQ(o->numbers, (std::vector<int> {0, 0, 7}));
    EXPECT_EQ(ops.get(*a->get(o.get()).asAny(), 2).toInt(), 7);
}

TEST(Reflection, FullAndBareCreationByName)
{
    EXPECT_EQ(findClass(u"no.such.class"), nullptr);
    // A missing class gives null from findClass and an EClassNotFound exception from getClass.
    EXPECT_THROW(getClass(u"tNoSuchClass"), EClassNotFound);
    ASSERT_NE(findClass(u"TRMIDDLE"), nullptr);
    // The qualified name is the registration's unit string, a dot, then the class name.
    EXPECT_EQ(findClass(u"tests.reflection.tRMiddle"), &tRMiddle::staticClass());
    EXPECT_EQ(tRMiddle::staticClass().qualifiedName(), QStringLiteral("tests.reflection.tRMiddle"));
    // ancestry lists the class itself first and ends at TObject.
    EXPECT_EQ(tRLeaf::staticClass().ancestry(), (QStringList {"tRLeaf", "tRMiddle", "tRBase", "TObject"}));

    std::unique_ptr<TObject> full(createObjectByName(u"tRMiddle"));
    // The true flag asks for a bare object, made without create(), so its fields keep their
    // initial values.
    std::unique_ptr<TObject> bare(createObjectByName(u"tRMiddle", true));
    auto* f = dynamic_cast<tRMiddle*>(full.get());
    auto* b = dynamic_cast<tRMiddle*>(bare.get());
    ASSERT_TRUE(f && b);
    EXPECT_TRUE(f->created);
    EXPECT_DOUBLE_EQ(f->beta, 2.5);
    ASSERT_NE(f->child, nullptr);
    EXPECT_FALSE(b->created);
    EXPECT_DOUBLE_EQ(b->beta, 0);
    EXPECT_EQ(b->child, nullptr);
    EXPECT_EQ(full->ClassName(), QStringLiteral("tRMiddle"));
}

TEST(Reflection, MethodsByNameAndCode)
{
    std::unique_ptr<tRLeaf> o(newObject<tRLeaf>());
    std::unique_ptr<tRBase> other(newObject<tRBase>());
    other->zeta = 41;
    const ClassInfo& c = o->classInfo();

    TValue result;
    // Method names match ignoring case, arguments are checked against Adopt's parameter types, and
    // the result is stored through the last argument.
    ASSERT_TRUE(c.invoke(o.get(), u"ADOPT", {TValue(static_cast<TObject*>(other.get())), TValue(QStringLiteral("n"))},
                         &result));
    EXPECT_EQ(result.toInt(), 42);
    EXPECT_EQ(o->received, QStringLiteral("n41"));
    EXPECT_FALSE(c.invoke(o.get(), u"Adopt", {TValue(1)})) << "wrong argument count";
    // TPersistent is not a tRBase, so it does not fit Adopt's first parameter.
    std::unique_ptr<TPersistent> stranger(newObject<TPersistent>());
    EXPECT_FALSE(
        c.invoke(o.get(), u"Adopt", {TValue(static_cast<TObject*>(stranger.get())), TValue(QStringLiteral("n"))}))
        << "an object of another class";
    EXPECT_FALSE(c.invoke(o.get(), u"Adopt", {TValue(7), TValue(QStringLiteral("n"))})) << "a number for an object";
    EXPECT_FALSE(c.invoke(o.get(), u"Adopt",
                          {TValue(static_cast<TObject*>(other.get())), TValue(static_cast<TObject*>(other.get()))}))
        << "an object for a text";
    // A null object is accepted for an object parameter, but text is not.
    EXPECT_TRUE(c.invoke(o.get(), u"onPing", {TValue(static_cast<TObject*>(nullptr))})) << "no object is allowed";
    EXPECT_FALSE(c.invoke(o.get(), u"onPing", {TValue(QStringLiteral("x"))})) << "a text for an object";
    EXPECT_FALSE(c.invoke(o.get(), u"Missing", {}));

    const MethodInfo* m = c.method(u"adopt");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->params.size(), 2u);
    EXPECT_EQ(m->params[0].name, QStringLiteral("other"));
    EXPECT_EQ(m->params[0].type->kind, TypeKind::Class);
    EXPECT_EQ(m->result->kind, TypeKind::Integer);

    // An event bound to a method finds the method's name by its code, and back.
    TNotifyEvent ev(o.get(), &tRLeaf::onPing);
    // The event's ref code identifies the method, so methodByCode maps it back to the registered
    // onPing.
    EXPECT_EQ(c.methodByCode(ev.ref().code)->name, QStringLiteral("onPing"));
    // binder ties the looked-up method to an object, and the resulting MethodRef converts to an
    // event equal to one built directly.
    const MethodRef bound = c.method(u"onping")->binder(o.get());
    EXPECT_EQ(TNotifyEvent::fromRef(bound), ev);
    EXPECT_FALSE(TNotifyEvent() == ev);
}

TEST(Reflection, DeclaredConstructorsAreMarkedAndMakeWholeObjects)
{
    const ClassInfo& middle = tRMiddle::staticClass();
    const MethodInfo* create = middle.defaultConstructor();
    ASSERT_NE(create, nullptr);
    EXPECT_TRUE(create->isConstructor);
    EXPECT_EQ(create->name, QStringLiteral("Create"));
    // The constructor's result type resolves to the class that declared it.
    EXPECT_EQ(create->result->declaredClass(), &middle);
    std::unique_ptr<TObject> made(middle.construct(*create));
    auto* m = dynamic_cast<tRMiddle*>(made.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ClassName(), QStringLiteral("tRMiddle"));
    EXPECT_TRUE(m->created) << "both construction phases run";

    // Constructors are not inherited (the ancestor's would make an ancestor), and one with
    // parameters is not the default.
    const ClassInfo& leaf = tRLeaf::staticClass();
    EXPECT_EQ(leaf.defaultConstructor(), nullptr);
    ASSERT_EQ(leaf.constructors().size(), 1);
    const MethodInfo& noted = *leaf.constructors().front();
    EXPECT_EQ(noted.params.size(), 1u);
    // makeNoted sets received and calls no create, so created being true shows that construct also
    // runs create on the object the named constructor returns.
    std::unique_ptr<TObject> l(leaf.construct(noted, {TValue(QStringLiteral("hello"))}));
    ASSERT_NE(dynamic_cast<tRLeaf*>(l.get()), nullptr);
    EXPECT_EQ(static_cast<tRLeaf*>(l.get())->received, QStringLiteral("hello"));
    EXPECT_TRUE(static_cast<tRLeaf*>(l.get())->created);

    EXPECT_EQ(leaf.construct(noted, {}), nullptr) << "wrong argument count";
    EXPECT_EQ(leaf.construct(noted, {TValue(static_cast<TObject*>(m))}), nullptr) << "an object for a text";
    // create belongs to tRMiddle, and the leaf refuses it even though tRMiddle is its ancestor.
    EXPECT_EQ(leaf.construct(*create), nullptr) << "another class's constructor";
    EXPECT_EQ(leaf.construct(*leaf.method(u"Adopt"), {}), nullptr) << "not a constructor";
    TValue result;
    EXPECT_FALSE(middle.invoke(m, u"Create", {}, &result)) << "invoke does not make objects";
    EXPECT_FALSE(leaf.method(u"Adopt")->isConstructor);
}

TEST(Reflection, ValueHolder)
{
    struct Row {
        const char* name;
        TValue value;
        TypeKind kind;
        QString text;
        qint64 integer;
        bool boolean;
    };
    // The float 2.5 reads as integer 2. Text "7" converts to 7 but is false as a boolean. A
    // boolean prints as "True". An empty value has kind Unknown and converts to "", 0 and false.
    const std::vector<Row> rows = {
        {"empty", TValue(), TypeKind::Unknown, "", 0, false},
        {"integer", TValue::from(12), TypeKind::Integer, "12", 12, true},
        {"boolean", TValue::from(true), TypeKind::Enumeration, "True", 1, true},
        {"float", TValue::from(2.5), TypeKind::Float, "2.5", 2, true},
        {"text", TValue::from(QStringLiteral("7")), TypeKind::UString, "7", 7, false},
        {"enumeration", TValue::from(TShade::shMid), TypeKind::Enumeration, "shMid", 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.value.kind(), row.kind);
        EXPECT_EQ(row.value.toString(), row.text);
        EXPECT_EQ(row.value.toInt64(), row.integer);
        EXPECT_EQ(row.value.toBool(), row.boolean);
    }
    EXPECT_TRUE(TValue().isEmpty());
    EXPECT_TRUE(TValue::null().isNull());
    tRBase obj;
    EXPECT_EQ(TValue(static_cast<TObject*>(&obj)).toObject(), &obj);
    // A QVariant holding a double is taken in as a float value.
    EXPECT_EQ(TValue::from(QVariant(3.5)).toFloat(), 3.5);
}

// A class registered at start is described when it is first looked up, by either of its names in
// any case: every lookup, from any thread, finds the one description, and a later class of the
// same name does not replace it.
TEST(Reflection, LookupsFindTheOneDescriptionOfAClass)
{
    struct Row {
        const char* name;
        const char* lookup;
    };
    const std::vector<Row> rows = {
        {"the name", "tRLookedUp"},
        {"the name in another case", "TRLOOKEDUP"},
        {"the qualified name", "tests.reflection.tRLookedUp"},
        {"the qualified name in another case", "Tests.Reflection.TRLOOKEDUP"},
    };
    // The results for all four spellings, four threads each, go into one set, so a single entry
    // means all sixteen lookups returned the same pointer.
    std::set<const ClassInfo*> found;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<const ClassInfo*> seen(4, nullptr);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] { seen[i] = findClass(QString::fromLatin1(row.lookup)); });
        for (std::thread& t : threads)
            t.join();
        found.insert(seen.begin(), seen.end());
    }
    ASSERT_EQ(found.size(), 1u);
    const ClassInfo* c = *found.begin();
    EXPECT_EQ(c, &tRLookedUp::staticClass());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->qualifiedName(), QStringLiteral("tests.reflection.tRLookedUp"));
    EXPECT_NE(c->property(u"DEPTH"), nullptr);

    // Another class by the same name is refused quietly; the registered one stays.
    static const ClassInfo impostor(QStringLiteral("tRLookedUp"), QStringLiteral("tests.reflection"),
                                    &TObject::staticClass());
    // registerClass still returns true for a duplicate name it does not install.
    EXPECT_TRUE(registerClass(impostor));
    EXPECT_EQ(findClass(u"tRLookedUp"), c);
    EXPECT_EQ(findClass(u"tRNothing"), nullptr);
    // The name list holds the class once, however many registrations used that name.
    EXPECT_EQ(registeredClassNames().count(QStringLiteral("tRLookedUp")), 1);
}

// Every registered class can be made, full and bare, and its names are unique along its ancestry.
TEST(Reflection, EveryRegisteredClass)
{
    for (const QString& name : registeredClassNames()) {
        SCOPED_TRACE(name.toStdString());
        const ClassInfo& c = getClass(name);
        QStringList seen;
        for (const PropInfo* p : c.properties())
            seen << p->name.toLower();
        // Names are lower-cased before duplicates are removed, so two properties differing only by
        // case would shrink the list and fail the comparison.
        seen.removeDuplicates();
        EXPECT_EQ(seen.size(), c.properties().size());
        // Abstract classes are checked for unique names but are never instantiated.
        if (c.isAbstract())
            continue;
        // The caller owns what create returns; a full and a bare object are each made and deleted
        // at once.
        delete c.create();
        delete c.create(true);
    }
}
