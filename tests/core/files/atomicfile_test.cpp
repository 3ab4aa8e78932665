// The atomic writer streamed as a download streams into it: the old file stays whole until the
// commit, a writer dropped or closed without one leaves nothing beside the file and takes nothing
// of the user's that lies there, and a write that fails in the middle (a full disk of the test's
// own, or a file size limit where none can be mounted) fails at once with the system's reason
// and spoils the commit. Whole-file writes go
// through TextFile::writeAtomic (tests/core/io/textfile_test.cpp).
#include "core/files/atomicfile.h"

#include "tests/support/smallfs.h"
#include "tests/support/testfiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

enum class End { Commit, Drop, Close };
enum class Trouble { None, FullDisk, SizeLimit };

struct StreamCase {
    const char* name;
    std::vector<QByteArray> chunks;
    End end;
    Trouble trouble;
    bool replaced; // the new bytes are the file's afterwards
    const char* reason; // the system's reason of a failed write; empty: none failed
};

TEST(AtomicFileStream, TheOldFileStaysWholeUntilTheCommitAndNothingIsLeftBesideIt)
{
    const QByteArray old = "{\"host\":\"192.0.2.17\",\"port\":50001}";
    const std::vector<QByteArray> large(8, QByteArray(64 * 1024, 'n'));
    const std::vector<StreamCase> rows = {
        {"chunks committed", {"{\"host\":", "", "\"127.0.0.1\"}"}, End::Commit, Trouble::None, true, ""},
        {"nothing written, committed", {}, End::Commit, Trouble::None, true, ""},
        {"dropped without a commit, as a cancelled download is", {"{\"host\":"}, End::Drop, Trouble::None, false, ""},
        {"closed without a commit", {"{\"host\":"}, End::Close, Trouble::None, false, ""},
        {"a full disk in the middle", large, End::Commit, Trouble::FullDisk, false, "No space left on device"},
        {"a file size limit in the middle", large, End::Commit, Trouble::SizeLimit, false, "File too large"},
    };
    for (const StreamCase& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir home;
        SmallFileSystem fs;
        QString folder = home.path();
        if (row.trouble == Trouble::FullDisk) {
            if (!fs.startForRow(row.name))
                continue;
            folder = fs.path();
        }
        const QString path = folder + QStringLiteral("/download.json");
        ASSERT_TRUE(writeFile(path, old));
        // The user's own copies beside the file, named as another writer's temporary files are.
        for (const char* kept : {"/download.json.orig01", "/download.json.before"})
            ASSERT_TRUE(writeFile(folder + QLatin1String(kept), "the user's"));
        if (row.trouble == Trouble::FullDisk) {
            ASSERT_TRUE(fs.leaveFree(4096)) << "free: " << fs.freeBytes();
        }
        const QStringList before = filesIn(folder);
        QByteArray whole;
        bool committed = false;
        {
            std::optional<FileSizeLimit> limit;
            if (row.trouble == Trouble::SizeLimit) {
                limit.emplace(100 * 1024);
                ASSERT_TRUE(limit->set());
            }
            AtomicFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << out.failure().toStdString();
            bool failed = false;
            for (const QByteArray& chunk : row.chunks) {
                whole += chunk;
                const qint64 n = out.write(chunk);
                if (failed) {
                    EXPECT_EQ(n, -1) << "once a write failed, none after it is taken";
                }
                failed = failed || n != chunk.size();
            }
            EXPECT_EQ(failed, *row.reason != '\0');
            if (failed) {
                EXPECT_EQ(out.errorString(), QLatin1String(row.reason));
            }
            EXPECT_EQ(readFile(path), old) << "the old file until the commit";
            EXPECT_EQ(filesIn(folder).size(), before.size() + 1) << "the new bytes beside it";
            if (row.end == End::Commit)
                committed = out.commit();
            else if (row.end == End::Close)
                out.close();
            if (*row.reason != '\0') {
                EXPECT_EQ(out.failure(),
                          QStringLiteral("Cannot write \"%1\": %2").arg(path, QLatin1String(row.reason)));
            } else {
                EXPECT_EQ(out.failure(), QString());
            }
            EXPECT_EQ(out.isOpen(), row.end == End::Drop);
        }
        EXPECT_EQ(committed, row.replaced);
        EXPECT_EQ(readFile(path), row.replaced ? whole : old);
        EXPECT_EQ(filesIn(folder), before) << "nothing left beside the file, nothing of the user's taken";
    }
}

TEST(AtomicFileStream, OpenRefusesWhatItCannotWrite)
{
    QTemporaryDir home;
    const QString missing = home.filePath(QStringLiteral("no/such/folder/x.json"));
    struct Row {
        const char* name;
        QString path;
        QIODevice::OpenMode mode;
        QString failure;
    };
    const std::vector<Row> rows = {
        {"a folder that is not there", missing, QIODevice::WriteOnly,
         QStringLiteral("Cannot write \"%1\": No such file or directory").arg(missing)},
        {"reading", home.filePath(QStringLiteral("x.json")), QIODevice::ReadOnly,
         QStringLiteral("Cannot write \"%1\": Invalid argument").arg(home.filePath(QStringLiteral("x.json")))},
        {"appending", home.filePath(QStringLiteral("x.json")), QIODevice::Append | QIODevice::WriteOnly,
         QStringLiteral("Cannot write \"%1\": Invalid argument").arg(home.filePath(QStringLiteral("x.json")))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AtomicFile out(row.path);
        EXPECT_FALSE(out.open(row.mode));
        EXPECT_FALSE(out.isOpen());
        EXPECT_EQ(out.failure(), row.failure);
        EXPECT_EQ(out.write("x"), -1);
        EXPECT_FALSE(out.commit());
        EXPECT_EQ(filesIn(home.path()), QStringList());
    }
}

} // namespace
