// Reading files the program did not write itself: only regular files, and never more than the
// cap whatever the file claims. Writing a file whole without waiting for the disk: the old file or
// the new one, each whole, never a mix, and nothing left beside it.
#include "core/io/textfile.h"
#include "tests/support/testhome.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <sys/stat.h>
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

} // namespace
