// The one "replace the first occurrence, ignoring case" helper that path maps, icon names,
// service addresses, file names and the restart's command line go through.
#include "core/replacefirst.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ReplaceFirst, Cases)
{
    struct Case {
        const char* name;
        QString s, what, with, expected;
    };
    const std::vector<Case> cases = {
        {"case is ignored", "HTTPS://host/a", "https://", "", "host/a"},
        {"only the first of several", "a-A-a", "a", "b", "b-A-a"},
        {"a longer replacement", "\\\\srv\\Share\\x", "\\\\SRV\\share", "https://srv/share", "https://srv/share\\x"},
        {"absent leaves the text", "abc", "x", "y", "abc"},
        {"an empty search leaves the text", "abc", "", "y", "abc"},
        {"an empty text", "", "a", "b", ""},
        {"letters beyond ASCII fold too", QString::fromUtf8("Gr\u00dcn.txt"), QString::fromUtf8("gr\u00fcn"), "blau",
         "blau.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replaceFirst(c.s, c.what, c.with), c.expected);
    }
    EXPECT_EQ(replaceFirst(QStringLiteral("a.TXT.txt"), QStringLiteral(".txt")), QStringLiteral("a.txt"))
        << "the default removes";
}

} // namespace
