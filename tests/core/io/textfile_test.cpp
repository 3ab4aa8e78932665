// Reading files the program did not write itself: only regular files, and never more than the
// cap whatever the file claims. Writing a file whole: the old file or the new one, each whole,
// never a mix, and nothing left beside it; on a full disk (a small file system of the test's own)
// or past a file size limit the old file stays byte for byte and the caller gets the system's
// reason; what saves that were killed midway left is gone after the next save.
#include "core/io/textfile.h"
#include "tests/support/printto.h"
#include "tests/support/smallfs.h"
#include "tests/support/testhome.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

TEST(TextFile, ReadsOnlyRegularFilesAndStopsAtTheCap)
{
    TestHome home;
    const QString target = home.file(QStringLiteral("target.json"));
    constexpr qint64 cap = 16;
    struct Row {
        const char* name;
        std::function<bool(const QString& path)> make;
        bool ok;
        QString errorContains; // with the path in front of it
        QByteArray bytes;
    };
    const std::vector<Row> rows = {
        {"a regular file", [](const QString& p) { return writeFile(p, "{\"a\":1}"); }, true, {}, "{\"a\":1}"},
        {"exactly the cap",
         [](const QString& p) { return writeFile(p, QByteArray(cap, 'x')); },
         true,
         {},
         QByteArray(cap, 'x')},
        {"one byte past the cap",
         [](const QString& p) { return writeFile(p, QByteArray(cap + 1, 'x')); },
         false,
         QStringLiteral("\" is larger than 16 bytes"),
         {}},
        {"a link to a regular file is read through",
         [&](const QString& p) { return writeFile(target, "linked") && QFile::link(target, p); },
         true,
         {},
         "linked"},
        {"a link to /dev/zero",
         [](const QString& p) { return QFile::link(QStringLiteral("/dev/zero"), p); },
         false,
         QStringLiteral("\" is not a regular file: it is a character device"),
         {}},
        {"a link to /dev/urandom",
         [](const QString& p) { return QFile::link(QStringLiteral("/dev/urandom"), p); },
         false,
         QStringLiteral("\" is not a regular file: it is a character device"),
         {}},
        {"a named pipe (nobody writes to it)",
         [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         false,
         QStringLiteral("\" is not a regular file: it is a named pipe"),
         {}},
        {"a folder",
         [](const QString& p) { return QDir().mkpath(p); },
         false,
         QStringLiteral("\" is not a regular file: it is a folder"),
         {}},
        {"a dangling link",
         [&](const QString& p) { return QFile::link(home.file(QStringLiteral("gone")), p); },
         false,
         QStringLiteral("Cannot open \""),
         {}},
        // A file of the kernel claims no size at all and has plenty to read.
        {"a file that claims to be empty",
         [](const QString& p) { return QFile::link(QStringLiteral("/proc/self/status"), p); },
         false,
         QStringLiteral("\" is larger than 16 bytes"),
         {}},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = home.file(QStringLiteral("case%1.json").arg(++n));
        QFile::remove(target);
        ASSERT_TRUE(row.make(path));
        // Run aside, so that a read that blocks or never ends fails the row instead of hanging.
        auto read = std::async(std::launch::async, [path] {
            QByteArray bytes("untouched");
            QString error;
            const bool ok = TextFile::readBytes(path, cap, &bytes, &error);
            return std::make_tuple(ok, bytes, error);
        });
        if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the read does not come back";
            // Unblocks a reader stuck in a pipe's open, so the test can end.
            QFile unblock(path);
            (void)unblock.open(QIODevice::WriteOnly);
            return;
        }
        const auto [ok, bytes, error] = read.get();
        EXPECT_EQ(ok, row.ok) << error.toStdString();
        if (row.ok) {
            EXPECT_EQ(bytes, row.bytes);
        } else {
            EXPECT_EQ(bytes, QByteArray("untouched"));
            EXPECT_TRUE(error.contains(path)) << error.toStdString();
            EXPECT_TRUE(error.contains(row.errorContains)) << error.toStdString();
        }
    }
}

TEST(TextFile, ReadRefusesWhatReadBytesRefuses)
{
    TestHome home;
    const QString path = home.file(QStringLiteral("zero.json"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
    QString text = QStringLiteral("before"), error;
    EXPECT_FALSE(TextFile::read(path, &text, &error));
    EXPECT_EQ(text, QStringLiteral("before"));
    EXPECT_TRUE(error.contains(QStringLiteral("is not a regular file"))) << error.toStdString();
}

TEST(TextFile, WriteAtomicUnsyncedPutsTheWholeFileInPlaceOfTheOld)
{
    TestHome home;
    const QString folder = home.file(QStringLiteral("cache"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/icon.svg");
    const QString other = home.file(QStringLiteral("other.svg"));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const auto inode = [](const QString& p) {
        struct stat st {};
        return ::lstat(QFile::encodeName(p).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const auto mode = [](const QString& p) {
        struct stat st {};
        return ::lstat(QFile::encodeName(p).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(0);
    };
    struct Row {
        const char* name;
        std::function<bool()> before; // what is in place of the file
        QString target;
        bool ok;
        mode_t mode; // of the file afterwards
    };
    const std::vector<Row> rows {
        {"a new file", [] { return true; }, path, true, mode_t(0666 & ~mask)},
        {"an old file keeps its mode",
         [&] { return writeFile(path, "old") && ::chmod(QFile::encodeName(path).constData(), 0640) == 0; }, path, true,
         mode_t(0640)},
        {"a link in its place is replaced, not followed",
         [&] { return writeFile(other, "other") && QFile::link(other, path); }, path, true, mode_t(0666 & ~mask)},
        {"a missing folder", [] { return true; }, home.file(QStringLiteral("none/icon.svg")), false, mode_t(0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(path);
        QFile::remove(other);
        ASSERT_TRUE(row.before());
        const ino_t old = inode(row.target);
        QString error;
        EXPECT_EQ(TextFile::writeAtomicUnsynced(row.target, "<svg/>", &error), row.ok);
        if (row.ok) {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            EXPECT_EQ(readFile(row.target), QByteArray("<svg/>"));
            EXPECT_TRUE(QFileInfo(row.target).isFile() && !QFileInfo(row.target).isSymLink());
            EXPECT_EQ(mode(row.target), row.mode);
            if (old != 0) {
                EXPECT_NE(inode(row.target), old) << "a new file renamed into place, not the old one rewritten";
            }
        } else {
            EXPECT_TRUE(error.contains(row.target)) << error.toStdString();
            EXPECT_FALSE(QFileInfo::exists(row.target));
        }
        if (QFileInfo::exists(other)) {
            EXPECT_EQ(readFile(other), QByteArray("other"));
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden),
                  QFileInfo::exists(path) ? QStringList {QStringLiteral("icon.svg")} : QStringList())
            << "nothing left beside it";
    }
}

// The files in a folder, hidden ones included.
QStringList folderFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

TEST(TextFileSave, AFullDiskLeavesTheOldFileByteForByteAndSaysWhy)
{
    // Shaped like a settings file of the size the users had, and a new text larger than the
    // room that is left.
    QByteArray old;
    while (old.size() < 2474)
        old += "{\"host\":\"192.0.2.17\",\"port\":50001,\"name\":\"Main hall\"}\n";
    old.truncate(2474);
    const QByteArray next(16 * 1024, 'n');
    struct Row {
        const char* name;
        qint64 free; // left on a small file system of its own; -1: the test home and a size limit
        const char* reason;
        int code;
    };
    const std::vector<Row> rows = {
        {"a full file system", 0, "No space left on device", ENOSPC},
        {"4 KiB left: the first page of the text fits, the rest does not", 4096, "No space left on device", ENOSPC},
        {"a file size limit in the middle of the text", -1, "File too large", EFBIG},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestHome home;
        SmallFileSystem fs;
        QString folder = home.path();
        if (row.free >= 0) {
            if (!fs.startForRow(row.name))
                continue;
            folder = fs.path();
        }
        const QString path = folder + QStringLiteral("/(tZVCFG).json");
        ASSERT_TRUE(TextFile::writeAtomic(path, old));
        if (row.free >= 0) {
            ASSERT_TRUE(fs.leaveFree(row.free)) << "free: " << fs.freeBytes();
        }
        const QStringList before = folderFiles(folder);

        QString error;
        int code = 0;
        {
            std::optional<FileSizeLimit> limit;
            if (row.free < 0) {
                limit.emplace(4096);
                ASSERT_TRUE(limit->set());
            }
            EXPECT_FALSE(TextFile::writeAtomic(path, next, &error, false, &code));
        }
        EXPECT_EQ(readFile(path), old) << "the old file, byte for byte";
        EXPECT_EQ(folderFiles(folder), before) << "nothing left beside it";
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_TRUE(error.endsWith(QLatin1String(row.reason))) << error.toStdString();
        EXPECT_EQ(code, row.code);

        // With room again the same save goes through.
        if (row.free >= 0) {
            ASSERT_TRUE(QFile::remove(fs.file(QStringLiteral("filler"))));
        }
        EXPECT_TRUE(TextFile::writeAtomic(path, next, &error)) << error.toStdString();
        EXPECT_EQ(readFile(path), next);
        EXPECT_EQ(folderFiles(folder), QStringList {QStringLiteral("(tZVCFG).json")});
    }
}

TEST(TextFileSave, WriteAtomicReplacesTheFileAsBefore)
{
    TestHome home;
    const QString path = home.file(QStringLiteral("CFG/(tZVCFG).json"));
    const QString other = home.file(QStringLiteral("elsewhere.json"));
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("CFG"))));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const auto mode = [](const QString& p) {
        struct stat st {};
        return ::lstat(QFile::encodeName(p).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(0);
    };
    struct Row {
        const char* name;
        std::function<bool()> before;
        bool ownerOnly;
        QString written; // where the bytes go
        mode_t mode; // of that file afterwards
    };
    const std::vector<Row> rows {
        {"a new file", [] { return true; }, false, path, mode_t(0666 & ~mask)},
        {"an old file keeps its mode",
         [&] { return writeFile(path, "old") && ::chmod(QFile::encodeName(path).constData(), 0640) == 0; }, false, path,
         mode_t(0640)},
        {"a file with a secret is its owner's alone",
         [&] { return writeFile(path, "old") && ::chmod(QFile::encodeName(path).constData(), 0644) == 0; }, true, path,
         mode_t(0600)},
        {"a link in its place: its target is written, the link stays",
         [&] { return writeFile(other, "other") && QFile::link(other, path); }, false, other, mode_t(0666 & ~mask)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(path);
        QFile::remove(other);
        ASSERT_TRUE(row.before());
        QString error;
        EXPECT_TRUE(TextFile::writeAtomic(path, "{\"port\":1}", &error, row.ownerOnly)) << error.toStdString();
        EXPECT_EQ(readFile(row.written), QByteArray("{\"port\":1}"));
        EXPECT_EQ(mode(row.written), row.mode);
        if (row.written != path) {
            EXPECT_TRUE(QFileInfo(path).isSymLink());
        }
        EXPECT_EQ(folderFiles(home.file(QStringLiteral("CFG"))), QStringList {QStringLiteral("(tZVCFG).json")});
    }
    QString error;
    const QString missing = home.file(QStringLiteral("none/(tZVCFG).json"));
    EXPECT_FALSE(TextFile::writeAtomic(missing, "{}", &error));
    EXPECT_EQ(error, QStringLiteral("Cannot write \"%1\": No such file or directory").arg(missing));
}

// A save removes only what a save of this program made: its temporary files carry the
// program's mark. The user's own files beside the settings file, named like anything a writer
// might leave, stay through every save, killed or not.
TEST(TextFileSave, WhatKilledSavesLeftIsGoneAfterTheNextSaveAndNothingElse)
{
    TestHome home;
    const QString folder = home.file(QStringLiteral("CFG"));
    const QString path = folder + QStringLiteral("/(tZVCFG).json");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Each version is one byte repeated, so a mix of two or a cut one shows.
    const qsizetype size = 256 * 1024;
    const QByteArray first(size, 'a');
    ASSERT_TRUE(TextFile::writeAtomic(path, first));

    // The user's copies (six letters or digits after the name, as another writer's temporary
    // files are named too), files that only look like a save's, and the temporary file of a save
    // under way (it holds its lock): all stay.
    const QStringList others = {QStringLiteral("(tZVCFG).json.backup"),
                                QStringLiteral("(tZVCFG).json.before"),
                                QStringLiteral("(tZVCFG).json.orig01"),
                                QStringLiteral("(tZVCFG).json.BACKUP"),
                                QStringLiteral("(tZVCFG).json.backup1"),
                                QStringLiteral("(tZVCFG).jsonx.zelvo-save-abcdef"),
                                QStringLiteral("(tLogHostCFG).json.zelvo-save-abcdef"),
                                QStringLiteral("(tZVCFG).json.zelvo-save-ab-def"),
                                QStringLiteral("(tZVCFG).json.zelvo-save-abcdefg")};
    for (const QString& f : others)
        ASSERT_TRUE(writeFile(folder + u'/' + f, "keep " + f.toUtf8()));
    const QString underWay = folder + QStringLiteral("/(tZVCFG).json.zelvo-save-Zz09Aa");
    ASSERT_TRUE(writeFile(underWay, "being written"));
    QFile held(underWay);
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    ASSERT_EQ(::flock(held.handle(), LOCK_EX | LOCK_NB), 0);
    const auto othersKept = [&] {
        for (const QString& f : others)
            if (readFile(folder + u'/' + f) != "keep " + f.toUtf8())
                return f;
        return QString();
    };

    const QRegularExpression tempName(QStringLiteral("^\\(tZVCFG\\)\\.json\\.zelvo-save-[A-Za-z0-9]{6}$"));
    const auto leftovers = [&] {
        QStringList l = folderFiles(folder).filter(tempName);
        l.removeOne(QStringLiteral("(tZVCFG).json.zelvo-save-Zz09Aa"));
        return l;
    };
    std::mt19937 random(20261213);
    int killedMidway = 0;
    qsizetype mostAtOnce = 0;
    for (int kill = 0; kill < 150; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Saves one version after the other until it is killed.
            for (char c = 'b';; c = c == 'z' ? 'b' : char(c + 1))
                TextFile::writeAtomic(path, QByteArray(size, c));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const qsizetype now = leftovers().size();
        killedMidway += now > 0 ? 1 : 0;
        mostAtOnce = qMax(mostAtOnce, now);
        const QByteArray current = readFile(path);
        ASSERT_EQ(current.size(), size) << "a whole version after kill " << kill;
        ASSERT_EQ(current.count(current.at(0)), size) << "of one save, after kill " << kill;
        ASSERT_EQ(othersKept(), QString()) << "a file of the user's is gone after kill " << kill;
    }
    std::fprintf(stderr, "150 saves killed; a temporary file was left after %d of them, at most %d at once\n",
                 killedMidway, int(mostAtOnce));
    EXPECT_LE(mostAtOnce, 1) << "each save removes what the killed one before it left";

    // What killed saves of this program left, many at once: the next save takes them all.
    for (int i = 0; i < 23; ++i)
        ASSERT_TRUE(
            writeFile(folder + QStringLiteral("/(tZVCFG).json.zelvo-save-o%1ab").arg(i, 3, 10, QLatin1Char('0')),
                      QByteArray(4096, 'p')));
    const QByteArray last(size, 'L');
    QString error;
    ASSERT_TRUE(TextFile::writeAtomic(path, last, &error)) << error.toStdString();
    EXPECT_EQ(readFile(path), last);
    QStringList expected = others;
    expected << QStringLiteral("(tZVCFG).json") << QStringLiteral("(tZVCFG).json.zelvo-save-Zz09Aa");
    expected.sort();
    EXPECT_EQ(folderFiles(folder), expected);
    EXPECT_EQ(othersKept(), QString());
    EXPECT_EQ(readFile(underWay), QByteArray("being written"));
}

} // namespace
