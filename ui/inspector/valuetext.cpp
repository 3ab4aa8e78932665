#include "ui/inspector/valuetext.h"

#include "core/tdatetime.h"

QString maskedText()
{
    return QStringLiteral("••••••");
}

static bool isDateTime(const PropInfo& p)
{
    return p.kind() == TypeKind::Float && p.typeName() == QLatin1String("TDateTime");
}

QString valueText(const PropInfo& p, const TValue& v)
{
    if (p.isSecret())
        return v.toString().isEmpty() ? QString() : maskedText();
    if (isDateTime(p)) {
        const TDateTime t(v.toFloat());
        return t.value == 0 ? QString() : fromTDateTime(t).toString(QLatin1String(kDateTimeFormat));
    }
    return v.toString();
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
        const qint64 v = text.trimmed().toLongLong(&ok);
        if (ok && t->name == QLatin1String("Integer") && (v < INT32_MIN || v > INT32_MAX))
            ok = false;
        if (ok && t->name == QLatin1String("Cardinal") && (v < 0 || v > qint64(UINT32_MAX)))
            ok = false;
        *out = TValue::ordinal(t, v);
        return ok;
    }
    case TypeKind::Float: {
        if (isDateTime(p)) {
            const QDateTime dt = QDateTime::fromString(text.trimmed(), QLatin1String(kDateTimeFormat));
            if (!dt.isValid())
                return false;
            *out = TValue(toTDateTime(dt).value).withType(t);
            return true;
        }
        const double v = text.trimmed().toDouble(&ok);
        *out = TValue(v).withType(t);
        return ok;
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
