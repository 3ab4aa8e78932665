// The main window's icon set against the file and icon service fixture (tools/fsfixture) on
// loopback: the service settings as start-up applies them, the window's creation filling the
// icon cache with the IOT set and its volume buttons drawing the cached pictures, and a
// service that refuses or never answers leaving the window with the program's own pictures.
#include "amplifier/tzvcfg.h"
#include "app/windows/tmf.h"
#include "app/tservicescfg.h"
#include "core/io/httptransfer.h"
#include "core/persistence/xj.h"
#include "services/client/icons/xpi.h"
#include "services/client/icons/txicons.h"
#include "tests/app/capturelog.h"
#include "tests/support/peers/fsfixture.h"
#include "tests/support/peers/suitefixture.h"
#include "tests/support/refusingport.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"
#include "ui/controls/iconsource.h"
#include "ui/controls/svgsymbol.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

QString assets(const QString& rel)
{
    return sourcePath(QStringLiteral("assets/icons/") + rel);
}

// The picture a symbol of the button's size draws from `svg`: the button must look like this.
QImage drawn(const QByteArray& svg, QSize size)
{
    SvgSymbol reference;
    reference.setSvg(svg);
    reference.resize(size);
    return reference.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage drawn(SvgSymbol* button)
{
    return button->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

struct Endpoints {
    QString fileService, iconBase, iconRoot, caFile;
};

} // namespace

class IconSetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (FsFixtureProcess::toolsDir().isEmpty())
            return;
        startSuiteFixture(s_dir, s_fixture);
    }
    static void TearDownTestSuite()
    {
        s_fixture.reset();
        s_dir.reset();
    }

    void SetUp() override
    {
        if (!s_fixture)
            GTEST_SKIP() << "ZELVO_TOOLS_DIR is not set";
        initJsonFacade();
        ASSERT_TRUE(s_fixture->clear());
    }

    void TearDown() override
    {
        window.reset();
        destroyCfg();
        destroyServicesCfg();
        // Back to the built-in values, so no later test inherits a peer that is gone.
        setHttpCaFile(QString());
        setFrameworkServiceURI(QString::fromLatin1(tServicesCFG::kDefaultFileService));
        setXpiBase(QString::fromLatin1(tServicesCFG::kDefaultIconBase));
        setIconServerRoot(QString::fromLatin1(tServicesCFG::kDefaultIconRoot));
    }

    static Endpoints fixtureEndpoints()
    {
        return {s_fixture->base(), s_fixture->iconBase(), s_fixture->iconRoot(), s_fixture->caFile()};
    }

    // The settings file as a user or ./run writes it, through an independent JSON writer.
    void writeServices(const Endpoints& e)
    {
        const QJsonObject o{{QStringLiteral("fileService"), e.fileService},
                            {QStringLiteral("iconBase"), e.iconBase},
                            {QStringLiteral("iconRoot"), e.iconRoot},
                            {QStringLiteral("caFile"), e.caFile}};
        ASSERT_TRUE(home.writeSetting(QStringLiteral("(tServicesCFG).json"), QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }

    // As start-up does it: the settings in force, then the window.
    void makeWindow(const Endpoints& e)
    {
        writeServices(e);
        applyServicesCfg();
        window = std::make_unique<TMF>();
    }

    TestHome home;
    CaptureLog log;
    std::unique_ptr<TMF> window;
    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<FsFixtureProcess> s_fixture;
};

TEST_F(IconSetTest, ServiceSettingsAreReadAndPutInForce)
{
    struct Row {
        const char* name;
        QByteArray file; // empty: no settings file
        Endpoints expected;
    };
    const Endpoints defaults{QString::fromLatin1(tServicesCFG::kDefaultFileService), QString::fromLatin1(tServicesCFG::kDefaultIconBase),
                             QString::fromLatin1(tServicesCFG::kDefaultIconRoot), QString()};
    const std::vector<Row> rows{
        {"no file: the built-in values", QByteArray(), defaults},
        {"every endpoint set",
         R"({"fileService":"https://127.0.0.1:4443/api","iconBase":"https://127.0.0.1:4443/icons/","iconRoot":"S:\\test\\icons","caFile":"/tmp/ca.pem"})",
         {QStringLiteral("https://127.0.0.1:4443/api"), QStringLiteral("https://127.0.0.1:4443/icons/"), QStringLiteral("S:\\test\\icons"),
          QStringLiteral("/tmp/ca.pem")}},
        {"a file naming one endpoint keeps the others built in", R"({"fileService":"https://127.0.0.1:4443/api"})",
         {QStringLiteral("https://127.0.0.1:4443/api"), defaults.iconBase, defaults.iconRoot, QString()}},
        {"an unreadable file keeps the built-in values", "{\"fileService\":", defaults},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(home.file(QStringLiteral("CFG/(tServicesCFG).json")));
        if (!row.file.isEmpty()) {
            ASSERT_TRUE(home.writeSetting(QStringLiteral("(tServicesCFG).json"), row.file));
        }
        destroyServicesCfg();
        const tServicesCFG& s = applyServicesCfg();
        EXPECT_EQ(servicesCfg(), &s);
        EXPECT_EQ(frameworkServiceURI(), row.expected.fileService);
        EXPECT_EQ(xpiBase(), row.expected.iconBase);
        EXPECT_EQ(iconServerRoot(), row.expected.iconRoot);
        EXPECT_EQ(httpCaFile(), row.expected.caFile);
    }
    // The built-in hosts are names of ours, never a loopback or private address.
    for (const char* d : {tServicesCFG::kDefaultFileService, tServicesCFG::kDefaultIconBase})
        EXPECT_TRUE(QString::fromLatin1(d).contains(QLatin1String(".zelvo.example"))) << d;
}

TEST_F(IconSetTest, CreationFillsTheCacheAndTheButtonsDrawTheCachedPictures)
{
    makeWindow(fixtureEndpoints());
    ASSERT_NE(window->icons(), nullptr);
    const txIcons& set = *window->icons();
    EXPECT_EQ(set.RootPath, QStringLiteral("IOT"));

    // Every PNG and SVG of the store's IOT folder is in the cache, byte for byte, fetched once.
    const QString store = assets(QStringLiteral("store/IOT"));
    QStringList expected = QDir(store).entryList({QStringLiteral("*.png"), QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(set.Icons().size(), size_t(expected.size()));
    EXPECT_EQ(filesBelow(home.file(QStringLiteral("xicons/127.0.0.1/IOT"))), expected);
    QMap<QByteArray, int> fetched;
    for (const FsFixtureRequest& r : s_fixture->requests())
        if (r.target.startsWith("/icons/"))
            fetched[r.method + ' ' + r.target + ' ' + QByteArray::number(r.status)] += 1;
    for (const QString& name : expected) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(readFile(home.file(QStringLiteral("xicons/127.0.0.1/IOT/") + name)), readFile(store + u'/' + name));
        EXPECT_EQ(fetched.value("GET /icons/IOT/" + name.toUtf8() + " 200"), 1);
    }
    EXPECT_EQ(fetched.size(), expected.size()) << "nothing but the set's icons is fetched";

    // The panel's pictures come from the cache; the store's differ from the program's own, so
    // the source shows.
    struct Picture {
        const char* name;
        SvgSymbol* button;
    };
    for (const Picture& p : {Picture{"up", window->bVolUP}, Picture{"down", window->bVolDown}, Picture{"upg", nullptr},
                             Picture{"downg", nullptr}}) {
        SCOPED_TRACE(p.name);
        const QString file = QString::fromLatin1(p.name) + QStringLiteral(".svg");
        const QByteArray cached = readFile(store + u'/' + file);
        ASSERT_NE(cached, readFile(assets(file)));
        EXPECT_EQ(IconSource::svg(QString::fromLatin1(p.name) + QStringLiteral("-svg")), cached);
        if (p.button) {
            EXPECT_EQ(drawn(p.button), drawn(cached, p.button->size()));
        }
    }

    // The window's set leaves with the window; the program's own pictures stand in again.
    window.reset();
    EXPECT_EQ(IconSource::svg(QStringLiteral("up-svg")), readFile(assets(QStringLiteral("up.svg"))));
}

TEST_F(IconSetTest, AnUnreachableServiceLeavesTheProgramsOwnPictures)
{
    struct Row {
        const char* name;
        quint16 port;
    };
    const RefusingPort nobody;
    const std::vector<Row> rows{
        {"connection refused", nobody.port()},
        {"connection accepted, never answered", s_fixture->silentPort()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString host = QStringLiteral("https://127.0.0.1:%1").arg(row.port);
        makeWindow({host + QStringLiteral("/api"), host + QStringLiteral("/icons/"), s_fixture->iconRoot(), s_fixture->caFile()});
        ASSERT_NE(window->icons(), nullptr);
        EXPECT_TRUE(window->icons()->Icons().empty());
        EXPECT_TRUE(filesBelow(home.file(QStringLiteral("xicons"))).isEmpty());
        for (SvgSymbol* button : {window->bVolUP, window->bVolDown}) {
            const QString file = button == window->bVolUP ? QStringLiteral("up.svg") : QStringLiteral("down.svg");
            EXPECT_FALSE(button->isEmpty());
            EXPECT_EQ(drawn(button), drawn(readFile(assets(file)), button->size())) << file.toStdString();
        }
        EXPECT_EQ(log.countStartingWith(QStringLiteral("warn: icons = the icon set IOT could not be loaded from ") + host), 1)
            << log.lines().join(u'\n').toStdString();
        window.reset();
        destroyCfg();
    }
    EXPECT_EQ(s_fixture->requests().size(), 0) << "the fixture's own port was never asked";
}

TEST_F(IconSetTest, AWindowMadeWithoutServiceSettingsConnectsNothing)
{
    // The clients' values point at the fixture, but start-up did not put settings in force.
    const Endpoints e = fixtureEndpoints();
    setHttpCaFile(e.caFile);
    setFrameworkServiceURI(e.fileService);
    setXpiBase(e.iconBase);
    setIconServerRoot(e.iconRoot);
    window = std::make_unique<TMF>();
    EXPECT_EQ(window->icons(), nullptr);
    EXPECT_EQ(drawn(window->bVolUP), drawn(readFile(assets(QStringLiteral("up.svg"))), window->bVolUP->size()));
    EXPECT_EQ(s_fixture->requests().size(), 0);
}
