/*
 * Checks two helpers. rEXT drops the folders and drive of either platform from a file name, then
 * the first occurrence of its extension, compared without case. xpi appends a name directly to a
 * base address that can be changed.
 */
#include "core/rext.h"
#include "core/xpi.h"

#include <gtest/gtest.h>

#include <vector>

TEST(FileNameWithoutExtension, Table)
{
    struct Row {
        const char* name;
        QString fn;
        QString expected;
    };
    // The extension is searched for anywhere in the name, not only at its end. In "a.txt.tx" the
    // extension ".tx" first occurs inside ".txt", so removing it there leaves "at.tx".
    const std::vector<Row> rows = {
        {"folders and drive of the other platform", "C:\\apps\\Tool.exe", "Tool"},
        {"local path", "/opt/zelvo/zelvo-remote.bin", "zelvo-remote"},
        {"no extension", "README", "README"},
        {"no extension in a folder with a dot", "/opt/v1.2/README", "README"},
        {"first occurrence of the extension goes", "a.txt.tx", "at.tx"},
        {"extension compared without regard to case", "C:\\x\\SETUP.Exe", "SETUP"},
        {"first occurrence in another case", "a.TX.tx", "a.tx"},
        {"only an extension", ".profile", ""},
        {"trailing dot", "name.", "name"},
        {"drive only", "C:Tool.exe", "Tool"},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rEXT(row.fn), row.expected);
    }
}

TEST(IconAddress, BaseFollowedDirectlyByTheName)
{
    const QString before = xpiBase();
    EXPECT_TRUE(before.startsWith(QLatin1String("https://")));
    EXPECT_TRUE(before.endsWith(QLatin1String("/icons/")));
    EXPECT_EQ(xpi(QStringLiteral("x-svg")), before + QStringLiteral("x-svg"));
    EXPECT_EQ(xpi(QString()), before);

    // The base is process-wide state, so it is put back at the end for the tests that follow.
    setXpiBase(QStringLiteral("https://127.0.0.1:4443/icons/"));
    EXPECT_EQ(xpi(QStringLiteral("sub/a.svg")), QStringLiteral("https://127.0.0.1:4443/icons/sub/a.svg"));
    setXpiBase(before);
}
