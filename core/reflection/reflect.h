/*
 * Turns C++ types into registry descriptions: each ReflectTraits specialisation gives one C++ type
 * a TypeInfo, built once and kept in a function-local static, and a pair of conversions to and
 * from TValue. ClassBuilder and RecordBuilder use those traits to fill a ClassInfo or RecordInfo
 * from member pointers, as closures that cast the TObject (or std::any) back to the real type.
 * ZR_REGISTER ties it together: at start it only records the class name with the registry, and the
 * description body runs inside staticClass() the first time the class is asked for. newObject and
 * newBareObject run the construction phases a registered object expects after its C++ constructor.
 */
#pragma once
// Reflection: describing C++ classes to the reflection registry.
// A class declares itself with ZR_OBJECT in its body and lists its properties once in its .cpp:
//
//   ZR_REGISTER(tZVCFG, "amplifier")
//   {
//       c.prop("host", &tZVCFG::m_host);
//       c.prop("port", &tZVCFG::getPort, &tZVCFG::setPort);
//       c.prop("AOG", &TAO::getAOG);                 // getter only: read-only
//       c.prop("pw", &tcuser::m_pw).secret();
//       c.method("Add", &txList::Add, {"aItem"});
//   }
//
// Property kinds and type names follow from the C++ types (ReflectTraits below).

#include "core/reflection/classinfo.h"
#include "core/reflection/object.h"
#include "core/reflection/registry.h"

#include <QStringList>

#include <concepts>
#include <initializer_list>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

// ---- Type traits: C++ type -> TypeInfo, TValue conversions --------------------------------

template<class T, class = void> struct ReflectTraits; // undefined: a type the registry does not know

namespace reflect_detail {
// The TypeInfo for a plain kind and name; each trait below calls it once and keeps the pointer in
// its own static.
const TypeInfo* makeType(TypeKind k, const char* name);

// An enum counts as registered when a zrEnumInfo overload taking E* is found for it; an enum
// without one matches no ReflectTraits specialisation, so using it as a property type fails to
// compile.
template<class E>
concept RegisteredEnum = std::is_enum_v<E> && requires(E* e)
{
    zrEnumInfo(e);
};

// Same test for records: zrRecordInfo(R*) is what ZR_RECORD_FIELDS defines.
template<class R>
concept RegisteredRecord = std::is_class_v<R> && requires(R* r)
{
    zrRecordInfo(r);
};

// Only pointers to TObject-derived types become class-kind values; a pointer to any other type has
// no trait.
template<class T>
concept ObjectType = std::is_base_of_v<TObject, T>;
} // namespace reflect_detail

// One full specialisation per scalar type; ToValue and FromValue are expressions written in terms
// of the parameter v, and type() may be used inside them because it is a static member of the same
// struct.
#define ZR_SIMPLE_TRAIT(CppType, Kind, Name, ToValue, FromValue)                                                       \
    template<> struct ReflectTraits<CppType> {                                                                         \
        static const TypeInfo* type()                                                                                  \
        {                                                                                                              \
            static const TypeInfo* t = reflect_detail::makeType(TypeKind::Kind, Name);                                 \
            return t;                                                                                                  \
        }                                                                                                              \
        static TValue toValue(const CppType& v) { return ToValue; }                                                    \
        static CppType fromValue(const TValue& v) { return FromValue; }                                                \
    };

// int and unsigned share the Integer kind under different type names; unsigned reads through
// toInt64 so a stored 3000000000 comes back whole instead of passing through int.
ZR_SIMPLE_TRAIT(int, Integer, "Integer", TValue::ordinal(type(), v), v.toInt())
ZR_SIMPLE_TRAIT(unsigned, Integer, "Cardinal", TValue::ordinal(type(), v), unsigned(v.toInt64()))
ZR_SIMPLE_TRAIT(qint64, Int64, "Int64", TValue::ordinal(type(), v), v.toInt64())
ZR_SIMPLE_TRAIT(double, Float, "Double", TValue(v).withType(type()), v.toFloat())
ZR_SIMPLE_TRAIT(float, Float, "Single", TValue(double(v)).withType(type()), float(v.toFloat()))
ZR_SIMPLE_TRAIT(QString, UString, "string", TValue(v).withType(type()), v.toString())
ZR_SIMPLE_TRAIT(QChar, WChar, "Char", TValue::ordinal(type(), v.unicode()), QChar(char16_t(v.toInt())))
ZR_SIMPLE_TRAIT(TDateTime, Float, "TDateTime", TValue(v.value).withType(type()), TDateTime(v.toFloat()))
ZR_SIMPLE_TRAIT(TAlphaColor, Integer, "TAlphaColor", TValue::ordinal(type(), v.value),
                TAlphaColor(quint32(v.toInt64())))
ZR_SIMPLE_TRAIT(QVariant, Variant, "Variant", TValue::ofVariant(v).withType(type()), v.toVariant())
#undef ZR_SIMPLE_TRAIT

template<> struct ReflectTraits<bool> {
    // Declared only: the bool TypeInfo is built in a source file rather than inline like the
    // others.
    static const TypeInfo* type();
    // Booleans are ordinals 0 and 1 of the bool type, as enumerations are.
    static TValue toValue(bool v) { return TValue::ordinal(type(), v ? 1 : 0); }
    static bool fromValue(const TValue& v) { return v.toBool(); }
};

// One TypeInfo per registered enum, named after its enum info; values travel as their underlying
// integer, so fromValue performs no range check on the ordinal.
template<reflect_detail::RegisteredEnum E> struct ReflectTraits<E> {
    static const TypeInfo* type()
    {
        static const TypeInfo* t = [] {
            auto* ti = new TypeInfo;
            ti->kind = TypeKind::Enumeration;
            ti->enumInfo = &zrEnumInfo(static_cast<E*>(nullptr));
            ti->name = ti->enumInfo->name();
            return ti;
        }();
        return t;
    }
    static TValue toValue(E v) { return TValue::ordinal(type(), qint64(v)); }
    static E fromValue(const TValue& v) { return E(v.toInt64()); }
};

// A set is stored as its bit mask: a set whose bits() is 0b101 becomes ordinal 5, and fromBits(5)
// rebuilds it.
template<reflect_detail::RegisteredEnum E> struct ReflectTraits<TSet<E>> {
    static const TypeInfo* type()
    {
        static const TypeInfo* t = [] {
            auto* ti = new TypeInfo;
            ti->kind = TypeKind::Set;
            ti->enumInfo = &zrEnumInfo(static_cast<E*>(nullptr));
            ti->name = QStringLiteral("set of ") + ti->enumInfo->name();
            return ti;
        }();
        return t;
    }
    static TValue toValue(const TSet<E>& v) { return TValue::ordinal(type(), qint64(v.bits())); }
    static TSet<E> fromValue(const TValue& v) { return TSet<E>::fromBits(quint64(v.toInt64())); }
};

// Class references share one TypeInfo per T.
template<reflect_detail::ObjectType T> struct ReflectTraits<T*> {
    static const TypeInfo* type()
    {
        static const TypeInfo* t = [] {
            auto* ti = new TypeInfo;
            ti->kind = TypeKind::Class;
            // classInfo is a function so T::staticClass() is not called while this TypeInfo is
            // built; a class describing a property of its own pointer type would otherwise
            // re-enter its own staticClass() during its first construction.
            ti->classInfo = [] { return &T::staticClass(); };
            return ti;
        }();
        return t;
    }
    static TValue toValue(T* v) { return TValue(static_cast<TObject*>(v)).withType(type()); }
    // dynamic_cast makes an object of an unrelated class read back as nullptr rather than a
    // wrongly typed pointer.
    static T* fromValue(const TValue& v) { return dynamic_cast<T*>(v.toObject()); }
};

// Every event signature uses the "TMethod" type name, though each TEvent<Args...> instantiation
// keeps its own TypeInfo; the value carried is the event's method reference.
template<class... Args> struct ReflectTraits<TEvent<Args...>> {
    static const TypeInfo* type()
    {
        static const TypeInfo* t = reflect_detail::makeType(TypeKind::Method, "TMethod");
        return t;
    }
    static TValue toValue(const TEvent<Args...>& v) { return TValue(v.ref()).withType(type()); }
    static TEvent<Args...> fromValue(const TValue& v) { return TEvent<Args...>::fromRef(v.toMethod()); }
};

// Records travel inside std::any holding exactly R.
template<reflect_detail::RegisteredRecord R> struct ReflectTraits<R> {
    static const TypeInfo* type()
    {
        static const TypeInfo* t = [] {
            auto* ti = new TypeInfo;
            ti->kind = TypeKind::Record;
            ti->recordInfo = &zrRecordInfo(static_cast<R*>(nullptr));
            ti->name = ti->recordInfo->name;
            return ti;
        }();
        return t;
    }
    static TValue toValue(const R& v) { return TValue::ofAny(type(), std::any(v)); }
    static R fromValue(const TValue& v)
    {
        // A TValue holding no R, or another record type, yields a default-constructed R rather
        // than an error.
        if (auto* a = v.asAny())
            if (auto* r = std::any_cast<R>(a))
                return *r;
        return R {};
    }
};

namespace reflect_detail {
// One dynamic-array TypeInfo per Vec/Elem pair; name only matters on the first call, since later
// calls return the cached pointer.
template<class Vec, class Elem> const TypeInfo* arrayType(const char* name)
{
    static const TypeInfo* t = [name] {
        auto* ops = new DynArrayOps;
        // All four operations expect the std::any to hold exactly Vec; any other content behaves
        // as an empty array: length 0, get empty, set false.
        ops->length = [](const std::any& a) {
            auto* v = std::any_cast<Vec>(&a);
            return v ? int(v->size()) : 0;
        };
        // make(n) gives n default elements, e.g. make(3) on std::vector<int> holds {0, 0, 0}.
        ops->make = [](int n) { return std::any(Vec(n)); };
        ops->get = [](const std::any& a, int i) -> TValue {
            auto* v = std::any_cast<Vec>(&a);
            // Out-of-range indexes are answered, not asserted: get returns an empty TValue and set
            // returns false.
            if (!v || i < 0 || i >= int(v->size()))
                return TValue();
            return ReflectTraits<Elem>::toValue((*v)[i]);
        };
        ops->set = [](std::any& a, int i, const TValue& x) {
            auto* v = std::any_cast<Vec>(&a);
            if (!v || i < 0 || i >= int(v->size()))
                return false;
            (*v)[i] = ReflectTraits<Elem>::fromValue(x);
            return true;
        };
        auto* ti = new TypeInfo;
        ti->kind = TypeKind::DynArray;
        ti->element = ReflectTraits<Elem>::type();
        // Elem may be a pointer (an array of objects): the size of the element as stored.
        ti->elementSize = int(sizeof(Elem)); // NOLINT(bugprone-sizeof-expression)
        ti->arrayOps = ops;
        // Without an explicit name the type is named after its element's type name inside
        // "TArray<...>".
        ti->name = name ? QString::fromUtf8(name) : QStringLiteral("TArray<") + ti->element->typeName() + u'>';
        return ti;
    }();
    return t;
}
} // namespace reflect_detail

// Any std::vector whose element has a trait is a dynamic array; fromValue returns an empty vector
// when the value holds a different container.
template<class E> struct ReflectTraits<std::vector<E>> {
    static const TypeInfo* type() { return reflect_detail::arrayType<std::vector<E>, E>(nullptr); }
    static TValue toValue(const std::vector<E>& v) { return TValue::ofAny(type(), std::any(v)); }
    static std::vector<E> fromValue(const TValue& v)
    {
        if (auto* a = v.asAny())
            if (auto* r = std::any_cast<std::vector<E>>(a))
                return *r;
        return {};
    }
};

// A plain list of texts (path lists and the like): a dynamic array of strings.
template<> struct ReflectTraits<QStringList> {
    // QStringList gets a fixed name instead of the generated one, and is stored as a QStringList
    // in the std::any, so a std::vector<QString> value does not read back as one.
    static const TypeInfo* type() { return reflect_detail::arrayType<QStringList, QString>("TArray<string>"); }
    static TValue toValue(const QStringList& v) { return TValue::ofAny(type(), std::any(v)); }
    static QStringList fromValue(const TValue& v)
    {
        if (auto* a = v.asAny())
            if (auto* r = std::any_cast<QStringList>(a))
                return *r;
        return {};
    }
};

// Defined here because the conversions need the traits above; a type without a trait fails to
// compile at the call.
template<class T> T TValue::to() const
{
    return ReflectTraits<T>::fromValue(*this);
}

template<class T> TValue TValue::from(const T& v)
{
    return ReflectTraits<T>::toValue(v);
}

template<class T> const TypeInfo* typeOf()
{
    return ReflectTraits<T>::type();
}

// ---- Describing a class --------------------------------------------------------------------

class PropBuilder {
public:
    // Holds a reference into the PropInfo the ClassInfo keeps, so each modifier changes the
    // registered property itself.
    explicit PropBuilder(PropInfo& p) : m_p(p) {}
    PropBuilder& readOnly() { return flag(PropFlag::ReadOnly); }
    PropBuilder& secret() { return flag(PropFlag::Secret); }
    PropBuilder& hidden() { return flag(PropFlag::Hidden); }
    PropBuilder& notStored() { return flag(PropFlag::NotStored); }
    // Attributes accumulate in the order given.
    PropBuilder& attr(const QString& a)
    {
        m_p.attributes << a;
        return *this;
    }
    // A listed public property instead of a published one.
    PropBuilder& isPublic()
    {
        m_p.published = false;
        return *this;
    }
    // Gives the property a type of another name and the same kind ("TColor", "TDate").
    PropBuilder& typeName(const QString& n);

private:
    // Flags are OR-ed, so chained calls combine: secret().hidden() sets both.
    PropBuilder& flag(PropFlag f)
    {
        m_p.flags = m_p.flags | f;
        return *this;
    }
    PropInfo& m_p;
};

namespace reflect_detail {
template<class T> using Bare = std::remove_cvref_t<T>;

template<class T> TValue argAt(const QList<TValue>& args, int i)
{
    return i < args.size() ? args[i] : TValue();
}

// The caller has checked the argument count, so args[I] is in range for every parameter; each
// argument is converted to its parameter's bare type before the call.
template<class C, class R, class... A, std::size_t... I>
TValue invokeWith(C* self, R (C::*pm)(A...), const QList<TValue>& args, std::index_sequence<I...>)
{
    if constexpr (std::is_void_v<R>) {
        (self->*pm)(ReflectTraits<Bare<A>>::fromValue(args[int(I)])...);
        return TValue();
    } else {
        return ReflectTraits<Bare<R>>::toValue((self->*pm)(ReflectTraits<Bare<A>>::fromValue(args[int(I)])...));
    }
}

// Procedures get a null result type, which marks them as having no result.
template<class R> const TypeInfo* resultType()
{
    if constexpr (std::is_void_v<R>)
        return nullptr;
    else
        return ReflectTraits<Bare<R>>::type();
}
} // namespace reflect_detail

template<class T> class ClassBuilder {
public:
    explicit ClassBuilder(ClassInfo& ci) : m_ci(ci) {}

    // A data member: read and written directly. A member that is itself an object (held by
    // value) is a class-kind property that reads as a pointer to it and cannot be replaced.
    template<class C, class M>
    requires(!std::is_function_v<M>) PropBuilder prop(const QString& name, M C::*member)
    {
        // The member may be declared in a base C of T; closures cast the TObject to T and the
        // member pointer applies through that base.
        static_assert(std::is_base_of_v<C, T>);
        PropInfo p;
        p.name = name;
        p.plainMember = true;
        // An object held by value gets neither setter nor field: it is read-only and reads as the
        // address of the sub-object inside its owner.
        if constexpr (std::is_base_of_v<TObject, M>) {
            p.type = ReflectTraits<M*>::type();
            p.getter = [member](const TObject* o) {
                auto* self = static_cast<const T*>(o);
                return TValue(static_cast<TObject*>(const_cast<M*>(&(self->*member))))
                    .withType(ReflectTraits<M*>::type());
            };
        } else {
            p.type = ReflectTraits<M>::type();
            p.getter = [member](const TObject* o) {
                return ReflectTraits<M>::toValue(static_cast<const T*>(o)->*member);
            };
            p.setter = [member](TObject* o, const TValue& v) {
                static_cast<T*>(o)->*member = ReflectTraits<M>::fromValue(v);
                return true;
            };
            // The raw address of the member's storage, given only for non-object members.
            p.field = [member](const TObject* o) -> const void* { return &(static_cast<const T*>(o)->*member); };
        }
        return PropBuilder(m_ci.addProperty(std::move(p)));
    }

    // Getter and optional setter member functions; either may be nullptr.
    template<class G, class S = std::nullptr_t>
    PropBuilder prop(const QString& name, G getter,
                     S setter = nullptr) requires(!std::is_member_object_pointer_v<G> || std::is_null_pointer_v<G>)
    {
        PropInfo p;
        p.name = name;
        // A getter may be any callable std::invoke accepts with a const T*; its result type,
        // stripped of const and reference, picks the trait.
        if constexpr (!std::is_null_pointer_v<G>) {
            using V = reflect_detail::Bare<std::invoke_result_t<G, const T*>>;
            p.type = ReflectTraits<V>::type();
            p.getter = [getter](const TObject* o) {
                return ReflectTraits<V>::toValue(std::invoke(getter, static_cast<const T*>(o)));
            };
        }
        // With a getter present its type wins; a setter-only property takes its type from the
        // setter's parameter.
        if constexpr (!std::is_null_pointer_v<S>) {
            using V = reflect_detail::Bare<typename SetterArg<S>::type>;
            if (!p.type)
                p.type = ReflectTraits<V>::type();
            p.setter = [setter](TObject* o, const TValue& v) {
                std::invoke(setter, static_cast<T*>(o), ReflectTraits<V>::fromValue(v));
                return true;
            };
        }
        return PropBuilder(m_ci.addProperty(std::move(p)));
    }

    // A published method, callable by name (arguments converted from TValue) and usable as an
    // event handler found by name.
    template<class C, class R, class... A>
    MethodInfo& method(const QString& name, R (C::*pm)(A...), std::initializer_list<const char*> paramNames = {})
    {
        // Parameters without a given name are numbered by position: two parameters with {"aItem"}
        // become aItem and p1.
        static_assert(std::is_base_of_v<C, T>);
        MethodInfo m;
        m.name = name;
        // The key of the member-function pointer, stored alongside the name.
        m.code = MethodKey::of(pm);
        m.result = reflect_detail::resultType<R>();
        int i = 0;
        std::vector<QString> names;
        for (const char* n : paramNames)
            names.push_back(QString::fromUtf8(n));
        ((m.params.push_back({i < int(names.size()) ? names[i] : QStringLiteral("p%1").arg(i),
                              ReflectTraits<reflect_detail::Bare<A>>::type()}),
          ++i),
         ...);
        // Throwing on a count mismatch lets invokeWith index the arguments directly.
        m.invoker = [pm](TObject* o, const QList<TValue>& args) -> TValue {
            if (args.size() != int(sizeof...(A)))
                throw std::invalid_argument("wrong number of arguments");
            return reflect_detail::invokeWith(static_cast<C*>(static_cast<T*>(o)), pm, args,
                                              std::index_sequence_for<A...> {});
        };
        // Only methods with no result get a binder, so only those can be bound as event handlers.
        if constexpr (std::is_void_v<R>) {
            m.binder = [pm](TObject* o) { return TEvent<A...>(static_cast<T*>(o), pm).ref(); };
        }
        return m_ci.addMethod(std::move(m));
    }

    // A constructor, published by name (the original's "Create"): marked as one, it makes a new
    // object of this class for ClassInfo::construct. Without a maker the object is the class's
    // default-constructed one; a maker (a static function) takes the arguments. Either way the
    // object's create() and AfterConstruction() run afterwards.
    MethodInfo& constructor(const QString& name = QStringLiteral("Create"))
    {
        // Needs a concrete, default-constructible T; the unary + turns the capture-less lambda
        // into a plain T*(*)() so the overload below takes it.
        static_assert(std::is_default_constructible_v<T> && !std::is_abstract_v<T>);
        return constructor(
            name, +[]() -> T* { return new T(); });
    }
    template<class... A>
    MethodInfo& constructor(const QString& name, T* (*make)(A...), std::initializer_list<const char*> paramNames = {})
    {
        MethodInfo m;
        m.name = name;
        m.isConstructor = true;
        m.result = ReflectTraits<T*>::type();
        int i = 0;
        std::vector<QString> names;
        for (const char* n : paramNames)
            names.push_back(QString::fromUtf8(n));
        ((m.params.push_back({i < int(names.size()) ? names[i] : QStringLiteral("p%1").arg(i),
                              ReflectTraits<reflect_detail::Bare<A>>::type()}),
          ++i),
         ...);
        // The object argument is ignored: a constructor runs without an instance and returns the
        // new object, which the caller then owns.
        m.invoker = [make](TObject*, const QList<TValue>& args) -> TValue {
            if (args.size() != int(sizeof...(A)))
                throw std::invalid_argument("wrong number of arguments");
            // An immediately called generic lambda expands the argument indexes, converting each
            // argument to its parameter's type.
            return [&]<std::size_t... I>(std::index_sequence<I...>)
            {
                return TValue(
                    static_cast<TObject*>(make(ReflectTraits<reflect_detail::Bare<A>>::fromValue(args[int(I)])...)));
            }
            (std::index_sequence_for<A...> {});
        };
        return m_ci.addMethod(std::move(m));
    }

    ClassInfo& info() { return m_ci; }

private:
    // Primary template left undefined; only the single-parameter member-function form below has a
    // type.
    template<class S> struct SetterArg;
    template<class C, class R, class A> struct SetterArg<R (C::*)(A)> {
        using type = A;
    };

    ClassInfo& m_ci;
};

namespace reflect_detail {
// Builds the ClassInfo but does not register it; ZR_REGISTER's registerClassLazily records the
// name, and the registry calls staticClass() on first lookup.
template<class T>
const ClassInfo* buildClass(const char* name, const char* unit, const ClassInfo* parent,
                            void (*describe)(ClassBuilder<T>&))
{
    auto* ci = new ClassInfo(QString::fromUtf8(name), QString::fromUtf8(unit), parent);
    // Abstract or non-default-constructible classes get no factory.
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
        ci->setFactory([] { return static_cast<TObject*>(new T()); });
    ClassBuilder<T> b(*ci);
    // The whole description runs before finish(), so every property and method is in place when
    // finish() sees the class.
    describe(b);
    ci->finish();
    return ci;
}
} // namespace reflect_detail

// Defines Class::staticClass() and registers the class for lookup by name. Follow it with
// the body that describes the properties through `c`.
#define ZR_REGISTER(Class, Unit)                                                                                       \
    static void zrDescribe_##Class(ClassBuilder<Class>& c);                                                            \
    const ClassInfo& Class::staticClass()                                                                              \
    {                                                                                                                  \
        static const ClassInfo* ci =                                                                                   \
            reflect_detail::buildClass<Class>(#Class, Unit, &Class::inherited::staticClass(), &zrDescribe_##Class);    \
        return *ci;                                                                                                    \
    }                                                                                                                  \
    [[maybe_unused]] static const bool zrRegistered_##Class = registerClassLazily(#Class, Unit, &Class::staticClass);  \
    static void zrDescribe_##Class([[maybe_unused]] ClassBuilder<Class>& c)

// Lists the fields of a record declared with ZR_RECORD.
#define ZR_RECORD_FIELDS(R)                                                                                            \
    static void zrDescribeRecord_##R(RecordBuilder<R>& r);                                                             \
    const RecordInfo& zrRecordInfo(R*)                                                                                 \
    {                                                                                                                  \
        static const RecordInfo* info = [] {                                                                           \
            auto* ri = new RecordInfo;                                                                                 \
            ri->name = QStringLiteral(#R);                                                                             \
            ri->makeDefault = [] { return std::any(R {}); };                                                           \
            RecordBuilder<R> b(*ri);                                                                                   \
            zrDescribeRecord_##R(b);                                                                                   \
            return ri;                                                                                                 \
        }();                                                                                                           \
        return *info;                                                                                                  \
    }                                                                                                                  \
    static void zrDescribeRecord_##R(RecordBuilder<R>& r)

// Field accessors work on a std::any holding exactly R: reading another content gives an empty
// TValue, writing it returns false.
template<class R> class RecordBuilder {
public:
    explicit RecordBuilder(RecordInfo& ri) : m_ri(ri) {}
    template<class M> void field(const QString& name, M R::*member)
    {
        FieldInfo f;
        f.name = name;
        f.type = ReflectTraits<M>::type();
        f.get = [member](const std::any& a) -> TValue {
            auto* r = std::any_cast<R>(&a);
            return r ? ReflectTraits<M>::toValue(r->*member) : TValue();
        };
        f.set = [member](std::any& a, const TValue& v) {
            auto* r = std::any_cast<R>(&a);
            if (!r)
                return false;
            r->*member = ReflectTraits<M>::fromValue(v);
            return true;
        };
        m_ri.fields.push_back(std::move(f));
    }

private:
    RecordInfo& m_ri;
};

// A new object of class T with both construction phases run (bare: create() skipped).
template<class T, class... A> T* newObject(A&&... args)
{
    // Owning the object until both phases finish means an exception from either one deletes it
    // before reaching the caller.
    std::unique_ptr<T> o(new T(std::forward<A>(args)...));
    o->create(); // a failure here frees the half-made object and reaches the caller
    o->AfterConstruction();
    return o.release();
}

// Same as newObject without create(); only AfterConstruction runs.
template<class T, class... A> T* newBareObject(A&&... args)
{
    std::unique_ptr<T> o(new T(std::forward<A>(args)...));
    o->AfterConstruction();
    return o.release();
}
