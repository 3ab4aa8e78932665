/*
 * Maps a column that Qt's SQL layer describes to a TableColumnType. sqlColumnType goes first by
 * the server's type code, which the driver reports as the field's typeID. For the codes shared by
 * text and binary columns, it uses the field's value type to tell the two apart. When the code is
 * not in its list, it falls back to fromValueType, which goes by the Qt value type alone.
 * sqlTableColumns applies this to each field of a record, keeping the record's names and order.
 */
#include "services/host/table/sqlcolumntype.h"

#include <QSqlField>
#include <QSqlRecord>

namespace {
// MariaDB's column type codes (enum_field_types of its client library), which the QMYSQL driver
// reports as the field's typeID.
enum MariaDbType {
    mtDecimal = 0,
    mtTiny = 1,
    mtShort = 2,
    mtLong = 3,
    mtFloat = 4,
    mtDouble = 5,
    mtTimestamp = 7,
    mtLongLong = 8,
    mtInt24 = 9,
    mtDate = 10,
    mtTime = 11,
    mtDateTime = 12,
    mtYear = 13,
    mtNewDate = 14,
    mtVarchar = 15,
    mtBit = 16,
    mtTimestamp2 = 17,
    mtDateTime2 = 18,
    mtTime2 = 19,
    mtJson = 245,
    mtNewDecimal = 246,
    mtEnum = 247,
    mtSet = 248,
    mtTinyBlob = 249,
    mtMediumBlob = 250,
    mtLongBlob = 251,
    mtBlob = 252,
    mtVarString = 253,
    mtString = 254,
};

// Reached only when the type code is unknown. The Qt value type alone decides, and an Int or UInt
// column that the database fills in itself becomes AutoInc.
TableColumnType fromValueType(const QSqlField& f)
{
    switch (f.metaType().id()) {
    case QMetaType::Bool:
        return TableColumnType::Boolean;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return TableColumnType::ShortInt;
    case QMetaType::Short:
        return TableColumnType::SmallInt;
    case QMetaType::UShort:
        return TableColumnType::Word;
    case QMetaType::Int:
    case QMetaType::UInt:
        return f.isAutoValue() ? TableColumnType::AutoInc : TableColumnType::Integer;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return TableColumnType::LargeInt;
    case QMetaType::Float:
        return TableColumnType::Single;
    case QMetaType::Double:
        return TableColumnType::Float;
    case QMetaType::QDate:
        return TableColumnType::Date;
    case QMetaType::QTime:
        return TableColumnType::Time;
    case QMetaType::QDateTime:
        return TableColumnType::DateTime;
    case QMetaType::QByteArray:
        return TableColumnType::Blob;
    case QMetaType::QString:
        return TableColumnType::WideString;
    default:
        return TableColumnType::Other;
    }
}
} // namespace

TableColumnType sqlColumnType(const QSqlField& f)
{
    // Text and binary columns share the string and blob codes; whether Qt gives the value as a
    // QString or a QByteArray tells them apart.
    const bool text = f.metaType().id() == QMetaType::QString;
    switch (f.typeID()) {
    case mtTiny:
        // A TINYINT of length 1 is taken as a boolean: TINYINT(1) gives Boolean, while TINYINT(4)
        // gives ShortInt.
        return f.length() == 1 ? TableColumnType::Boolean : TableColumnType::ShortInt;
    case mtShort:
    case mtYear:
        return TableColumnType::SmallInt;
    case mtLong:
    case mtInt24:
        return f.isAutoValue() ? TableColumnType::AutoInc : TableColumnType::Integer;
    case mtLongLong:
        return TableColumnType::LargeInt;
    case mtFloat:
        return TableColumnType::Single;
    case mtDouble:
        return TableColumnType::Float;
    // Both decimal codes give FMTBcd, whatever value type the field carries.
    case mtDecimal:
    case mtNewDecimal:
        return TableColumnType::FMTBcd;
    case mtTimestamp:
    case mtTimestamp2:
        return TableColumnType::TimeStamp;
    case mtDate:
    case mtNewDate:
        return TableColumnType::Date;
    case mtTime:
    case mtTime2:
        return TableColumnType::Time;
    case mtDateTime:
    case mtDateTime2:
        return TableColumnType::DateTime;
    case mtVarchar:
    case mtVarString:
    case mtEnum:
    case mtSet:
        return text ? TableColumnType::WideString : TableColumnType::Blob;
    case mtString:
        return text ? TableColumnType::FixedWideChar : TableColumnType::Blob;
    case mtJson:
    case mtTinyBlob:
    case mtMediumBlob:
    case mtLongBlob:
    case mtBlob:
        return text ? TableColumnType::WideMemo : TableColumnType::Blob;
    // BIT has no matching type and is reported as Other.
    case mtBit:
        return TableColumnType::Other;
    default:
        break;
    }
    // Another driver, or a type this list does not know: go by the value Qt makes of it.
    return fromValueType(f);
}

// Gives one entry per field, in the record's order and named as the record names it; an empty
// record gives an empty list.
QList<TableColumn> sqlTableColumns(const QSqlRecord& r)
{
    QList<TableColumn> columns;
    columns.reserve(r.count());
    for (int i = 0; i < r.count(); ++i)
        columns.append({r.fieldName(i), sqlColumnType(r.field(i))});
    return columns;
}
