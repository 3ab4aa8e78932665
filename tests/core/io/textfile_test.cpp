// Reading files the program did not write itself: only regular files, and never more than the
// cap whatever the file claims.
#include "core/io/textfile.h"
#include "tests/support/testhome.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <sys/stat.h>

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

} // namespace
