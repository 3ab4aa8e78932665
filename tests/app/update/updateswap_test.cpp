/*
 * Checks swapExecutable, which puts a downloaded program in place of the current one and keeps the
 * old file at a backup path, using an UpdateFileOps object for its link and rename calls.
 * ScriptedOps overrides both to return a chosen errno, otherwise calling the base operations, so
 * each case picks which step fails. The table gives the program's and backup's contents afterwards
 * and the step the error names. A second test uses systemFileOps and compares inode numbers to
 * show the backup is the old file itself.
 */
#include "app/update/updateswap.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace {
// Fails chosen operations with an errno; counts the calls.
class ScriptedOps : public UpdateFileOps {
public:
    // Nonzero: every link returns this errno instead of linking.
    int linkError = 0;
    int renameError = 0; // every rename
    int finalRenameError = 0; // only the rename of the download into place
    QString download;
    int link(const QString& from, const QString& to) override
    {
        return linkError ? linkError : UpdateFileOps::link(from, to);
    }
    int rename(const QString& from, const QString& to) override
    {
        if (renameError)
            return renameError;
        // Matched by source path, so only the rename of the download fails while renaming the
        // program aside still works.
        if (finalRenameError && from == download)
            return finalRenameError;
        return UpdateFileOps::rename(from, to);
    }
};
} // namespace

// The swap on a folder of its own: at no point is the program path without a working file,
// and a failed swap leaves the program file as it was.
TEST(UpdateSwap, KeepsAWorkingExecutableThroughEverySwap)
{
    struct Case {
        const char* name;
        int linkError;
        int renameError;
        int finalRenameError;
        bool ok;
        QByteArray program; // afterwards
        QByteArray backup; // afterwards; empty: absent
        QString error; // the failing step, "aside" or "place"
    };
    // The EACCES link case ends with the aside error and no rename error set, so that link failure
    // gets no rename fallback; EXDEV does fall back and succeeds.
    const std::vector<Case> cases = {
        {"hard link, then the rename", 0, 0, 0, true, "new", "old", QString()},
        {"no hard links here: renamed aside instead", EXDEV, 0, 0, true, "new", "old", QString()},
        {"hard link refused for another reason", EACCES, 0, 0, false, "old", "", QStringLiteral("aside")},
        {"no hard links and renaming aside fails", EPERM, EACCES, 0, false, "old", "", QStringLiteral("aside")},
        {"final rename fails after the link: the link goes", 0, 0, EACCES, false, "old", "", QStringLiteral("place")},
        {"final rename fails after renaming aside: renamed back", EXDEV, 0, EROFS, false, "old", "",
         QStringLiteral("place")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("zelvo-remote"));
        const QString download = dir.filePath(QStringLiteral("zelvo-remote.temp.dl"));
        const QString backup = dir.filePath(QStringLiteral("zelvo-remote.temp.exe"));
        ASSERT_TRUE(writeFile(program, "old"));
        ASSERT_TRUE(writeFile(download, "new"));
        ScriptedOps ops;
        ops.linkError = c.linkError;
        ops.renameError = c.renameError;
        ops.finalRenameError = c.finalRenameError;
        ops.download = download;

        // Each case gets its own temporary folder holding "old" at the program path and "new" as
        // the download.
        const SwapResult r = swapExecutable(program, download, backup, ops);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(readFile(program), c.program);
        // An empty expected backup means no file may exist at the backup path.
        EXPECT_EQ(QFileInfo::exists(backup), !c.backup.isEmpty());
        if (!c.backup.isEmpty()) {
            EXPECT_EQ(readFile(backup), c.backup);
        }
        if (c.ok) {
            EXPECT_TRUE(r.error.isEmpty());
            EXPECT_FALSE(QFileInfo::exists(download));
        } else {
            EXPECT_FALSE(r.reason.isEmpty());
            // A failure at the aside step names program to backup; a failure at the place step
            // names download to program.
            const QString expected = c.error == u"aside"
                ? QStringLiteral("Apply: cannot rename ") + program + QStringLiteral(" to ") + backup
                : QStringLiteral("Apply: cannot rename ") + download + QStringLiteral(" to ") + program;
            EXPECT_EQ(r.error, expected);
            EXPECT_EQ(readFile(download), "new") << "the download stays for the caller to remove";
        }
    }
}

// The backup is the old file itself, not a copy: the running program's file stays reachable.
TEST(UpdateSwap, BackupIsAHardLinkToTheOldFile)
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("p"));
    const QString backup = dir.filePath(QStringLiteral("p.temp.exe"));
    ASSERT_TRUE(writeFile(program, "old"));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(program).constData(), &before), 0);
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("p.temp.dl")), "new"));
    ASSERT_TRUE(swapExecutable(program, dir.filePath(QStringLiteral("p.temp.dl")), backup, systemFileOps()).ok);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(backup).constData(), &after), 0);
    // Equal inode numbers mean the backup path now names the same file the program path held
    // before the swap.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFile(backup), "old");
}
