/*
 * Tests that desktopExecArgument turns each path into one quoted Exec argument. Rows with a
 * written form must match it exactly. Every row must contain no raw newline and must decode back
 * to its path through decodeExecArgument, which undoes the key's string escapes, then "%%", then
 * the quoting.
 */
#include "app/platform/linuxplatform.h"
#include "tests/app/capturelog.h"

#include <gtest/gtest.h>

namespace {
// Reads one Exec argument back the way a desktop reads it: first the key's string escapes, then
// "%%", then the quoting of the argument.
QString decodeExecArgument(const QString& value)
{
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash at the very end is kept as is; any escaped character other than s, n, t or r
        // stands for itself, so "\\\\" decodes to one backslash.
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar n = value[++i];
            unescaped += n == u's' ? QChar(u' ')
                : n == u'n'        ? QChar(u'\n')
                : n == u't'        ? QChar(u'\t')
                : n == u'r'        ? QChar(u'\r')
                                   : n;
        } else {
            unescaped += value[i];
        }
    }
    // Done after the string escapes, so the "percent" row's "100%%" reads back as "100%".
    unescaped.replace(QStringLiteral("%%"), QStringLiteral("%"));
    // The marker text matches no row's path, so an unquoted value fails the round trip.
    if (unescaped.size() < 2 || !unescaped.startsWith(u'"') || !unescaped.endsWith(u'"'))
        return QStringLiteral("<not quoted>");
    const QString inner = unescaped.mid(1, unescaped.size() - 2);
    QString arg;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner[i] == u'\\' && i + 1 < inner.size() && QStringLiteral("\"`$\\").contains(inner[i + 1]))
            ++i;
        else if (inner[i] == u'"' || inner[i] == u'`' || inner[i] == u'$')
            return QStringLiteral("<unescaped reserved character>");
        arg += inner[i];
    }
    return arg;
}
} // namespace

TEST(Platform, DesktopExecArgument)
{
    struct Row {
        const char* name;
        QString path;
        QString written; // empty: only the round trip is checked
    };
    const std::vector<Row> rows = {
        {"plain path", "/opt/zelvo/zelvo-remote", R"("/opt/zelvo/zelvo-remote")"},
        {"blank", "/opt/my apps/zelvo-remote", R"("/opt/my apps/zelvo-remote")"},
        {"double quote", R"(/opt/a"b/z)", R"("/opt/a\\"b/z")"},
        {"backslash", R"(/opt/a\b/z)", R"("/opt/a\\\\b/z")"},
        {"percent starts a field code", "/opt/100%/z", R"("/opt/100%%/z")"},
        {"dollar and backtick", "/opt/$HOME/`id`/z", ""},
        {"newline and tab", "/opt/a\nb\tc/z", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString value = desktopExecArgument(row.path);
        if (!row.written.isEmpty()) {
            EXPECT_EQ(value, row.written);
        }
        EXPECT_FALSE(value.contains(u'\n'));
        // The round-trip check also covers the rows with no written form, such as the newline and
        // dollar rows.
        EXPECT_EQ(decodeExecArgument(value), row.path);
    }
}
