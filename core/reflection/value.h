#pragma once
// TValue: a property value of any kind together with its type.
#include "core/reflection/method.h"
#include "core/reflection/typeinfo.h"

#include <any>
#include <variant>

// A value of any property kind together with its type: what reflection reads and writes.
// Ordinal kinds (integers, characters, enumerations, sets, colours) hold a 64-bit integer;
// records and dynamic arrays hold their C++ value in a std::any.
class TValue {
public:
    TValue() = default; // empty
    TValue(int v);
    TValue(qint64 v);
    TValue(double v);
    TValue(bool v);
    TValue(const QString& v);
    TValue(const char* v) : TValue(QString::fromUtf8(v)) {}
    TValue(TObject* v);
    TValue(const MethodRef& v);

    static TValue ordinal(const TypeInfo* type, qint64 v);
    static TValue ofVariant(const QVariant& v);
    static TValue ofAny(const TypeInfo* type, std::any v);
    static TValue null();

    const TypeInfo* type() const { return m_type; }
    TValue withType(const TypeInfo* t) const&
    {
        TValue c = *this;
        c.m_type = t;
        return c;
    }
    TValue withType(const TypeInfo* t) &&
    {
        m_type = t;
        return std::move(*this);
    }
    // The type's kind, or what the value holds when it has no type (inline: the walks of
    // the serializer and the persistence engine ask it several times for every property).
    TypeKind kind() const
    {
        if (m_type)
            return m_type->kind;
        switch (m_data.index()) {
        case 1:
            return TypeKind::Int64;
        case 2:
            return TypeKind::Float;
        case 3:
            return TypeKind::UString;
        case 4:
            return TypeKind::Class;
        case 5:
            return TypeKind::Method;
        case 6:
            return TypeKind::Variant;
        default:
            return TypeKind::Unknown;
        }
    }
    bool isEmpty() const { return std::holds_alternative<std::monostate>(m_data); }
    bool isNull() const { return m_null; }

    bool isOrdinal() const { return std::holds_alternative<qint64>(m_data); }
    bool holdsObject() const { return std::holds_alternative<TObject*>(m_data); } // none counts
    TObject* toObject() const;
    QString toString() const;
    int toInt() const { return int(toInt64()); }
    qint64 toInt64() const;
    double toFloat() const;
    bool toBool() const;
    MethodRef toMethod() const;
    QVariant toVariant() const;
    const std::any* asAny() const { return std::get_if<std::any>(&m_data); }
    // The text held, as toString() gives it, without a copy; nullptr when the value holds none.
    const QString* asString() const { return std::get_if<QString>(&m_data); }

    // Typed access through the reflection traits (declared in reflect.h).
    template<class T> T to() const;
    template<class T> static TValue from(const T& v);

private:
    const TypeInfo* m_type = nullptr;
    bool m_null = false;
    std::variant<std::monostate, qint64, double, QString, TObject*, MethodRef, QVariant, std::any> m_data;
};
