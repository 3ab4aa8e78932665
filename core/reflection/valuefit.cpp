/*
 * Checks a value against a member's type before it is stored. Integers are checked against a range
 * chosen from the kind and type name, and date-time floats against the calendar check. Empty
 * values, other kinds and other float names fit.
 */
#include "core/reflection/valuefit.h"

#include "core/tdatetime.h"

#include <limits>

void integerRange(const TypeInfo* t, qint64* lowest, qint64* highest)
{
    const QString name = t ? t->typeName() : QString();
    if (t && t->kind == TypeKind::Int64) {
        *lowest = std::numeric_limits<qint64>::min();
        *highest = std::numeric_limits<qint64>::max();
    } else if (name == QLatin1String("Integer")) {
        *lowest = std::numeric_limits<qint32>::min();
        *highest = std::numeric_limits<qint32>::max();
    } else if (name == QLatin1String("Cardinal") || name == QLatin1String("TAlphaColor")) {
        *lowest = 0;
        *highest = std::numeric_limits<quint32>::max();
    } else {
        *lowest = std::numeric_limits<qint32>::min();
        *highest = std::numeric_limits<quint32>::max();
    }
}

bool integerFits(const TypeInfo* t, qint64 v)
{
    qint64 lowest = 0, highest = 0;
    integerRange(t, &lowest, &highest);
    return v >= lowest && v <= highest;
}

bool fitsType(const TypeInfo* t, const TValue& v, QString* why)
{
    if (!t || v.isEmpty())
        return true;
    // Example: -1 fails for a type named Cardinal, whose range starts at 0.
    if (t->kind == TypeKind::Integer && !integerFits(t, v.toInt64())) {
        if (why)
            *why = QStringLiteral("%1 is out of the range of %2").arg(v.toInt64()).arg(t->typeName());
        return false;
    }
    const QString name = t->kind == TypeKind::Float ? t->typeName() : QString();
    // Zero, the empty date-time, is accepted without the calendar check.
    if ((name == QLatin1String("TDateTime") || name == QLatin1String("TDate")) && v.toFloat() != 0 &&
        !isValidTDateTime(TDateTime(v.toFloat()))) {
        if (why)
            *why = QStringLiteral("%1 is not a date and time between 0001-01-01 and 9999-12-31")
                       .arg(QString::number(v.toFloat(), 'g', 17));
        return false;
    }
    return true;
}
