/*
 * Turns QVariant values into the text the log shows. VariantToStr first sorts a value into array,
 * empty, null, date or other. Arrays go through VarArrayToStr, which measures their nesting with
 * dimensions and joins the elements back through VariantToStr; every other value goes through
 * plainText. Dates and times are built field by field in a fixed order, and only the separators,
 * the decimal point and the AM/PM markers come from the current QLocale. VarType maps a meta type
 * to the var* codes, and VarTypeToString names a code through SPsVarDataTypes for the "{type}"
 * suffix.
 */
#include "logging/frontend/varianttostr.h"

#include <QLocale>
#include <QStringList>

namespace {
// VarArrayToStr uses this wherever a separator is given as QChar(0).
constexpr QChar listSeparator(u',');

bool isArray(const QVariant& v)
{
    // Only these two list types count as arrays, so a QByteArray is shown as plain text.
    const int id = v.metaType().id();
    return id == QMetaType::QVariantList || id == QMetaType::QStringList;
}

bool isNullValue(const QVariant& v)
{
    return v.metaType().id() == QMetaType::Nullptr;
}

bool isDate(const QVariant& v)
{
    const int id = v.metaType().id();
    return id == QMetaType::QDateTime || id == QMetaType::QDate || id == QMetaType::QTime;
}

QDateTime asDateTime(const QVariant& v)
{
    // A date alone becomes that date at midnight. A time alone is put on the fixed date
    // 1899-12-30, so its text shows that date.
    switch (v.metaType().id()) {
    case QMetaType::QDate:
        return QDateTime(v.toDate(), QTime(0, 0));
    case QMetaType::QTime:
        return QDateTime(QDate(1899, 12, 30), v.toTime());
    default:
        return v.toDateTime();
    }
}

int dimensions(const QVariantList& l)
{
    // Only the first element is followed down: [[1,2],[3]] gives 2 and [[[1]]] gives 3. An empty
    // list, or one with any non-list element, gives 1.
    if (l.isEmpty())
        return 1;
    for (const QVariant& e : l)
        if (!isArray(e))
            return 1;
    return 1 + dimensions(l.first().toList());
}

QString joined(const QVariantList& l, QChar sep)
{
    QStringList parts;
    parts.reserve(l.size());
    for (const QVariant& e : l)
        parts << VariantToStr(e, false);
    return parts.join(sep);
}

// The first separator character of a locale pattern ("dd.MM.yy" -> '.').
QChar separatorIn(const QString& pattern, QChar fallback)
{
    // Text in single quotes is literal and skipped. "h:mm AP" gives ':', and a pattern with no
    // separator gives the fallback.
    bool quoted = false;
    for (QChar c : pattern) {
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && !c.isLetter() && !c.isSpace())
            return c;
    }
    return fallback;
}
} // namespace

QString logDateText(const QDateTime& dt, bool withMs)
{
    const QLocale loc;
    const QChar ds = separatorIn(loc.dateFormat(QLocale::ShortFormat), u'/');
    const QDate d = dt.date();
    const QTime t = dt.time();
    // The order is month, day, then a four-digit zero-padded year, whatever the locale: 5 March
    // 2024 with separator '.' gives "3.5.2024".
    QString s = QString::number(d.month()) + ds + QString::number(d.day()) + ds +
        QStringLiteral("%1").arg(d.year(), 4, 10, QChar(u'0')) + u' ' + logTimeText(t);
    // The milliseconds come after the AM/PM marker: "... 2:07:09 PM.045".
    if (withMs)
        s += u'.' + QStringLiteral("%1").arg(t.msec(), 3, 10, QChar(u'0'));
    return s;
}

QString logTimeText(const QTime& t)
{
    const QLocale loc;
    const QChar ts = separatorIn(loc.timeFormat(QLocale::ShortFormat), u':');
    // Hour 0 becomes 12 and hour 13 becomes 1. The marker tests the 24-hour value, so 12:xx is PM
    // and 0:xx is AM.
    int h12 = t.hour() % 12;
    if (h12 == 0)
        h12 = 12;
    return QString::number(h12) + ts + QStringLiteral("%1").arg(t.minute(), 2, 10, QChar(u'0')) + ts +
        QStringLiteral("%1").arg(t.second(), 2, 10, QChar(u'0')) + u' ' + (t.hour() < 12 ? loc.amText() : loc.pmText());
}

QString shortestNumberText(double v)
{
    QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
    // The C-format text always has '.', which is swapped for the locale's decimal point.
    return s.replace(u'.', QLocale().decimalPoint());
}

QString fixedNumberText(double v, int decimals)
{
    QString s = QString::number(v, 'f', decimals);
    return s.replace(u'.', QLocale().decimalPoint());
}

QString plainText(const QVariant& v)
{
    // Invalid and null values give an empty string here, while VariantToStr shows them as #EMPTY
    // and #NULL.
    if (!v.isValid() || isNullValue(v))
        return QString();
    if (isArray(v))
        return VarArrayToStr(v, QChar(0), QChar(u'\r'));
    if (isDate(v))
        return logDateText(asDateTime(v), false);
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
        return QString::number(v.toDouble(), 'g', 15);
    case QMetaType::Float:
        return QString::number(double(v.toFloat()), 'g', 7);
    default:
        return v.toString();
    }
}

QString VariantToStr(const QVariant& v, bool withType)
{
    QString s;
    // Arrays are tested before validity, and dates get milliseconds here, unlike in plainText.
    if (isArray(v))
        s = VarArrayToStr(v, QChar(0), QChar(u'\r'));
    else if (!v.isValid())
        s = QStringLiteral("#EMPTY");
    else if (isNullValue(v))
        s = QStringLiteral("#NULL");
    else if (isDate(v))
        s = logDateText(asDateTime(v), true);
    else
        s = plainText(v);
    if (withType)
        s = QStringLiteral("%1{%2}").arg(s, VarTypeToString(VarType(v)));
    return s;
}

QString VarArrayToStr(const QVariant& v, QChar colSep, QChar rowSep)
{
    if (!isArray(v))
        return plainText(v);
    if (colSep.isNull())
        colSep = listSeparator;
    if (rowSep.isNull())
        rowSep = listSeparator;
    const QVariantList l = v.toList();
    QString s;
    switch (dimensions(l)) {
    case 1:
        s = joined(l, colSep);
        break;
    case 2:
        for (const QVariant& row : l)
            s += rowSep + u'[' + joined(row.toList(), colSep) + u']';
        break;
    default:
        // Three or more dimensions are only counted, not listed.
        s = QStringLiteral("Array Dim=") + QString::number(dimensions(l));
        break;
    }
    return u'[' + s + u']';
}

int VarTypeToPsVarDataType(int vt)
{
    // When the low 12 bits are 0..20, the low byte is the table index and the array and reference
    // bits are dropped. varString maps to the OleStr entry, and anything else maps to 21.
    const int low = vt & 0xFFF;
    if (low <= 20)
        return vt & 0xFF;
    if (low == varString)
        return 8;
    return 21;
}

QString VarTypeToString(int vt)
{
    if (vt == varString)
        return QStringLiteral("string");
    const int idx = VarTypeToPsVarDataType(vt);
    // Index 21 shows the low 12 bits in decimal instead of a name. varArray|varVariant gives
    // "Array of Variant".
    QString s = idx == 21 ? QString::number(vt & 0xFFF) : QString::fromLatin1(SPsVarDataTypes[size_t(idx)]);
    if (vt & varArray)
        s = QStringLiteral("Array of ") + s;
    if (vt & varByRef)
        s += QStringLiteral(" (Reference)");
    return s;
}

int VarType(const QVariant& v)
{
    // Without this check, an invalid value would fall to the default case and read as varUnknown.
    if (!v.isValid())
        return varEmpty;
    switch (v.metaType().id()) {
    case QMetaType::Nullptr:
        return varNull;
    case QMetaType::Short:
        return varSmallint;
    case QMetaType::Int:
        return varInteger;
    case QMetaType::Float:
        return varSingle;
    case QMetaType::Double:
        return varDouble;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
    case QMetaType::QTime:
        return varDate;
    case QMetaType::Bool:
        return varBoolean;
    case QMetaType::SChar:
    case QMetaType::Char:
        return varShortInt;
    case QMetaType::UChar:
        return varByte;
    case QMetaType::UShort:
        return varWord;
    case QMetaType::UInt:
        return varLongWord;
    case QMetaType::Long:
    case QMetaType::LongLong:
        return varInt64;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return varUInt64;
    case QMetaType::QString:
    case QMetaType::QChar:
        return varUString;
    case QMetaType::QByteArray:
        // A byte array is tagged as an array of bytes, although isArray does not treat it as one.
        return varArray | varByte;
    case QMetaType::QStringList:
        return varArray | varOleStr;
    case QMetaType::QVariantList:
        return varArray | varVariant;
    default:
        return varUnknown;
    }
}
