/*
 * Turns rows of QVariant values into the compact JSON objects of the table text, choosing each
 * member's form by its column's type. The readers in the anonymous namespace coerce a value to a
 * Boolean, an integer or a day count, and a value they cannot read is left out as a null would be.
 * addRow appends each row's object to a comma-joined buffer that tableText wraps in brackets, so
 * rows come out in the order they are added and clear resets buffer and count together. A name
 * table maps each column type to its lower-case name and back.
 */
#include "services/client/table/tabletextwriter.h"

#include "core/json/xjsonwriter.h"
#include "core/serializer/trttijson.h"
#include "core/tdatetime.h"

#include <QDate>
#include <QDateTime>
#include <QStringDecoder>
#include <QTime>

#include <array>
#include <cmath>

namespace {
struct TypeName {
    TableColumnType type;
    const char* name;
};
// One entry for each of the 22 enum values. Both lookups scan it in order, so a name maps to the
// first type that matches.
constexpr std::array<TypeName, 22> kTypeNames {{
    {TableColumnType::String, "string"},       {TableColumnType::WideString, "widestring"},
    {TableColumnType::FixedChar, "fixedchar"}, {TableColumnType::FixedWideChar, "fixedwidechar"},
    {TableColumnType::Memo, "memo"},           {TableColumnType::WideMemo, "widememo"},
    {TableColumnType::Blob, "blob"},           {TableColumnType::Boolean, "boolean"},
    {TableColumnType::ShortInt, "shortint"},   {TableColumnType::SmallInt, "smallint"},
    {TableColumnType::Word, "word"},           {TableColumnType::Integer, "integer"},
    {TableColumnType::AutoInc, "autoinc"},     {TableColumnType::LargeInt, "largeint"},
    {TableColumnType::Float, "float"},         {TableColumnType::Single, "single"},
    {TableColumnType::FMTBcd, "fmtbcd"},       {TableColumnType::Date, "date"},
    {TableColumnType::Time, "time"},           {TableColumnType::DateTime, "datetime"},
    {TableColumnType::TimeStamp, "timestamp"}, {TableColumnType::Other, "other"},
}};

bool isMetaType(const QVariant& v, QMetaType::Type t)
{
    // Compares the exact type id: a QString holding "1" is not a Bool here.
    return v.metaType().id() == int(t);
}

bool isWholeNumberType(const QVariant& v)
{
    // The :: reaches the public function that takes a QMetaType rather than this one.
    return ::isWholeNumberType(v.metaType());
}

QString timeText(const QTime& t)
{
    // Milliseconds show only when they are not zero: a time is "12:30:05.250" with them and
    // "12:30:05" without.
    return t.toString(t.msec() != 0 ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
}

// The Boolean a value's text form reads as: "true"/"false" in any case, or a number (not 0 is
// true). Anything else is no Boolean.
std::optional<bool> readBoolean(const QVariant& v)
{
    // A real Bool is taken as it is. Any other value goes through its trimmed text form, so
    // "TRUE", 2 and " 0 " all read, while "yes" gives nullopt.
    if (isMetaType(v, QMetaType::Bool))
        return v.toBool();
    const QString t = TableTextWriter::valueText(v).trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (ok)
        return d != 0;
    return std::nullopt;
}

std::optional<qint64> readInteger(const QVariant& v)
{
    // A Bool counts as 1 or 0 before the whole-number check, which does not accept Bool.
    if (isMetaType(v, QMetaType::Bool))
        return v.toBool() ? 1 : 0;
    if (isWholeNumberType(v))
        return v.toLongLong();
    bool ok = false;
    const QString t = TableTextWriter::valueText(v).trimmed();
    // Text is tried as an integer first, so a large value keeps every digit, and only then as a
    // double.
    const qint64 i = t.toLongLong(&ok);
    if (ok)
        return i;
    const double d = t.toDouble(&ok);
    // A double is taken only when finite, whole and under about 9.2e18 in size, so qint64(d)
    // cannot overflow: "42.0" gives 42, while "42.5" and "1e19" give nullopt.
    if (ok && std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18)
        return qint64(d);
    return std::nullopt;
}

// A date-time value as a day count: a date-time or date, a number that already is one, or a
// text in ISO form. A date-time is read as the wall time it shows, also one its zone skips.
std::optional<double> readDayCount(const QVariant& v)
{
    if (isMetaType(v, QMetaType::QDateTime)) {
        const QDateTime dt = v.toDateTime();
        // An invalid date or time part gives nullopt, and rowText then leaves the member out.
        return dt.date().isValid() && dt.time().isValid() ? std::optional<double>(toTDateTime(dt).value) : std::nullopt;
    }
    if (isMetaType(v, QMetaType::QDate)) {
        const QDate d = v.toDate();
        // A date alone counts as midnight, so its day count has no fraction.
        return d.isValid() ? std::optional<double>(toTDateTime(d, QTime(0, 0)).value) : std::nullopt;
    }
    // A number is taken as a day count already; NaN or infinity gives nullopt.
    if (isMetaType(v, QMetaType::Double) || isMetaType(v, QMetaType::Float) || isWholeNumberType(v)) {
        const double d = v.toDouble();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    // Every other value is read as ISO text through wallDateTimeFromText, so a date, a blank and a
    // time read as one date-time.
    const QDateTime dt = wallDateTimeFromText(v.toString());
    return dt.isValid() ? std::optional<double>(toTDateTime(dt).value) : std::nullopt;
}
// A text in a date's form, "yyyy-MM-dd...", that names no day: the database's zero date
// ("0000-00-00 00:00:00"), or a day it let in that does not exist.
bool namesNoDay(const QVariant& v)
{
    if (!isMetaType(v, QMetaType::QString))
        return false;
    const QString t = v.toString();
    // The text needs at least ten characters, with dashes at positions 4 and 7 and digits at the
    // other eight of the first ten; "0000-00-00 00:00:00" passes.
    if (t.size() < 10 || t[4] != u'-' || t[7] != u'-')
        return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < u'0' || t[i] > u'9')
            return false;
    // Only the first ten characters are parsed. A day that exists gives false, so only a text
    // naming no real day counts.
    return !QDate::fromString(t.left(10), Qt::ISODate).isValid();
}
} // namespace

QString tableColumnTypeName(TableColumnType t)
{
    for (const TypeName& n : kTypeNames)
        if (n.type == t)
            return QString::fromLatin1(n.name);
    // Only an enum value outside the table reaches this fallback.
    return QStringLiteral("other");
}

std::optional<TableColumnType> tableColumnTypeFromName(QStringView name)
{
    // Compared without regard to case, so "Integer" and "INTEGER" both give Integer.
    for (const TypeName& n : kTypeNames)
        if (name.compare(QLatin1String(n.name), Qt::CaseInsensitive) == 0)
            return n.type;
    return std::nullopt;
}

TableTextWriter::TableTextWriter(QList<TableColumn> columns, bool datesAsStrings)
    : m_columns(std::move(columns)), m_datesAsStrings(datesAsStrings)
{}

QStringList TableTextWriter::leftOut() const
{
    // Names come in column order.
    QStringList r;
    for (const TableColumn& c : m_columns)
        if (c.type == TableColumnType::Other)
            r << c.name;
    return r;
}

QString TableTextWriter::valueText(const QVariant& v)
{
    // A null gives the empty string, which is also what text columns write for a null.
    if (isNullValue(v))
        return QString();
    switch (v.metaType().id()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
        // Double and Float both go to FloatToText as a double.
        return QString::fromLatin1(XJSONWriter::FloatToText(v.toDouble()));
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime:
        return timeText(v.toTime());
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        return dt.date().toString(QStringLiteral("yyyy-MM-dd")) + u' ' + timeText(dt.time());
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = v.toByteArray();
        // A stateless decoder reports an error for the whole buffer. On any invalid byte the text
        // falls back to Latin-1, one character per byte.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(bytes);
        return utf8.hasError() ? QString::fromLatin1(bytes) : text;
    }
    default:
        break;
    }
    // ULongLong is kept unsigned, so a value above the signed 64-bit maximum does not show as
    // negative.
    if (isWholeNumberType(v))
        return isMetaType(v, QMetaType::ULongLong) ? QString::number(v.toULongLong()) : QString::number(v.toLongLong());
    // Any other type uses QVariant's own string conversion.
    return v.toString();
}

QByteArray TableTextWriter::rowText(const QList<QVariant>& values) const
{
    QByteArray out;
    {
        // The writer lives only in this block, so it is closed and gone before out is returned.
        XJSONWriter w(&out);
        w.WriteBeginObject();
        for (qsizetype i = 0; i < m_columns.size(); ++i) {
            const TableColumn& c = m_columns[i];
            // values.value(i) gives an invalid QVariant past the end of the list, so a short list
            // writes its missing columns as nulls.
            const QVariant v = values.value(i);
            const bool null = isNullValue(v);
            switch (c.type) {
            case TableColumnType::Other:
                // An Other column writes nothing, not even its name.
                break;
            case TableColumnType::Boolean:
            case TableColumnType::ShortInt: {
                if (null)
                    break;
                std::optional<bool> b;
                // A Boolean column reads the value as a Boolean. A ShortInt column reads an
                // integer and writes whether it is not zero, so 5 gives true and "abc" gives no
                // member.
                if (c.type == TableColumnType::Boolean)
                    b = readBoolean(v);
                else if (const std::optional<qint64> n = readInteger(v))
                    b = *n != 0;
                // A value that cannot be read is left out, as a null would be.
                if (b)
                    w.WriteName(c.name).WriteBoolean(*b);
                break;
            }
            case TableColumnType::Integer:
            case TableColumnType::AutoInc: {
                if (null)
                    break;
                // A text that is no integer, such as "x", leaves the member out; "7.0" is written
                // as 7.
                if (const std::optional<qint64> n = readInteger(v))
                    w.WriteName(c.name).WriteInteger(*n);
                break;
            }
            case TableColumnType::DateTime:
            case TableColumnType::TimeStamp: {
                if (m_datesAsStrings) {
                    // As text they are like the other text columns: a null is "".
                    w.WriteName(c.name).WriteString(null ? QString() : valueText(v));
                } else if (null) {
                    break;
                } else if (const std::optional<double> d = readDayCount(v)) {
                    w.WriteName(c.name).WriteDouble(*d);
                } else if (namesNoDay(v)) {
                    // The zero date: its text, never taken for a null.
                    w.WriteName(c.name).WriteString(v.toString());
                }
                break;
            }
            default:
                // Every other type writes a string, "" for a null, so these members are always
                // present.
                w.WriteName(c.name).WriteString(null ? QString() : valueText(v));
                break;
            }
        }
        w.WriteEndObject();
        w.Close();
    }
    return out;
}

void TableTextWriter::addRow(const QList<QVariant>& values)
{
    // The comma goes before every row but the first, so the buffer never ends in a comma and
    // tableText can simply wrap it in brackets.
    if (m_rows > 0)
        m_text += ',';
    m_text += rowText(values);
    ++m_rows;
}

void TableTextWriter::clear()
{
    // The columns and datesAsStrings stay; only the rows written so far go.
    m_text.clear();
    m_rows = 0;
}

QDateTime wallDateTimeFromText(QStringView text)
{
    // The serializer's reading, so that a text means one date-time wherever it is read. It is
    // arithmetic on the digits: a wall time a local clock skips is read too, and no value asks
    // the system for its zone.
    double value = 0;
    // A text the serializer cannot read gives an invalid QDateTime.
    if (!serialDateTimeFromText(text.toString(), &value))
        return QDateTime();
    return wallDateTime(TDateTime(value));
}

bool isWholeNumberType(QMetaType t)
{
    // Bool, floating types and QChar are not counted; the char types are, as numbers.
    switch (t.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}
