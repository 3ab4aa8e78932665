/*
 * Registers the three list classes, gives TStrings its two text forms and gives TStringList its
 * lookup.
 */
#include "core/reflection/strings.h"

#include "core/reflection/reflect.h"

ZR_REGISTER(TPersistent, "System.Classes")
{}
ZR_REGISTER(TStrings, "System.Classes")
{}
ZR_REGISTER(TStringList, "System.Classes")
{}

QString TStrings::CommaText() const
{
    QStringList parts;
    for (const QString& s : list) {
        // Any character at or below the space (controls included), a comma or a double quote
        // forces quoting, while an empty entry stays bare. Example: a b becomes "a b", and x"y
        // becomes "x""y".
        const bool quote = s.isEmpty()
            ? false
            : std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() <= ' ' || c == u',' || c == u'"'; });
        if (quote) {
            QString q = s;
            q.replace(u'"', QLatin1String("\"\""));
            parts << u'"' + q + u'"';
        } else {
            parts << s;
        }
    }
    return parts.join(u',');
}

QString TStrings::Text() const
{
    QString r;
    for (const QString& s : list)
        r += s + QLatin1String("\r\n");
    return r;
}

int TStringList::IndexOf(const QString& s) const
{
    // The first match wins, and -1 means none matched.
    const Qt::CaseSensitivity cs = CaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (int i = 0; i < list.size(); ++i)
        if (list[i].compare(s, cs) == 0)
            return i;
    return -1;
}
