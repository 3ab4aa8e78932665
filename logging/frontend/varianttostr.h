#pragma once
// VariantToStr() and the value type codes: log values as text.
#include "core/reflection/typeinfo.h"

#include <QChar>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <array>

// Turning log values into text. A value is a QVariant: invalid is "empty", a held
// std::nullptr_t is "null", a QVariantList (or QStringList) is an array and a list of lists a
// two-dimensional one.

// Value type codes, as the log viewer names them.
enum : int {
    varEmpty = 0,
    varNull = 1,
    varSmallint = 2,
    varInteger = 3,
    varSingle = 4,
    varDouble = 5,
    varCurrency = 6,
    varDate = 7,
    varOleStr = 8,
    varDispatch = 9,
    varError = 10,
    varBoolean = 11,
    varVariant = 12,
    varUnknown = 13,
    varDecimal = 14,
    varShortInt = 16,
    varByte = 17,
    varWord = 18,
    varLongWord = 19,
    varInt64 = 20,
    varUInt64 = 21,
    varString = 256,
    varUString = 258,
    varArray = 0x2000,
    varByRef = 0x4000,
};

inline constexpr std::array<const char*, 22> SPsVarDataTypes = {
    "Default",  "Null",     "Smallint", "Integer",  "Single",  "Double",     "Currency", "Date",
    "OleStr",   "Dispatch", "Error",    "Boolean",  "Variant", "Unknown",    "Decimal",  "Undefined",
    "Shortint", "Byte",     "Word",     "LongWord", "Int64",   "Unsupported"};

// The display text: "#EMPTY", "#NULL", "[1,2]", dates with milliseconds; withType appends the
// type name in braces ("5{Integer}").
QString VariantToStr(const QVariant& v, bool withType = false);
// An array's text, "[a,b]"; two dimensions give one "[row]" per row, each after rowSep.
// QChar(0) as a separator stands for the list separator ",".
QString VarArrayToStr(const QVariant& v, QChar colSep = QChar(0), QChar rowSep = QChar(0));
QString VarTypeToString(int vt);
int VarTypeToPsVarDataType(int vt);

// The type code of a value.
int VarType(const QVariant& v);
// The plain text of a value: empty and null give "", Booleans "True" / "False", numbers in
// the C format with at most 15 significant digits, dates without milliseconds.
QString plainText(const QVariant& v);
// A date-time in the en-US short date and long time pattern ("3/5/2024 2:07:09 PM"), with the
// date and time separators and the AM/PM markers of the current locale; withMs appends
// ".zzz" (after the marker, as the viewer has always shown it).
QString logDateText(const QDateTime& dt, bool withMs);
// The time part of logDateText ("2:07:09 PM"): the process's time of day.
QString logTimeText(const QTime& t);
// The shortest decimal text that reads back as the same number, with the decimal separator of
// the current locale and no thousands separators.
QString shortestNumberText(double v);
// A number with `decimals` fixed places ("%.2f"), with the decimal separator of the current
// locale.
QString fixedNumberText(double v, int decimals);

// The name of an enumeration value through the reflection registry.
template<class T> struct txC {
    static QString EnumerationToString(T value) { return zrEnumInfo(static_cast<T*>(nullptr)).nameOf(qint64(value)); }
};
