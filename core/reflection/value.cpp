/*
 * Converts between TValue's variant alternatives and plain C++ and Qt values. The variant index
 * fixes what each reader does: 1 qint64, 2 double, 3 QString, 4 TObject*, 5 MethodRef, 6 QVariant,
 * 7 std::any. An alternative a reader does not handle gives an empty or zero result. The type
 * pointer matters only for integers, which it turns into names, sets, characters or Booleans.
 */
#include "core/reflection/value.h"

#include "core/reflection/object.h"

TValue::TValue(int v) : m_data(qint64(v))
{}
TValue::TValue(qint64 v) : m_data(v)
{}
TValue::TValue(double v) : m_data(v)
{}
// Booleans are stored as the integers 0 and 1, and stay untyped unless a type is set later.
TValue::TValue(bool v) : m_data(qint64(v ? 1 : 0))
{}
TValue::TValue(const QString& v) : m_data(v)
{}
TValue::TValue(TObject* v) : m_data(v)
{}
TValue::TValue(const MethodRef& v) : m_data(v)
{}

TValue TValue::ordinal(const TypeInfo* type, qint64 v)
{
    TValue r(v);
    r.m_type = type;
    return r;
}

TValue TValue::ofVariant(const QVariant& v)
{
    TValue r;
    r.m_data = v;
    return r;
}

TValue TValue::ofAny(const TypeInfo* type, std::any v)
{
    TValue r;
    r.m_type = type;
    r.m_data = std::move(v);
    return r;
}

// Holds no data, like an empty value, but isNull() tells the two apart.
TValue TValue::null()
{
    TValue r;
    r.m_null = true;
    return r;
}

TObject* TValue::toObject() const
{
    if (auto* o = std::get_if<TObject*>(&m_data))
        return *o;
    // A method reference yields the object it is bound to.
    if (auto* m = std::get_if<MethodRef>(&m_data))
        return m->object;
    return nullptr;
}

QString TValue::toString() const
{
    switch (m_data.index()) {
    case 1: {
        const qint64 v = std::get<qint64>(m_data);
        // Example: 2 typed as an enumeration with names a, b, c gives c; typed as a set over the
        // same names it gives [b]; an untyped 2 gives 2.
        if (m_type && m_type->kind == TypeKind::Enumeration && m_type->enumInfo)
            return m_type->enumInfo->nameOf(v);
        if (m_type && m_type->kind == TypeKind::Set && m_type->enumInfo)
            return setToString(*m_type->enumInfo, quint64(v));
        if (m_type && m_type->kind == TypeKind::WChar)
            return QString(QChar(char16_t(v)));
        return QString::number(v);
    }
    case 2:
        // Fifteen significant digits, in whichever of fixed or exponent form is shorter.
        return QString::number(std::get<double>(m_data), 'g', 15);
    case 3:
        return std::get<QString>(m_data);
    case 4: {
        TObject* o = std::get<TObject*>(m_data);
        // An object gives its class name rather than its contents, and a null object gives an
        // empty string.
        return o ? o->ClassName() : QString();
    }
    case 6:
        return std::get<QVariant>(m_data).toString();
    default:
        return QString();
    }
}

qint64 TValue::toInt64() const
{
    switch (m_data.index()) {
    case 1:
        return std::get<qint64>(m_data);
    case 2:
        // The cast drops the fraction toward zero: 2.9 gives 2, and -2.9 gives -2.
        return qint64(std::get<double>(m_data));
    case 3:
        return std::get<QString>(m_data).toLongLong();
    case 6:
        return std::get<QVariant>(m_data).toLongLong();
    default:
        return 0;
    }
}

double TValue::toFloat() const
{
    switch (m_data.index()) {
    case 1:
        return double(std::get<qint64>(m_data));
    case 2:
        return std::get<double>(m_data);
    case 3:
        return std::get<QString>(m_data).toDouble();
    case 6:
        return std::get<QVariant>(m_data).toDouble();
    default:
        return 0;
    }
}

bool TValue::toBool() const
{
    switch (m_data.index()) {
    case 1:
        return std::get<qint64>(m_data) != 0;
    case 2:
        return std::get<double>(m_data) != 0;
    case 3:
        // Only the text true, in any case, counts as true; "1" and "yes" are false.
        return std::get<QString>(m_data).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    case 4:
        return std::get<TObject*>(m_data) != nullptr;
    case 5:
        return std::get<MethodRef>(m_data).assigned();
    case 6:
        return std::get<QVariant>(m_data).toBool();
    default:
        return false;
    }
}

MethodRef TValue::toMethod() const
{
    if (auto* m = std::get_if<MethodRef>(&m_data))
        return *m;
    return MethodRef();
}

QVariant TValue::toVariant() const
{
    switch (m_data.index()) {
    case 1:
        // A Boolean-typed integer becomes a QVariant bool, so Qt readers see true or false instead
        // of 0 or 1.
        if (m_type && m_type->kind == TypeKind::Enumeration && m_type->enumInfo && m_type->enumInfo->isBoolean())
            return QVariant(std::get<qint64>(m_data) != 0);
        return QVariant(std::get<qint64>(m_data));
    case 2:
        return QVariant(std::get<double>(m_data));
    case 3:
        return QVariant(std::get<QString>(m_data));
    case 6:
        return std::get<QVariant>(m_data);
    default:
        return QVariant();
    }
}
