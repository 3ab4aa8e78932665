/*
 * Checks rEXT on a table of names: folder and drive parts go, whichever separator they use, then
 * the first case-blind occurrence of the last extension is cut, so "a.txt.tx" becomes "at.tx".
 */
#include "core/io/rext.h"

#include <gtest/gtest.h>

#include <vector>

TEST(FileNameWithoutExtension, Table)
{
    struct Row {
        const char* name;
        QString fn;
        QString expected;
    };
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
        // The row's name is attached to any failure, so the failing case can be found.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rEXT(row.fn), row.expected);
    }
}
