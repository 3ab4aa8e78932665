#pragma once
// TableTextWriter: the JSON form of table rows, one compact object per row.
// One compact object per row and the hot-table text, a JSON array of them. The table service's
// readers write their tables with it and the fixture that plays the service in tests does too, so
// both give the same bytes.
//
// A row object has one member per column that takes part, in column order, named exactly as the
// column:
//   Boolean                   true / false (the value's text form read as a Boolean)
//   ShortInt (8 bits)         true when the value is not 0
//   Integer, AutoInc          a number
//   DateTime, TimeStamp       a number: days since 30 December 1899, the time of day as the
//                             fraction; with datesAsStrings their text form as a string
//   every other type          a string: the value's text form (see valueText)
// A null value leaves the member out for the first four kinds and gives "" for the others (and for
// date-times written as strings). A date-time given as a text in a date's form that names no day (the
// database's zero date, "0000-00-00 00:00:00") is written as that text, never taken for a null.
// Columns of type Other take no part. The text is ASCII only: every character below 32 or
// above 127 (and the quote and backslash) is written as \u and four upper-case hexadecimal
// digits, a character beyond the 16-bit range as the two escapes of its surrogate pair.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The column types of the data layer, as a table service reports them.
enum class TableColumnType {
    String,
    WideString,
    FixedChar,
    FixedWideChar,
    Memo,
    WideMemo,
    Blob,
    Boolean,
    ShortInt, // 8 bits
    SmallInt, // 16 bits
    Word, // unsigned 16 bits
    Integer, // 32 bits
    AutoInc,
    LargeInt, // 64 bits
    Float,
    Single,
    FMTBcd,
    Date,
    Time,
    DateTime,
    TimeStamp,
    Other, // any type that takes no part in a row object
};

// "string", "widestring", "fixedchar", "fixedwidechar", "memo", "widememo", "blob", "boolean",
// "shortint", "smallint", "word", "integer", "autoinc", "largeint", "float", "single", "fmtbcd",
// "date", "time", "datetime", "timestamp", "other": the names table files use.
QString tableColumnTypeName(TableColumnType t);
// Without regard to case; nullopt for an unknown name.
std::optional<TableColumnType> tableColumnTypeFromName(QStringView name);

// The wall time an ISO text names ("yyyy-MM-dd", then "T" or a blank and "HH:mm[:ss[.fraction]]"),
// read as the serializer reads it (serialDateTimeFromText), as a QDateTime in no zone (UTC), so
// that a time a local clock skips is read too. A text with an offset ("+02:00", "Z") names the
// UTC wall time it converts to: "2026-03-29T02:30:00+02:00" is 00:30. Invalid when the text is
// no date-time or names one outside years 1 to 9999.
QDateTime wallDateTimeFromText(QStringView text);

// Whether a value of this type is a whole number (any width, signed or not, characters as numbers).
bool isWholeNumberType(QMetaType t);

struct TableColumn {
    QString name;
    TableColumnType type = TableColumnType::String;
};

class TableTextWriter {
public:
    explicit TableTextWriter(QList<TableColumn> columns, bool datesAsStrings = false);

    const QList<TableColumn>& columns() const { return m_columns; }
    // The columns that take no part (type Other), for the caller to report.
    QStringList leftOut() const;

    // One row object. `values` are in column order; a missing value counts as null. A value
    // that does not fit its column (a text in an integer column) is written as its column's
    // null would be.
    QByteArray rowText(const QList<QVariant>& values) const;

    // Appends a row to the table text.
    void addRow(const QList<QVariant>& values);
    int rowCount() const { return m_rows; }
    // "[" the row objects joined by "," "]"; "[]" without rows.
    QByteArray tableText() const { return '[' + m_text + ']'; }
    void clear();

    // A value's text form: texts as they are (a DECIMAL's digits and a year come as the texts
    // the database gives); whole numbers in decimal; floats with up to 15
    // significant digits and "."; a date as "yyyy-MM-dd", a time as "HH:mm:ss", a date-time as
    // "yyyy-MM-dd HH:mm:ss" (each with ".zzz" when there are milliseconds); a Boolean as "True"
    // or "False"; bytes as UTF-8 when they are valid UTF-8, otherwise one character per byte.
    static QString valueText(const QVariant& v);
    // Null: invalid, or a null of a type (as a database driver gives it).
    static bool isNullValue(const QVariant& v) { return !v.isValid() || v.isNull(); }

private:
    QList<TableColumn> m_columns;
    bool m_datesAsStrings;
    QByteArray m_text; // the row objects written so far, comma separated
    int m_rows = 0;
};
