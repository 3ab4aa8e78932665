#pragma once
// TypeInfo, TypeKind and EnumInfo: the types a published property can have.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <any>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

class TObject;
class ClassInfo;
class TValue;

// The kinds a published property can have; the order is the one the persistence code and the
// inspector were written against, so new kinds go at the end.
enum class TypeKind : std::uint8_t {
    Unknown,
    Integer,
    Char,
    Enumeration,
    Float,
    String,
    Set,
    Class,
    Method,
    WChar,
    LString,
    WString,
    Variant,
    Array,
    Record,
    Interface,
    Int64,
    DynArray,
    UString,
    ClassRef,
    Pointer,
    Procedure
};

QString typeKindName(TypeKind k);

// Names and values of an enumeration; values run from 0 upwards without gaps.
class EnumInfo {
public:
    // `names` is the comma-separated list as written in the source ("a, b, c").
    EnumInfo(const char* typeName, const char* names);
    EnumInfo(QString typeName, QStringList names);

    QString name() const { return m_name; }
    const QStringList& names() const { return m_names; }
    int count() const { return int(m_names.size()); }
    bool isBoolean() const { return m_name == QLatin1String("Boolean"); }
    // Empty for a value out of range.
    QString nameOf(qint64 value) const;
    // -1 when no value has that name (compared without regard to case).
    int valueOf(QStringView name) const;

private:
    QString m_name;
    QStringList m_names;
};

const EnumInfo& booleanEnumInfo();

struct TypeInfo;

// One field of a record; reads and writes work on a record value held in a std::any.
struct FieldInfo {
    QString name;
    const TypeInfo* type = nullptr;
    std::function<TValue(const std::any&)> get;
    std::function<bool(std::any&, const TValue&)> set;
};

struct RecordInfo {
    QString name;
    std::vector<FieldInfo> fields; // declaration order
    std::function<std::any()> makeDefault;
    const FieldInfo* field(QStringView name) const;
};

// Element access for dynamic arrays (std::vector<T>, QStringList) held in a std::any.
struct DynArrayOps {
    std::function<int(const std::any&)> length;
    std::function<std::any(int)> make;
    std::function<TValue(const std::any&, int)> get;
    std::function<bool(std::any&, int, const TValue&)> set;
};

struct TypeInfo {
    TypeKind kind = TypeKind::Unknown;
    QString name;
    const ClassInfo* (*classInfo)() = nullptr; // Class and ClassRef: the declared class
    const EnumInfo* enumInfo = nullptr; // Enumeration; Set: the element enumeration
    const RecordInfo* recordInfo = nullptr; // Record
    const TypeInfo* element = nullptr; // DynArray
    int elementSize = 0; // DynArray
    const DynArrayOps* arrayOps = nullptr; // DynArray

    const ClassInfo* declaredClass() const { return classInfo ? classInfo() : nullptr; }
    // The type's name; a class type is named after its class, looked up only when asked so
    // that a class may have properties of its own type.
    QString typeName() const;
};

// Strong types whose type names the persistence and the inspector look at.
struct TDateTime {
    double value = 0;
    TDateTime() = default;
    TDateTime(double v) : value(v) {}
    operator double() const { return value; }
};

struct TAlphaColor {
    quint32 value = 0;
    TAlphaColor() = default;
    TAlphaColor(quint32 v) : value(v) {}
    operator quint32() const { return value; }
};

// A set over an enumeration with at most 64 values, stored as its bit value.
template<class E> class TSet {
public:
    TSet() = default;
    TSet(std::initializer_list<E> items)
    {
        for (E e : items)
            include(e);
    }
    static TSet fromBits(quint64 b)
    {
        TSet s;
        s.m_bits = b;
        return s;
    }
    quint64 bits() const { return m_bits; }
    bool contains(E e) const { return m_bits & (quint64(1) << int(e)); }
    void include(E e) { m_bits |= quint64(1) << int(e); }
    void exclude(E e) { m_bits &= ~(quint64(1) << int(e)); }
    bool operator==(const TSet&) const = default;

private:
    quint64 m_bits = 0;
};

// The text of a set, "[a,b]", and back; unknown names make the parse fail.
QString setToString(const EnumInfo& e, quint64 bits, bool brackets = true);
bool stringToSet(const EnumInfo& e, QStringView text, quint64* bits);

// Declares an enumeration to the reflection registry:  ZR_ENUM(TLevel, xNormal, xError, xWarn)
// at namespace scope after the enumeration. The names are taken from the source text.
#define ZR_ENUM(E, ...)                                                                                                \
    inline const EnumInfo& zrEnumInfo(E*)                                                                              \
    {                                                                                                                  \
        static const EnumInfo info(#E, #__VA_ARGS__);                                                                  \
        return info;                                                                                                   \
    }

// Declares a record type; its fields are listed once in a .cpp with ZR_RECORD_FIELDS.
#define ZR_RECORD(R) const RecordInfo& zrRecordInfo(R*);
