// The three settings files start-up reads, each replaced by something hostile: a link to an
// endless device, a named pipe, a folder, a dangling link, a text cut short, garbage after the
// object. Start-up comes through at once with the built-in values (or the ones it had), logs
// why, and writes nothing.
#include "amplifier/tzvcfg.h"
#include "app/startup.h"
#include "app/tservicescfg.h"
#include "core/persistence/xj.h"
#include "core/reflection/reflect.h"
#include "logging/transport/cloudlog.h"
#include "tests/app/capturelog.h"
#include "tests/support/testhome.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sys/stat.h>

namespace {

// Every entry below the home with its kind and size: what the loads may not change.
QStringList listing(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        out << QStringLiteral("%1 %2 %3")
                   .arg(fi.filePath().mid(root.size()))
                   .arg(fi.isSymLink()   ? QStringLiteral("link")
                            : fi.isDir() ? QStringLiteral("dir")
                                         : QStringLiteral("file"))
                   .arg(fi.isSymLink() ? 0 : fi.size());
    }
    out.sort();
    return out;
}

// One settings file and the way start-up loads it; values() reads the values that matter.
struct SettingsKind {
    const char* name;
    QString file;
    QByteArray good; // a file with values other than the built-in ones
    QStringList defaults; // the values without any file
    QStringList goodValues; // the values of `good`
    std::function<QStringList()> load; // start-up's load; returns the values in force after it
    std::function<void()> reset;
};

QStringList zvValues(const tZVCFG& c)
{
    return {c.host, QString::number(c.port)};
}

QStringList servicesValues(const tServicesCFG& c)
{
    return {c.fileService, c.iconBase};
}

QStringList logHostValues(const tLogHostCFG& c)
{
    return {c.host, QString::number(c.port), c.service};
}

std::vector<SettingsKind> kinds()
{
    std::unique_ptr<tZVCFG> zv(newObject<tZVCFG>());
    std::unique_ptr<tServicesCFG> services(newObject<tServicesCFG>());
    std::unique_ptr<tLogHostCFG> logHost(newObject<tLogHostCFG>());
    return {
        {"amplifier",
         QStringLiteral("(tZVCFG).json"),
         "{\"host\":\"127.0.0.1\",\"port\":4000}",
         zvValues(*zv),
         {QStringLiteral("127.0.0.1"), QStringLiteral("4000")},
         [] { return zvValues(createCfg()); },
         [] { destroyCfg(); }},
        {"services",
         QStringLiteral("(tServicesCFG).json"),
         "{\"fileService\":\"https://127.0.0.1:9/api\",\"iconBase\":\"https://127.0.0.1:9/icons/\"}",
         servicesValues(*services),
         {QStringLiteral("https://127.0.0.1:9/api"), QStringLiteral("https://127.0.0.1:9/icons/")},
         [] { return servicesValues(applyServicesCfg()); },
         [] { destroyServicesCfg(); }},
        {"log host",
         QStringLiteral("(tLogHostCFG).json"),
         "{\"host\":\"127.0.0.1\",\"port\":9,\"service\":\"t\"}",
         logHostValues(*logHost),
         {QStringLiteral("127.0.0.1"), QStringLiteral("9"), QStringLiteral("t")},
         [] { return logHostValues(*loadLogHostCfg()); },
         [] {}},
    };
}

struct Hostile {
    const char* name;
    std::function<bool(const QString& path)> make;
};

std::vector<Hostile> hostileFiles(const QString& home)
{
    const auto link = [](const char* to) {
        return [to](const QString& p) { return QFile::link(QString::fromLatin1(to), p); };
    };
    const auto text = [](const QByteArray& bytes) { return [bytes](const QString& p) { return writeFile(p, bytes); }; };
    return {
        {"a link to /dev/zero", link("/dev/zero")},
        {"a link to /dev/urandom", link("/dev/urandom")},
        {"a named pipe", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
        {"a folder", [](const QString& p) { return QDir().mkpath(p); }},
        {"a dangling link", [home](const QString& p) { return QFile::link(home + QStringLiteral("/nothing"), p); }},
        {"a text cut short", text("{\"host\": \"127.0.0.")},
        {"garbage after the object", text("{\"host\":\"ok\",\"port\":1}garbage")},
    };
}

class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override { initJsonFacade(); }

    // Runs `load` aside with a bound, so that a load that blocks fails instead of hanging.
    static std::optional<QStringList> bounded(const std::function<QStringList()>& load, const QString& path)
    {
        auto run = std::async(std::launch::async, load);
        if (run.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
            return run.get();
        QFile unblock(path); // a reader stuck in a pipe's open gets its writer
        (void)unblock.open(QIODevice::WriteOnly);
        run.wait();
        return std::nullopt;
    }
};

TEST_F(SettingsFiles, HostileFilesLeaveTheBuiltInValuesAndAreLogged)
{
    for (const SettingsKind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        TestHome home;
        for (const Hostile& h : hostileFiles(home.path())) {
            SCOPED_TRACE(h.name);
            const QString path = home.file(QStringLiteral("CFG/") + kind.file);
            ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("CFG"))));
            ASSERT_TRUE(h.make(path));
            const QStringList before = listing(home.path());
            CaptureLog log;
            const std::optional<QStringList> values = bounded(kind.load, path);
            kind.reset();
            ASSERT_TRUE(values) << "the load did not come back";
            EXPECT_EQ(*values, kind.defaults);
            EXPECT_EQ(listing(home.path()), before) << "nothing is written";
            EXPECT_TRUE(log.lines().join(u'\n').contains(path)) << "the reason names the file:\n"
                                                                << log.lines().join(u'\n').toStdString();
            QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() ? QDir(path).removeRecursively()
                                                                    : QFile::remove(path);
        }
    }
}

// Loaded again over values it holds (the services are applied again at a new start-up), a
// file that fails keeps those values whole.
TEST_F(SettingsFiles, AFailedReloadKeepsTheEarlierValues)
{
    TestHome home;
    const SettingsKind kind = kinds()[1];
    const QString path = home.file(QStringLiteral("CFG/") + kind.file);
    ASSERT_TRUE(home.writeSetting(kind.file, kind.good));
    ASSERT_EQ(kind.load(), kind.goodValues);
    for (const QByteArray& bad : {QByteArray("{\"fileService\":\"https://x/"),
                                  QByteArray("{\"fileService\":\"https://x/\",\"iconBase\":\"y\"}garbage")}) {
        SCOPED_TRACE(bad.toStdString());
        ASSERT_TRUE(writeFile(path, bad));
        CaptureLog log;
        EXPECT_EQ(kind.load(), kind.goodValues);
        EXPECT_TRUE(log.lines().join(u'\n').contains(path)) << log.lines().join(u'\n').toStdString();
    }
    kind.reset();
}

} // namespace
