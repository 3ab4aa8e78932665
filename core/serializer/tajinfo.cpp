/*
 * TAJInfo keeps "$field-meta" entries for one JSON value and writes them into it. AddProp and its
 * helpers record entries, and prepare adds each entry as a string member to the objects it reaches
 * in the value. jvString prints the value and can turn the text into display text through
 * JSONUnescape. The value is either held by the record (holdValue) or only referred to through jv.
 * StringOptions, made in create, supplies the indent and the unescape switch.
 */
#include "core/serializer/tajinfo.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"

ZR_REGISTER(TAJStringOptions, "x.json.ajo")
{
    c.prop("RemoveEsc", &TAJStringOptions::RemoveEsc);
    c.prop("indent", &TAJStringOptions::indent);
    c.prop("RemoveQuotes", &TAJStringOptions::RemoveQuotes);
    c.prop("RemoveCommas", &TAJStringOptions::RemoveCommas);
}

ZR_REGISTER(TAJInfo, "x.json.ajo")
{
    c.prop("prepared", &TAJInfo::prepared).isPublic();
}

namespace {
QString metaName(const QString& afield, const QString& aprop)
{
    return QLatin1Char('$') + afield + QLatin1Char('-') + aprop;
}
} // namespace

TAJInfo::~TAJInfo()
{
    vyrn().Send(QStringLiteral("AJINFO DESTROY!"), xNormal);
}

void TAJInfo::create()
{
    inherited::create();
    StringOptions.reset(newObject<TAJStringOptions>());
}

void TAJInfo::holdValue(JsonNode v)
{
    // jv points into m_held, so a held value lives as long as the record or until the next
    // holdValue.
    m_held = std::make_unique<JsonNode>(std::move(v));
    jv = m_held.get();
}

void TAJInfo::AddProp(const QString& afield, const QString& aprop, const QString& avalue)
{
    // For example, field "name" and meta "hl" give "$name-hl"; a key already present keeps its
    // place and only its value changes.
    const QString key = metaName(afield, aprop);
    for (auto& p : Props)
        if (p.first == key) {
            p.second = avalue;
            return;
        }
    Props.append({key, avalue});
}

QString TAJInfo::Prop(const QString& afield, const QString& aprop) const
{
    const QString key = metaName(afield, aprop);
    for (const auto& p : Props)
        if (p.first == key)
            return p.second;
    return QString();
}

int TAJInfo::getHL(const QString& afield) const
{
    if (afield.isEmpty())
        return -1;
    bool ok = false;
    // A missing entry is an empty string, which toInt rejects, so it also gives -1.
    const int level = Prop(afield, QStringLiteral("hl")).toInt(&ok);
    return ok ? level : -1;
}

void TAJInfo::prepare()
{
    if (jv && jv->isArray())
        DoArray(*jv);
    else if (jv && jv->isObject())
        DoObject(*jv);
    // Set even when jv is null or a scalar, which leaves the value untouched.
    prepared = true;
}

void TAJInfo::DoObject(JsonNode& jo)
{
    try {
        for (const auto& [name, value] : Props) {
            // A member of the same name is removed first, so the entry ends up once, as the last
            // member, with the recorded text as its value.
            const int at = jo.indexOfMember(name);
            if (at >= 0)
                jo.takeAt(at);
            jo.addMember(name, JsonNode::string(value));
        }
        // Only members that are arrays are descended into; objects inside such arrays are visited,
        // an object member itself is not.
        for (int i = 0; i < jo.count(); ++i)
            if (jo.item(i).isArray())
                DoArray(jo.item(i));
    } catch (const std::exception&) {
        // An exception from the node operations stops this object midway and is logged, not passed
        // on; members already added stay.
        vyrn().error(QStringLiteral("DoObject"), currentExceptionText(), xError);
    }
}

void TAJInfo::DoArray(JsonNode& ja)
{
    // Only objects carry members; other elements are left as they are.
    for (int i = 0; i < ja.count(); ++i)
        if (ja.item(i).isObject())
            DoObject(ja.item(i));
}

QString TAJInfo::jvString()
{
    QString text;
    try {
        if (!jv)
            return QString();
        // With no StringOptions the indent is 2 and unescaping is on.
        text = QString::fromUtf8(jv->printIndented(JsonNode::Form::Escaped, StringOptions ? StringOptions->indent : 2));
        if (!StringOptions || StringOptions->RemoveEsc)
            text = JSONUnescape(text, QStringLiteral("\r\n"));
        return text;
    } catch (const std::exception&) {
        // When the unescape failed, text still holds the printed JSON, so the log shows the input
        // that broke it.
        vyrn().error(QStringLiteral("JVString"), currentExceptionText(), xError);
        vyrn().Send(QStringLiteral("String"), text, xNormal);
        return QString();
    }
}

namespace {
[[noreturn]] void invalidEscape(qsizetype p)
{
    throw EAJOError(QStringLiteral("Invalid escape at position %1").arg(p).toStdString());
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}
} // namespace

QString TAJInfo::JSONUnescape(const QString& Source, const QString& CRLF)
{
    if (Source.isEmpty())
        return QString();
    // The closing quote is left out of usable, so no escape can reach into it: for the four units
    // "a\" with its quotes, the backslash at index 2 gives position 3, which is not below usable
    // 3, and raises.
    const bool quoted = Source.size() >= 2 && Source.startsWith(u'"') && Source.endsWith(u'"');
    const qsizetype usable = quoted ? Source.size() - 1 : Source.size();
    // Positions below are 1-based, as the error messages give them.
    auto codeAt = [&](qsizetype p) -> int { // the four digits after "\u" at p
        if (p + 4 >= usable)
            invalidEscape(p);
        int code = 0;
        for (qsizetype k = 0; k < 4; ++k) {
            const int d = hexDigit(Source[p + 1 + k]);
            if (d < 0)
                invalidEscape(p);
            code = code * 16 + d;
        }
        return code;
    };
    QString out;
    out.reserve(Source.size());
    qsizetype from = 0; // 0-based
    for (;;) {
        const qsizetype b = Source.indexOf(u'\\', from);
        if (b < 0)
            break;
        out.append(QStringView(Source).mid(from, b - from));
        const qsizetype p = b + 1;
        if (p >= usable)
            invalidEscape(p);
        const QChar next = Source[b + 1];
        qsizetype escapeLength = 2;
        switch (next.unicode()) {
        case u'n':
            out.append(CRLF);
            break;
        // \r adds nothing, so a \r\n pair yields CRLF once.
        case u'r':
            break;
        case u't':
            out.append(u'\t');
            break;
        case u'"':
            out.append(u'"');
            break;
        case u'/':
            out.append(u'/');
            break;
        case u'\\':
            out.append(u'\\');
            break;
        case u'u': {
            const int code = codeAt(p);
            escapeLength = 6;
            if (QChar::isHighSurrogate(char32_t(code))) {
                const qsizetype low = b + 6; // where a following escape would start, 0-based
                if (low + 1 < Source.size() && Source[low] == u'\\' && Source[low + 1] == u'u') {
                    int second = -1;
                    try {
                        second = codeAt(low + 1);
                    } catch (const EAJOError&) {
                        second = -1; // reported when the loop reaches it
                    }
                    if (second >= 0 && QChar::isLowSurrogate(char32_t(second))) {
                        out.append(QChar(char16_t(code)));
                        out.append(QChar(char16_t(second)));
                        escapeLength = 12;
                        break;
                    }
                }
                // A high surrogate without a valid low one becomes U+FFFD, and only its own six
                // units are consumed.
                out.append(QChar(QChar::ReplacementCharacter));
            } else if (QChar::isLowSurrogate(char32_t(code))) {
                out.append(QChar(QChar::ReplacementCharacter));
            } else {
                out.append(QChar(char16_t(code)));
            }
            break;
        }
        // Any other letter, \b and \f included, raises at the position of the backslash.
        default:
            invalidEscape(p);
        }
        from = b + escapeLength;
    }
    // The text after the last escape, a closing quote included, is copied unchanged.
    out.append(QStringView(Source).mid(from));
    return out;
}
