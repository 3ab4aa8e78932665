/*
 * Splits delimited text into entries and joins entries back, quoting those that would otherwise
 * split. It also derives every parent path of dotted paths. sep reads each entry either as a
 * quoted run or as a bare run and skips blanks around delimiters. join quotes exactly the entries
 * holding a character sep treats as a break.
 */
#include "core/persistence/txstr.h"

#include "core/logger.h"

namespace {
bool isBlank(QChar c)
{
    // Code points 1 to 32 count as blanks.
    return c.unicode() >= 1 && c.unicode() <= ' ';
}
} // namespace

txDelimitedList txStr::sep(const QString& text, QChar delimiter)
{
    txDelimitedList result;
    result.delimiter = delimiter;
    const QChar* p = text.constData();
    const QChar* const end = p + text.size();
    while (p < end && isBlank(*p))
        ++p;
    while (p < end) {
        QString item;
        // In a quoted entry, a doubled quote stands for one quote; a quote that is never closed
        // runs to the end of the text.
        if (*p == u'"') {
            ++p;
            while (p < end) {
                if (*p == u'"') {
                    if (p + 1 < end && p[1] == u'"') {
                        item += u'"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += *p++;
            }
        } else {
            const QChar* start = p;
            // A bare entry ends at a blank, a control character or the delimiter, so sep("a b,c",
            // ',') gives "a", "b" and "c".
            while (p < end && p->unicode() > ' ' && *p != delimiter)
                ++p;
            item = QString(start, p - start);
        }
        result.items << item;
        while (p < end && isBlank(*p))
            ++p;
        if (p < end && *p == delimiter) {
            // The end test comes before blanks are skipped: "a," gives "a" and "", but "a, " gives
            // only "a".
            if (p + 1 == end)
                result.items << QString(); // a trailing delimiter closes an empty last entry
            do
                ++p;
            while (p < end && isBlank(*p));
        }
    }
    return result;
}

QString txStr::join(const txDelimitedList& list)
{
    // A lone empty entry is written as a pair of quotes so that it is not lost. An empty entry
    // among others is left bare: ["a", ""] becomes "a,", which sep reads back through the
    // trailing-delimiter rule.
    if (list.items.size() == 1 && list.items.first().isEmpty())
        return QStringLiteral("\"\"");
    QString r;
    bool first = true;
    for (const QString& s : list.items) {
        if (!first)
            r += list.delimiter;
        first = false;
        const bool quote = std::any_of(
            s.begin(), s.end(), [&list](QChar c) { return c.unicode() <= ' ' || c == u'"' || c == list.delimiter; });
        if (quote) {
            QString q = s;
            q.replace(u'"', QLatin1String("\"\""));
            r += u'"' + q + u'"';
        } else {
            r += s;
        }
    }
    return r;
}

QString txStr::chop(txDelimitedList list, int index)
{
    if (index == -1)
        index = int(list.items.size()) - 1;
    if (index >= 0 && index < list.items.size())
        list.items.removeAt(index);
    return join(list);
}

QString txStr::chop(const QString& text, QChar delimiter, int index)
{
    return chop(sep(text, delimiter), index);
}

txDelimitedList txStr::Spider(const txDelimitedList& list)
{
    txDelimitedList result;
    result.delimiter = list.delimiter;
    for (QString entry : list.items) {
        qsizetype cut;
        // Each cut drops the last segment: "root.a.b" gives "root.a" and then "root". An entry
        // without the delimiter adds nothing.
        while ((cut = entry.lastIndexOf(list.delimiter)) >= 0) {
            entry.truncate(cut);
            result.items << entry;
        }
    }
    return result;
}

TLogger& txStr::vyrn()
{
    return vyrnFor(QStringLiteral("txStr"));
}
