#include "ui/inspector/valuetext.h"

#include "core/reflection/valuefit.h"
#include "core/tdatetime.h"

#include <QTextDocument>

#include <cmath>
#include <limits>

QString maskedText()
{
    return QStringLiteral("••••••");
}

static bool isDateTime(const PropInfo& p)
{
    return p.kind() == TypeKind::Float && p.typeName() == QLatin1String("TDateTime");
}

// A typed date-time, "yyyy-MM-dd hh:mm:ss" with ".zzz" or without, as the wall time it names.
// Read digit by digit: Qt's format reader makes a local date-time on its way and so asks the
// system for the zone several times a text, and this reading needs no zone at all.
static bool typedWallTime(QStringView text, QDate* date, QTime* time)
{
    if (text.size() != 19 && text.size() != 23)
        return false;
    const auto number = [&](qsizetype at, qsizetype n) {
        int v = 0;
        for (qsizetype i = at; i < at + n; ++i) {
            if (text[i] < u'0' || text[i] > u'9')
                return -1;
            v = v * 10 + (text[i].unicode() - u'0');
        }
        return v;
    };
    if (text[4] != u'-' || text[7] != u'-' || text[10] != u' ' || text[13] != u':' || text[16] != u':' ||
        (text.size() == 23 && text[19] != u'.'))
        return false;
    const int y = number(0, 4), mo = number(5, 2), d = number(8, 2);
    const int h = number(11, 2), mi = number(14, 2), sec = number(17, 2);
    const int ms = text.size() == 23 ? number(20, 3) : 0;
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0 || ms < 0)
        return false;
    // QDate and QTime refuse what names no day or time (30 February, 24:00).
    *date = QDate(y, mo, d);
    *time = QTime(h, mi, sec, ms);
    return date->isValid() && time->isValid();
}

static bool isColor(const PropInfo& p)
{
    return p.kind() == TypeKind::Integer && p.typeName() == QLatin1String("TAlphaColor");
}

static bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "#RRGGBB" (opaque), "#AARRGGBB" or the 32-bit number in decimal.
static bool anyColorFromText(const QString& text, qint64* out)
{
    bool ok = false;
    if (text.startsWith(u'#')) {
        const QStringView digits = QStringView(text).mid(1);
        if (digits.size() != 6 && digits.size() != 8)
            return false;
        for (QChar c : digits)
            if (!isHexDigit(c))
                return false;
        const qint64 v = digits.toLongLong(&ok, 16);
        *out = digits.size() == 6 ? v | 0xFF000000LL : v;
        return ok;
    }
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    *out = text.toLongLong(&ok);
    return ok && *out <= 0xFFFFFFFFLL;
}

// The colour typed for a member. A colour is saved as its red,
// green and blue bytes and read back opaque, so a colour that is not opaque (other than 0, "no
// colour") would not survive a save: it is refused here rather than changed later.
static bool colorFromText(const QString& text, qint64* out)
{
    if (!anyColorFromText(text, out))
        return false;
    return *out == 0 || (*out >> 24) == 0xFF;
}

QString valueText(const PropInfo& p, const TValue& v)
{
    if (p.isSecret())
        return v.toString().isEmpty() ? QString() : maskedText();
    if (isDateTime(p)) {
        const TDateTime t(v.toFloat());
        return t.value == 0 ? QString() : wallDateTime(t).toString(QLatin1String(kDateTimeFormat));
    }
    if (isColor(p))
        return QStringLiteral("#%1").arg(quint32(v.toInt64()), 8, 16, QLatin1Char('0')).toUpper();
    return v.toString();
}

QString editText(const PropInfo& p, const TValue& v)
{
    // The editor shows every part of a date-time that the value holds, so that an edit of one
    // part keeps the others (the milliseconds included).
    if (isDateTime(p) && v.toFloat() != 0) {
        const QDateTime t = wallDateTime(TDateTime(v.toFloat()));
        return t.toString(QLatin1String(t.time().msec() ? kDateTimeFormatMs : kDateTimeFormat));
    }
    return valueText(p, v);
}

QString propertyText(const PropInfo& p, const TObject* o)
{
    return valueText(p, p.get(o));
}

bool textToValue(const PropInfo& p, const QString& text, TValue* out)
{
    const TypeInfo* t = p.type;
    if (!t)
        return false;
    bool ok = true;
    switch (t->kind) {
    case TypeKind::Integer:
    case TypeKind::Int64: {
        qint64 v = 0;
        if (isColor(p))
            ok = colorFromText(text.trimmed(), &v);
        else
            v = text.trimmed().toLongLong(&ok);
        *out = TValue::ordinal(t, v);
        return ok && fitsType(t, *out);
    }
    case TypeKind::Float: {
        if (isDateTime(p)) {
            // Read in no zone: a wall time that the local clock skips is a date-time all the same.
            QDate date;
            QTime time;
            if (!typedWallTime(QStringView(text).trimmed(), &date, &time))
                return false;
            *out = TValue(toTDateTime(date, time).value).withType(t);
            return fitsType(t, *out);
        }
        // Only a finite number of the member's own precision: "nan" and "inf" are texts the
        // number reader takes, and a single-precision member would turn 1e39 into infinity.
        const double v = text.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return false;
        if (t->typeName() == QLatin1String("Single") && std::abs(v) > double(std::numeric_limits<float>::max()))
            return false;
        *out = TValue(v).withType(t);
        return true;
    }
    case TypeKind::Enumeration: {
        if (!t->enumInfo)
            return false;
        const int v = t->enumInfo->valueOf(text.trimmed());
        *out = TValue::ordinal(t, v);
        return v >= 0;
    }
    case TypeKind::Set: {
        quint64 bits = 0;
        if (!t->enumInfo || !stringToSet(*t->enumInfo, text.trimmed(), &bits))
            return false;
        *out = TValue::ordinal(t, qint64(bits));
        return true;
    }
    case TypeKind::Char:
    case TypeKind::WChar:
        if (text.size() != 1)
            return false;
        *out = TValue::ordinal(t, text[0].unicode());
        return true;
    case TypeKind::String:
    case TypeKind::LString:
    case TypeKind::WString:
    case TypeKind::UString:
        *out = TValue(text).withType(t);
        return true;
    case TypeKind::Variant:
        *out = TValue::ofVariant(text).withType(t);
        return true;
    default:
        return false;
    }
}

QString documentText(const QTextDocument& doc)
{
    // The document's own plain text turns no-break spaces into spaces; its raw text keeps every
    // character and marks each paragraph's end with the paragraph separator.
    return doc.toRawText().replace(QChar::ParagraphSeparator, u'\n');
}
