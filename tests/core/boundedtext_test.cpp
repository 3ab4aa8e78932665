// boundedText(): short texts pass as they are, long ones are cut with their whole length said,
// and a cut never splits a character that takes two UTF-16 units.
#include "core/boundedtext.h"

#include <gtest/gtest.h>

TEST(BoundedText, CutsLongTextsAndSaysTheirLength)
{
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    struct Row {
        const char* name;
        QString text;
        qsizetype max;
        QString want;
    };
    const std::vector<Row> rows {
        {"empty", QString(), 5, QString()},
        {"exactly the limit", QStringLiteral("abcde"), 5, QStringLiteral("abcde")},
        {"one over", QStringLiteral("abcdef"), 5, QStringLiteral("abcde… (6 characters)")},
        {"a megabyte host name", QString(1024 * 1024, u'h'), 3, QStringLiteral("hhh… (1048576 characters)")},
        {"surrogate pair at the cut", QStringLiteral("ab") + face + QStringLiteral("cd"), 3,
         QStringLiteral("ab… (6 characters)")},
        {"nothing kept", QStringLiteral("abc"), 0, QStringLiteral("… (3 characters)")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(boundedText(row.text, row.max), row.want);
    }
    EXPECT_EQ(boundedText(QString(1000, u'x')).size(),
              kBoundedTextChars + QStringLiteral("… (1000 characters)").size());
}
