// A request's target read once: decoded, without dot segments, absolute-form taken apart; what
// cannot be read without doubt is refused; and the form written back reads as the same path.
#include "services/host/http/requesttarget.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <vector>

namespace {
TEST(RequestTargetTest, ReadsEachFormToOnePath)
{
    struct Row {
        const char* name;
        QByteArray raw;
        QByteArray path;
        QByteArray query;
        QByteArray authority;
        QByteArray canonical;
    };
    const std::vector<Row> rows {
        {"a plain path and query", "/x/S/Op?a=1&b=%20", "/x/S/Op", "a=1&b=%20", "", "/x/S/Op?a=1&b=%20"},
        {"unreserved bytes decoded", "/%78/S%65rvice/Op", "/x/Service/Op", "", "", "/x/Service/Op"},
        {"an encoded slash is a slash", "/x/S%2fOp", "/x/S/Op", "", "", "/x/S/Op"},
        {"dot segments removed", "/x/a/./b/../../S/Op", "/x/S/Op", "", "", "/x/S/Op"},
        {"encoded dot segments removed too", "/x/a/%2E%2e/S/Op", "/x/S/Op", "", "", "/x/S/Op"},
        {"no climbing above the root", "/../../x", "/x", "", "", "/x"},
        {"absolute-form", "http://h:1/x/S/Op?q", "/x/S/Op", "q", "h:1", "/x/S/Op?q"},
        {"absolute-form with its scheme in capitals and no path", "HTTPS://h", "/", "", "h", "/"},
        {"bytes a path may not carry raw written encoded", "/a%20b/%C3%A9%25", "/a b/\xc3\xa9%", "", "",
         "/a%20b/%C3%A9%25"},
        {"an asterisk", "*", "*", "", "", "*"},
        // Written as "//x/..." Qt would take "x" for an authority and the rest for the path.
        {"a path beginning with //", "//x/S/Op", "//x/S/Op", "", "", "/%2Fx/S/Op"},
        {"encoded slashes making ///", "/%2F%2FS", "///S", "", "", "/%2F/S"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<RequestTarget> t = readRequestTarget(row.raw);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->path.toStdString(), row.path.toStdString());
        EXPECT_EQ(t->query.toStdString(), row.query.toStdString());
        EXPECT_EQ(t->authority.toStdString(), row.authority.toStdString());
        EXPECT_EQ(t->canonical().toStdString(), row.canonical.toStdString());
        // What is written back reads as the same path to Qt's URL parser, which the routes use.
        if (row.path != "*") {
            EXPECT_EQ(QUrl::fromEncoded(t->canonical()).path(QUrl::FullyDecoded).toUtf8().toStdString(),
                      row.path.toStdString());
        }
    }
}

TEST(RequestTargetTest, RefusesWhatCannotBeReadWithoutDoubt)
{
    struct Row {
        const char* name;
        QByteArray raw;
    };
    const std::vector<Row> rows {
        {"empty", ""},
        {"no path", "x/S/Op"},
        {"a fragment", "/x#f"},
        {"a percent without two hex digits", "/x%2"},
        {"a percent with no hex", "/x%zz"},
        {"a percent with no hex in the query", "/x?a=%zz&b=%2F"},
        {"a percent at the query's end", "/x?a=%2"},
        {"an encoded NUL", "/x%00"},
        {"an encoded line end", "/x%0d%0aHost:%20y"},
        {"a byte past ASCII", "/x\xc3\xa9"},
        {"a control byte", "/x\x01"},
        {"another scheme", "ftp://h/x"},
        {"user information", "http://u@h/x"},
        {"an authority-form target", "h:80"},
        {"absolute-form without an authority", "http:///x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(readRequestTarget(row.raw).has_value());
    }
}
} // namespace
