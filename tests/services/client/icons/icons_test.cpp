// The icon cache against the file and icon service fixture on loopback: identifiers to
// addresses, cache files and server files; listing a set and loading every PNG and SVG; the
// bitmap, SVG-text and animation forms; the cache used while the service is down; caps and
// identifiers that would lead out of the cache; the framework set behind the info registry.
#include "ui/controls/svgdrawing.h"
#include "services/client/icons/txicons.h"

#include "core/io/httptransfer.h"
#include "core/io/tdl.h"
#include "core/reflection/reflect.h"
#include "services/client/icons/xpi.h"
#include "services/client/icons/iconnames.h"
#include "services/client/fs/txfsinfo.h"
#include "services/client/base/txinfo.h"
#include "tests/core/persistence/facadelog.h"
#include "tests/support/peers/fsfixture.h"
#include "tests/support/peers/suitefixture.h"
#include "tests/support/refusingport.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

// SVG icons are drawn through the UI library's bounded drawing, plugged in as start-up does.
QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    // Plugged in before the application object is made, so every set made in the tests below
    // already has it when it meets its first SVG.
    initSvgIconDrawing();
    return new QGuiApplication(argc, argv);
}

namespace {
// The project's icon store, which the fixture serves by default.
QString storeFile(const QString& rel)
{
    // For example, storeFile("IOT/settings.svg") is the file that a downloaded settings icon must
    // match byte for byte, both in the cache file and in the icon's SVG text.
    return sourcePath(QStringLiteral("assets/icons/store/") + rel);
}

QByteArray svg(const QByteArray& body)
{
    // Wraps a body in a 16 x 16 root with a trailing newline; the odd test set's b.svg,
    // my-icon.svg and big.svg are made with it.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">" + body +
        "</svg>\n";
}

// A set made as the program makes one: without an address, connected later.
std::unique_ptr<txIcons> newSet()
{
    // Made with an empty address and then finished with AfterConstruction; nothing is listed until
    // a test calls SetRootPath, and the main window's test connects only afterwards through
    // SetURI.
    std::unique_ptr<txIcons> s(new txIcons());
    s->create(QString());
    s->AfterConstruction();
    return s;
}

// Asks the renderer that the windows use whether the files draw.
bool svgRenders(const QStringList& files, QString* out)
{
    // Runs the fixture's svgcheck with every file as an argument and reads its report.
    QProcess p;
    p.start(FsFixtureProcess::svgcheck(), files);
    // Past ten seconds it gives false and leaves out untouched; the caller then prints an empty
    // report.
    if (!p.waitForFinished(10000))
        return false;
    *out = QString::fromUtf8(p.readAllStandardOutput());
    // True only on a normal exit with code 0; the caller also counts the "VALID 24x24" lines in
    // out, one for each file.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
} // namespace

// The two fixture processes and their folder are shared by the whole suite; the home and the log
// are made again for each test.
class IconsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The project's icon store, and a store of test sets with the odd cases.
        ASSERT_NO_FATAL_FAILURE(startSuiteFixture(s_dir, s_store));
        // The T set holds the odd cases: a PNG copied from the store, a plain SVG, an animation, a
        // file in a subfolder, a file whose name has a dash, and an SVG over the size cap.
        const QString t = s_dir->filePath(QStringLiteral("icons/T"));
        ASSERT_TRUE(writeFile(t + QStringLiteral("/a.png"), readFile(storeFile(QStringLiteral("IOT/zelvo.png")))));
        ASSERT_TRUE(
            writeFile(t + QStringLiteral("/b.svg"), svg("<rect width=\"16\" height=\"16\" fill=\"#123456\"/>")));
        ASSERT_TRUE(writeFile(t + QStringLiteral("/c.json"), "{\"v\":\"5.7\",\"layers\":[]}"));
        ASSERT_TRUE(writeFile(t + QStringLiteral("/sub/readme.txt"), "a folder"));
        ASSERT_TRUE(writeFile(t + QStringLiteral("/my-icon.svg"), svg("<circle cx=\"8\" cy=\"8\" r=\"4\"/>")));
        // The comment alone is MaxIconBytes + 10 bytes, so with the wrapper the file is over the
        // cap by more than ten bytes.
        ASSERT_TRUE(writeFile(
            t + QStringLiteral("/big.svg"),
            svg("<!-- " + QByteArray(txIcons::MaxIconBytes + 10, 'x') + " --><rect width=\"1\" height=\"1\"/>")));
        // Served from its own files2, ca2 and icons folders, apart from the project store; tests
        // reach it only after calling use(*s_test).
        s_test = std::make_unique<FsFixtureProcess>();
        ASSERT_TRUE(s_test->start(s_dir->filePath(QStringLiteral("files2")), s_dir->filePath(QStringLiteral("ca2")),
                                  s_dir->filePath(QStringLiteral("icons"))))
            << s_test->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        // The folder goes last: both fixtures were started on folders inside it.
        s_store.reset();
        s_test.reset();
        s_dir.reset();
    }
    void SetUp() override
    {
        // Null if the suite's set-up failed; every test stops here then.
        ASSERT_TRUE(s_store && s_test);
        // Each test starts against the project store; a test that needs the odd set switches with
        // use(*s_test).
        use(*s_store);
        // Both fixtures are cleared before each test, so the request counts a test reads later are
        // its own.
        s_store->clear();
        s_test->clear();
    }
    void TearDown() override
    {
        // These settings are global: OddFilesOfASet turns downloads off, and without this the next
        // test would start with them still off.
        setHttpCaFile(QString());
        xIconsDisableDL = false;
    }
    // Points the settings at one fixture: the framework service, the icon base address and
    // the icon store's server folder.
    void use(FsFixtureProcess& f)
    {
        // Every setting comes from the same fixture, so its CA file, its service address, its icon
        // base and its server root agree with each other.
        setHttpCaFile(f.caFile());
        setFrameworkServiceURI(f.base());
        setXpiBase(f.iconBase());
        setIconServerRoot(f.iconRoot());
    }
    // The sets' local folder is home.path() + "/xicons", as the first test checks, so this is
    // where a set writes an icon's cache file.
    QString cache(const QString& rel) const { return home.file(QStringLiteral("xicons/") + rel); }

    // A fresh home for each test, so no test sees another's cache.
    TestHome home;
    FacadeLog log;
    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<FsFixtureProcess> s_store;
    static inline std::unique_ptr<FsFixtureProcess> s_test;
};

TEST_F(IconsTest, IdentifiersGiveAddressesCacheFilesAndServerFiles)
{
    // With no service address the set only names things; nothing is listed or fetched.
    setFrameworkServiceURI(QString()); // no connection: names only
    // A host in mixed case: RootURL keeps it as given, while RootHost and every cache path use it
    // in lower case.
    setXpiBase(QStringLiteral("https://Icons.Zelvo.Example/icons/"));
    auto set = newSet();
    set->SetRootPath(QStringLiteral("IOT"));
    EXPECT_EQ(set->RootURL, QStringLiteral("https://Icons.Zelvo.Example/icons/IOT"));
    EXPECT_EQ(set->RootHost, QStringLiteral("icons.zelvo.example"));
    EXPECT_EQ(set->localFolder, home.path() + QStringLiteral("/xicons"));
    // The server side's path uses backslashes, under S:\zelvo\icons.
    EXPECT_EQ(set->GetRootDir(), QStringLiteral("S:\\zelvo\\icons\\IOT"));

    // Each identifier is a path with its separators written as dashes: the last dash stands for
    // the extension's dot and every other dash for a folder separator, so "ui-org-svg" is
    // ui/org.svg and "readme", having no dash, has no extension.
    struct Row {
        const char* name;
        QString id, url, fn, serverFN, bn;
    };
    // The bn column is the cache path from the host on, with every dot and slash turned into a
    // dash and a dash in front; the "icons/" of the base address is not part of it.
    const std::vector<Row> rows {
        {"file in the root", QStringLiteral("settings-svg"), QStringLiteral("IOT/settings.svg"),
         QStringLiteral("icons.zelvo.example/IOT/settings.svg"), QStringLiteral("S:\\zelvo\\icons\\IOT\\settings.svg"),
         QStringLiteral("-icons-zelvo-example-IOT-settings-svg")},
        {"file in a folder", QStringLiteral("ui-org-svg"), QStringLiteral("IOT/ui/org.svg"),
         QStringLiteral("icons.zelvo.example/IOT/ui/org.svg"), QStringLiteral("S:\\zelvo\\icons\\IOT\\ui\\org.svg"),
         QStringLiteral("-icons-zelvo-example-IOT-ui-org-svg")},
        {"no extension", QStringLiteral("readme"), QStringLiteral("IOT/readme"),
         QStringLiteral("icons.zelvo.example/IOT/readme"), QStringLiteral("S:\\zelvo\\icons\\IOT\\readme"),
         QStringLiteral("-icons-zelvo-example-IOT-readme")},
        {"dash in the file name", QStringLiteral("my-icon-svg"), QStringLiteral("IOT/my/icon.svg"),
         QStringLiteral("icons.zelvo.example/IOT/my/icon.svg"), QStringLiteral("S:\\zelvo\\icons\\IOT\\my\\icon.svg"),
         QStringLiteral("-icons-zelvo-example-IOT-my-icon-svg")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The URL is the base address as given, mixed case and all, followed by the root and the
        // path.
        EXPECT_EQ(set->NametoURL(row.id), QStringLiteral("https://Icons.Zelvo.Example/icons/") + row.url);
        EXPECT_EQ(set->URLtoFN(row.id), set->localFolder + u'/' + row.fn);
        EXPECT_EQ(set->URLtoServerFN(row.id), row.serverFN);
        // With false, the whole cache path from the host is turned into the name.
        EXPECT_EQ(set->fntobn(set->URLtoFN(row.id), false), row.bn);
    }
    // Back from the listing's server file to the identifier.
    EXPECT_EQ(set->ServerFNtoName(QStringLiteral("S:\\zelvo\\icons\\IOT\\ui\\org.svg")), QStringLiteral("ui-org-svg"));
    // A file named my-icon.svg gives the same identifier as my/icon.svg, which is why
    // OddFilesOfASet looks for the latter.
    EXPECT_EQ(set->ServerFNtoName(QStringLiteral("S:\\zelvo\\icons\\IOT\\my-icon.svg")), QStringLiteral("my-icon-svg"));
    // A full URL instead of an identifier keeps its whole path, "icons/" included, below the host
    // in lower case.
    EXPECT_EQ(set->URLtoFN(QStringLiteral("https://icons.zelvo.example/icons/IOT/ui/org.svg")),
              set->localFolder + QStringLiteral("/icons.zelvo.example/icons/IOT/ui/org.svg"));
    // A full URL under the base address gives the identifier of the path after the base.
    EXPECT_EQ(set->urltoAppName(QStringLiteral("https://Icons.Zelvo.Example/icons/IOT/ui/org.svg")),
              QStringLiteral("ui-org-svg"));
    // With true, only ui/org.svg of the path is used, which gives the identifier rather than a
    // name with its host.
    EXPECT_EQ(set->fntobn(QStringLiteral("/x/cache/ui/org.svg"), true), QStringLiteral("ui-org-svg"));

    // The joint is written once with the separator asked for, even when both sides bring their
    // own.
    EXPECT_EQ(iconnames::CombinePaths(QStringLiteral("a\\"), QStringLiteral("\\b"), QStringLiteral("\\")),
              QStringLiteral("a\\b"));
    // A forward slash inside the first part becomes the separator asked for too.
    EXPECT_EQ(iconnames::CombinePaths(QStringLiteral("a/x"), QStringLiteral("b"), QStringLiteral("\\")),
              QStringLiteral("a\\x\\b"));
    EXPECT_EQ(iconnames::CombinePaths(QStringLiteral("a\\"), QStringLiteral("b"), QStringLiteral("/")),
              QStringLiteral("a/b"));
    // A trailing separator is ignored; a path with no separator gives itself.
    EXPECT_EQ(iconnames::GetFolderLastBit(QStringLiteral("a\\b\\c\\")), QStringLiteral("c"));
    EXPECT_EQ(iconnames::GetFolderLastBit(QStringLiteral("abc")), QStringLiteral("abc"));
    // The position counts from one: the last dash of "a-b-c" is at index 3 counting from zero.
    EXPECT_EQ(iconnames::PosLast(QStringLiteral("a-b-c"), QStringLiteral("-")), 4);
}

TEST_F(IconsTest, IdentifiersThatLeaveTheCacheAreRefused)
{
    auto set = newSet();
    set->SetRootPath(QStringLiteral("IOT"));
    ASSERT_TRUE(set->Ready) << set->geterror().toStdString();
    const QStringList before = filesBelow(home.path());
    // Each of these names leads above the cache, to an absolute path, through an empty folder
    // name, a drive-like colon or an encoded slash; each must be refused in all three ways below.
    for (const QString& id : {QStringLiteral("..-..-x-exe"), QStringLiteral("-etc-passwd"), QStringLiteral("a--b-svg"),
                              QStringLiteral("..-x-svg"), QStringLiteral("a:b-svg"), QStringLiteral("x%2f..%2fy-svg"),
                              QStringLiteral("ui-..-..-..-up-svg")}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(set->GetIcon(id), nullptr);
        EXPECT_FALSE(set->GotIcon(id));
        EXPECT_THROW(set->URLtoFN(id), std::runtime_error);
    }
    // Nothing was written anywhere in the home, nor an x.exe one folder above it, and no request
    // for the IOT set reached the store.
    EXPECT_EQ(filesBelow(home.path()), before);
    EXPECT_TRUE(filesBelow(QFileInfo(home.path()).path()).filter(QStringLiteral("x.exe")).isEmpty());
    EXPECT_EQ(s_store->count("IOT"), 0);
    EXPECT_TRUE(log.errors().contains(QStringLiteral("Could not get icon = ..-..-x-exe")))
        << log.errors().join(u'\n').toStdString();

    // A root path that would leave the cache is not taken.
    set->SetRootPath(QStringLiteral("../x"));
    // SetRootPath ignores a root that leaves the cache, so the set keeps its old root.
    EXPECT_EQ(set->RootPath, QStringLiteral("IOT"));
}

TEST_F(IconsTest, TheMainWindowSetLoadsEveryPngAndSvg)
{
    // As the main window makes it: no address, the root, load all, then the address.
    auto set = newSet();
    set->SetRootPath(QStringLiteral("IOT"));
    ASSERT_TRUE(set->Ready) << set->geterror().toStdString();
    // The listing comes at SetRootPath, through the framework service address set in SetUp,
    // although the set itself has no address yet.
    EXPECT_EQ(set->getFIles()->count(), 8) << "the root and seven files";
    set->doLoadAll = true;
    // Setting the address loads every icon once and then clears doLoadAll.
    set->SetURI(s_store->base());
    EXPECT_FALSE(set->doLoadAll);
    EXPECT_EQ(set->Icons().size(), 7u);
    EXPECT_EQ(set->bc->Count(), 7);

    // Lookups ignore case and give the same object.
    txIcon* settings = set->GetIcon(QStringLiteral("Settings-SVG"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings, set->GetIcon(QStringLiteral("settings-svg")));
    EXPECT_EQ(settings->url, s_store->iconBase() + QStringLiteral("IOT/settings.svg"));
    // The cache path is the host, without a port, then the root and the file; the same rule gives
    // the bn below.
    EXPECT_EQ(settings->fn, cache(QStringLiteral("127.0.0.1/IOT/settings.svg")));
    EXPECT_EQ(settings->ServerFN, QStringLiteral("S:\\zelvo\\icons\\IOT\\settings.svg"));
    EXPECT_EQ(settings->getBN(), QStringLiteral("-127-0-0-1-IOT-settings-svg"));
    // Fetched in this run, and its downloaded bytes are kept (bsFile).
    EXPECT_TRUE(settings->DidDownload);
    ASSERT_NE(settings->bsFile, nullptr);
    EXPECT_TRUE(settings->getisSVG());
    EXPECT_EQ(settings->getAppName(), QStringLiteral("settings-svg"));
    const QByteArray original = readFile(storeFile(QStringLiteral("IOT/settings.svg")));
    EXPECT_EQ(readFile(settings->fn), original);
    // The SVG text is the file as served, not re-encoded.
    EXPECT_EQ(settings->SVG.toUtf8(), original);
    ASSERT_NE(set->bc->find(settings->getBN()), nullptr);
    EXPECT_TRUE(set->bc->find(settings->getBN())->isSvg());

    txIcon* png = set->GetIcon(QStringLiteral("zelvo-png"));
    ASSERT_NE(png, nullptr);
    const BitmapItem* bitmap = set->bc->find(png->getBN());
    ASSERT_NE(bitmap, nullptr);
    // The bitmap is measured at 24 x 24 when it is added, and is decoded at that size on its first
    // draw.
    EXPECT_EQ(bitmap->size, QSize(24, 24));
    EXPECT_EQ(bitmap->picture(QSize(24, 24)).size(), QSize(24, 24));
    // A PNG has no SVG text.
    EXPECT_TRUE(png->SVG.isEmpty());

    // Every icon the main window asks for, and each fetched once.
    QStringList files;
    for (const char* id : {"settings-svg", "device-svg", "up-svg", "down-svg", "upg-svg", "downg-svg"}) {
        txIcon* icon = set->GetIcon(QString::fromLatin1(id));
        ASSERT_NE(icon, nullptr) << id;
        EXPECT_TRUE(QFileInfo(icon->fn).isFile()) << id;
        files << icon->fn;
    }
    // Loading all of them and asking again fetches settings.svg only once; later requests come
    // from memory.
    EXPECT_EQ(s_store->count("settings.svg"), 1);
    QString out;
    EXPECT_TRUE(svgRenders(files, &out)) << out.toStdString();
    // Six files are asked about and all six must be reported as 24 x 24.
    EXPECT_EQ(out.count(QStringLiteral("VALID 24x24")), 6) << out.toStdString();

    txfsServerInfo* rec = xfsInfo().GetServer(s_store->base());
    // Using the set records it on the service's server entry as "xIcons - IOT".
    EXPECT_TRUE(rec->serviceLines().contains(QStringLiteral("xIcons - IOT")));
}

TEST_F(IconsTest, CachedIconsAreServedWhileTheServiceIsDown)
{
    {
        auto warm = newSet();
        warm->SetRootPath(QStringLiteral("IOT"));
        ASSERT_NE(warm->GetIcon(QStringLiteral("up-svg")), nullptr);
    }
    const QString cached = cache(QStringLiteral("127.0.0.1/IOT/up.svg"));
    ASSERT_TRUE(QFileInfo(cached).isFile());

    // The port refuses connections, so each attempt fails at once instead of waiting.
    const RefusingPort nobody;
    const QString down = QStringLiteral("https://127.0.0.1:%1").arg(nobody.port());
    // Only the port changes, and the cache path has the host without its port, so the new set
    // finds the same file.
    setFrameworkServiceURI(down + QStringLiteral("/api"));
    setXpiBase(down + QStringLiteral("/icons/"));
    QElapsedTimer t;
    t.start();
    auto set = newSet();
    set->SetRootPath(QStringLiteral("IOT"));
    // The set cannot list, but it is still made and still answers from the cache.
    EXPECT_FALSE(set->Ready);
    EXPECT_TRUE(log.errors().contains(QStringLiteral("Icons cannot connect to server")));
    // The address of the icon changed host only in its port: the cache folder is the same.
    txIcon* up = set->GetIcon(QStringLiteral("up-svg"));
    ASSERT_NE(up, nullptr);
    EXPECT_FALSE(up->DidDownload);
    // Nothing was fetched, so there are no downloaded bytes; the SVG text and the bitmap come from
    // the cache file.
    EXPECT_EQ(up->bsFile, nullptr);
    EXPECT_EQ(up->fn, cached);
    EXPECT_EQ(up->SVG.toUtf8(), readFile(cached));
    EXPECT_NE(set->bc->find(up->getBN()), nullptr);
    // An icon not in the cache cannot be had while the service is down.
    EXPECT_EQ(set->GetIcon(QStringLiteral("device-svg")), nullptr) << "never cached";
    // Refused connections keep the whole of this well under the time a single wait on a silent
    // host would take.
    EXPECT_LT(t.elapsed(), 5000);
}

TEST_F(IconsTest, OddFilesOfASet)
{
    use(*s_test);
    auto set = newSet();
    set->SetRootPath(QStringLiteral("T"));
    ASSERT_TRUE(set->Ready) << set->geterror().toStdString();

    // a.png and b.svg; c.json and the folder do not match; my-icon.svg is looked for as
    // my/icon.svg; big.svg is over the cap.
    EXPECT_EQ(set->GetAllIcons(QString()), 2);
    EXPECT_NE(set->GetIcon(QStringLiteral("a-png")), nullptr);
    EXPECT_NE(set->GetIcon(QStringLiteral("b-svg")), nullptr);
    // A failed icon stays made: a later request gives it back, without a picture.
    txIcon* dashed = set->GetIcon(QStringLiteral("my-icon-svg"));
    ASSERT_NE(dashed, nullptr);
    EXPECT_EQ(dashed->url, s_test->iconBase() + QStringLiteral("T/my/icon.svg"));
    EXPECT_EQ(dashed->bsFile, nullptr);
    EXPECT_TRUE(dashed->getBN().isEmpty());
    // The extension filter ignores case: ".JSON" matches c.json.
    EXPECT_EQ(set->GetAllIcons(QStringLiteral(".JSON")), 1);

    // An animation: bytes, no bitmap and no SVG text, with or without animations switched on.
    txIcon* anim = set->GetIcon(QStringLiteral("c-json"));
    ASSERT_NE(anim, nullptr);
    // An animation keeps its bytes as they came and gets neither a bitmap nor SVG text.
    EXPECT_TRUE(anim->getisLottie());
    EXPECT_EQ(anim->Lottie, QByteArray("{\"v\":\"5.7\",\"layers\":[]}"));
    EXPECT_TRUE(anim->getBN().isEmpty());
    EXPECT_TRUE(anim->SVG.isEmpty());
    // Turning animations off later does not change icons already made; only a set that starts with
    // them off makes c-json without its bytes.
    set->EnableLottie = false;
    auto other = newSet();
    other->EnableLottie = false;
    other->SetRootPath(QStringLiteral("T"));
    txIcon* plain = other->GetIcon(QStringLiteral("c-json"));
    ASSERT_NE(plain, nullptr);
    // Still made, but it holds nothing.
    EXPECT_TRUE(plain->Lottie.isEmpty());
    EXPECT_TRUE(plain->getBN().isEmpty());
    EXPECT_TRUE(plain->SVG.isEmpty());

    // Over the cap: refused, nothing cached.
    txIcon* big = set->GetIcon(QStringLiteral("big-svg"));
    ASSERT_NE(big, nullptr);
    // Refused before it was kept: no cache file, no bitmap, and the collection still holds only
    // a.png and b.svg.
    EXPECT_FALSE(big->DidDownload);
    EXPECT_TRUE(big->getBN().isEmpty());
    EXPECT_TRUE(big->SVG.isEmpty());
    EXPECT_EQ(set->bc->Count(), 2);
    EXPECT_FALSE(QFileInfo::exists(cache(QStringLiteral("127.0.0.1/T/big.svg"))));

    // 404: the download counts as done, no file is written, the icon cannot be had.
    EXPECT_EQ(set->GetIcon(QStringLiteral("missing-svg")), nullptr);
    ASSERT_TRUE(set->GotIcon(QStringLiteral("missing-svg")));
    EXPECT_TRUE(set->Icons().at(QStringLiteral("missing-svg"))->DidDownload);
    EXPECT_FALSE(QFileInfo::exists(cache(QStringLiteral("127.0.0.1/T/missing.svg"))));

    // A cache file over the cap is not read either.
    xIconsDisableDL = true;
    ASSERT_TRUE(writeFile(cache(QStringLiteral("127.0.0.1/T/huge.svg")), QByteArray(txIcons::MaxIconBytes + 1, ' ')));
    EXPECT_EQ(set->GetIcon(QStringLiteral("huge-svg")), nullptr);
}

TEST_F(IconsTest, PlexoSetAndImageList)
{
    // Made, listed and loaded in one call; all six icons are in the ui folder, one of them with a
    // capital letter in its name.
    std::unique_ptr<txIcons> set(txIcons::CreateAndLoadAll(s_store->base(), QStringLiteral("PlexoSystem")));
    ASSERT_TRUE(set->Ready) << set->geterror().toStdString();
    EXPECT_EQ(set->Icons().size(), 6u);
    for (const char* id :
         {"ui-org-svg", "ui-person-svg", "ui-nouser-svg", "ui-noOrg-svg", "ui-edit-svg", "ui-admin-svg"}) {
        txIcon* icon = set->GetIcon(QString::fromLatin1(id));
        ASSERT_NE(icon, nullptr) << id;
        EXPECT_TRUE(icon->fn.startsWith(cache(QStringLiteral("127.0.0.1/PlexoSystem/ui/")))) << icon->fn.toStdString();
        EXPECT_FALSE(icon->SVG.isEmpty());
    }

    auto iot = newSet();
    // Switched on before the root is set, so the icons loaded from then on can join the image
    // list.
    iot->EnableFMXImgList = true;
    iot->SetRootPath(QStringLiteral("IOT"));
    txIcon* png = iot->GetIcon(QStringLiteral("zelvo-png"));
    ASSERT_NE(png, nullptr);
    ASSERT_NE(iot->ImgList, nullptr);
    // The first bitmap is at index 0 of the list, with its measured width and height.
    EXPECT_EQ(png->imgList, 0);
    EXPECT_EQ(png->width, 24);
    EXPECT_EQ(png->height, 24);
    EXPECT_EQ(iot->GetIcon(QStringLiteral("up-svg"))->imgList, -1) << "only bitmaps join the image list";
}

TEST_F(IconsTest, FrameworkSetAnswersTheInfoRegistry)
{
    initIconCache();
    // The same set is given back each time.
    txIcons* xl = xlIcons();
    ASSERT_NE(xl, nullptr);
    EXPECT_EQ(xl, xlIcons());
    EXPECT_EQ(xl->RootPath, QStringLiteral("xlib"));
    EXPECT_TRUE(xl->Ready) << xl->geterror().toStdString();

    std::unique_ptr<txInfo> withIcon(newObject<txInfo>());
    withIcon->xClass = QStringLiteral("txFS");
    // A class whose xClass names an icon in the framework set gets that icon's identifier, xClass
    // followed by "-svg".
    EXPECT_EQ(withIcon->GetIcon(), QStringLiteral("txFS-svg"));
    std::unique_ptr<txInfo> without(newObject<txInfo>());
    without->xClass = QStringLiteral("tNothing");
    // A class with no icon of its own gets the fallback "x-svg".
    EXPECT_EQ(without->GetIcon(), QStringLiteral("x-svg"));
    EXPECT_EQ(xInfo().GetIcons(), 10);
    // These hooks are global; they are cleared so that no later test calls into the framework set
    // through the registry.
    setInfoIconLookup(nullptr);
    setInfoIconLoader(nullptr);
}

TEST_F(IconsTest, AnIconHostThatDoesNotAnswerIsAskedOnceAndTheRestIsSkipped)
{
    // The file service answers; the icon host takes connections and never says a word.
    QTcpServer silent;
    // Port 0 lets the system pick a free port; the server accepts connections but never reads or
    // writes on them.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // Only the icon base points at the silent host; the framework service is still the store from
    // SetUp, so the listing works.
    setXpiBase(QStringLiteral("https://127.0.0.1:%1/icons/").arg(silent.serverPort()));
    auto set = newSet();
    // A short timeout, so a single stalled request costs well under the five seconds allowed.
    set->dl->connectTimeoutMs = 300;
    set->doLoadAll = true;
    QElapsedTimer t;
    t.start();
    set->SetRootPath(QStringLiteral("IOT"));
    // Loading starts when the root is set, because doLoadAll is already on.
    EXPECT_LT(t.elapsed(), 5000) << "about one request's limit, not one per icon";
    ASSERT_TRUE(set->Ready) << set->geterror().toStdString();
    EXPECT_GT(set->getFIles()->count(), 2);

    int connections = 0;
    // Takes every pending connection, 200 ms at a time, until none come in; each is counted and
    // closed.
    while (silent.waitForNewConnection(200))
        while (QTcpSocket* s = silent.nextPendingConnection()) {
            ++connections;
            s->abort();
        }
    EXPECT_EQ(connections, 1) << "the failed address is not fetched again for the bitmap, nor the next icon tried";
    // Only the first icon tried was made; none loaded and no bitmap was added.
    EXPECT_EQ(set->Icons().size(), size_t(1));
    EXPECT_EQ(set->loadedCount(), 0);
    EXPECT_EQ(set->bc->Count(), 0);
    EXPECT_TRUE(set->passSkipped().startsWith(QStringLiteral("the icon host does not answer")))
        << set->passSkipped().toStdString();
    // The skipped rest is logged once, not once for each icon.
    EXPECT_EQ(log.lines().filter(QStringLiteral("the rest of the set is skipped")).size(), 1)
        << log.lines().join(u'\n').toStdString();
}

TEST_F(IconsTest, APassIsBoundedInIconsBytesAndTime)
{
    // In listing order the IOT set starts with device.svg (382 bytes) and down.svg (296).
    struct Row {
        const char* name;
        IconPassLimits limits;
        int budgetMs; // < 0: no explicit pass
        int loaded;
        const char* skipped; // the reason's start; empty: nothing skipped
    };
    // The rows below list their fields in the order budgetMs, maxCount, maxBytes and, where given,
    // maxDecodedBytes.
    const IconPassLimits defaults;
    const std::vector<Row> rows {
        {"within the defaults", defaults, -1, 7, ""},
        {"count cap", {defaults.budgetMs, 2, defaults.maxBytes}, -1, 2, "the set holds more than 2 icons"},
        {"bytes cap", {defaults.budgetMs, defaults.maxCount, 382 + 296}, -1, 2, "the set's icons reached 678 bytes"},
        // Both are 24 x 24: what each takes decoded once drawn.
        {"decoded bytes cap",
         {defaults.budgetMs, defaults.maxCount, defaults.maxBytes, 2 * 24 * 24 * 4},
         -1,
         2,
         "the set's pictures reached 4608 bytes decoded"},
        {"budget already spent: not even the listing", defaults, 0, 0, ""},
        {"a budget that suffices", defaults, 20000, 7, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The limits are global and are taken by the set made next; they are reset before the
        // checks, so no later row or test inherits them.
        setIconPassLimits(row.limits);
        auto set = newSet();
        // A pass brackets the set's whole work, from listing to loading, between beginPass and
        // endPass.
        if (row.budgetMs >= 0)
            set->beginPass(row.budgetMs);
        set->doLoadAll = true;
        set->SetRootPath(QStringLiteral("IOT"));
        if (row.budgetMs >= 0)
            set->endPass();
        setIconPassLimits(defaults);
        EXPECT_EQ(set->loadedCount(), row.loaded);
        if (*row.skipped)
            EXPECT_TRUE(set->passSkipped().startsWith(QString::fromLatin1(row.skipped)))
                << set->passSkipped().toStdString();
        else
            EXPECT_TRUE(set->passSkipped().isEmpty()) << set->passSkipped().toStdString();
        // With a zero budget even the listing is empty.
        if (row.budgetMs == 0) {
            EXPECT_EQ(set->getFIles()->count(), 0);
            EXPECT_TRUE(set->Icons().empty());
        }
        // The limits of a pass do not outlive it.
        EXPECT_TRUE(set->Connection->deadline.isForever());
        EXPECT_TRUE(set->dl->deadline.isForever());
    }
}

TEST_F(IconsTest, IconsThatDecodeHugeAreKeptUndecodedAndTheirPassIsBounded)
{
    // Every folder also lists 40 SVGs of 200 bytes that declare 5600 x 5600 pixels and 40 PNGs
    // of 5600 x 5600: each can take 1 MiB once drawn (512 x 512), so the pass stops at its
    // bound on decoded bytes, after the store's own icons, which come first.
    QTemporaryDir dir;
    FsFixtureProcess huge;
    // A fixture that adds the huge icons to every folder it serves; started without an icons
    // folder, it serves the project store.
    huge.setMisbehaviour({QStringLiteral("--huge-icons"), QStringLiteral("40")});
    ASSERT_TRUE(huge.start(dir.filePath(QStringLiteral("files")), dir.filePath(QStringLiteral("ca"))))
        << huge.errorString().toStdString();
    use(huge);
    auto set = newSet();
    // A budget large enough that only the cap on decoded bytes ends the pass.
    set->beginPass(60000);
    set->doLoadAll = true;
    set->SetRootPath(QStringLiteral("IOT"));
    set->endPass();
    const IconPassLimits limits;
    // The pass stops for that cap alone, and the message gives the cap's exact value.
    EXPECT_EQ(set->passSkipped(),
              QStringLiteral("the set's pictures reached %1 bytes decoded").arg(limits.maxDecodedBytes));
    EXPECT_LE(set->bc->decodedBytes(), limits.maxDecodedBytes);
    // The seven icons of the store come first and all load, followed by at least 24 of the huge
    // ones.
    EXPECT_GE(set->bc->Count(), 7 + 24);
    for (const char* id : {"settings-svg", "device-svg", "up-svg", "down-svg", "upg-svg", "downg-svg", "zelvo-png"})
        EXPECT_FALSE(set->GetIcon(QString::fromLatin1(id))->bn.isEmpty()) << id;
    // Listed, fetched and measured; nothing is decoded until it is drawn.
    const BitmapItem* svg = set->bc->find(set->GetIcon(QStringLiteral("huge-s00000-svg"))->bn);
    const BitmapItem* png = set->bc->find(set->GetIcon(QStringLiteral("huge-p00000-png"))->bn);
    ASSERT_TRUE(svg && png);
    // Added measured at the size they declare but not decoded; a 32 x 32 draw decodes them at 32 x
    // 32.
    for (const BitmapItem* item : {svg, png}) {
        EXPECT_EQ(item->size, QSize(5600, 5600));
        EXPECT_TRUE(item->drawn.isNull());
        EXPECT_EQ(item->picture(QSize(32, 32)).size(), QSize(32, 32));
    }
}

TEST_F(IconsTest, TheCacheNeverWritesThroughALink)
{
    // The outside folder is inside the home, so the test never writes beyond it; both files hold
    // bytes that must not change.
    const QString outside = home.file(QStringLiteral("outside"));
    const QByteArray before = "outside, must stay";
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/victim.svg"), before));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/up.svg"), before));
    struct Row {
        const char* name;
        QString link; // below xicons/127.0.0.1
        QString target;
    };
    // A link at the icon's file, at the root folder and at the host folder; any of them would let
    // a write to IOT/up.svg land in the outside folder.
    const std::vector<Row> rows {
        {"file link", QStringLiteral("IOT/up.svg"), outside + QStringLiteral("/victim.svg")},
        {"folder link", QStringLiteral("IOT"), outside},
        {"host folder link", QString(), outside},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty cache, so only its own link exists.
        QDir(cache(QString())).removeRecursively();
        const QString link = cache(QStringLiteral("127.0.0.1/") + row.link);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(QDir::cleanPath(link)).path()));
        // cleanPath drops the trailing slash of the host folder row, so the link is made at the
        // folder's own name.
        ASSERT_TRUE(QFile::link(row.target, QDir::cleanPath(link)));
        // Checked both over HTTP and through the file service.
        for (const bool useFS : {false, true}) {
            SCOPED_TRACE(useFS ? "through the file service" : "over HTTP");
            auto set = newSet();
            set->useFS = useFS;
            set->SetRootPath(QStringLiteral("IOT"));
            ASSERT_TRUE(set->Ready);
            set->GetIcon(QStringLiteral("up-svg"));
            // The set refuses the download because a link is on the path.
            EXPECT_FALSE(set->Icons().at(QStringLiteral("up-svg"))->DidDownload);
            EXPECT_EQ(readFile(outside + QStringLiteral("/victim.svg")), before);
            EXPECT_EQ(readFile(outside + QStringLiteral("/up.svg")), before);
            // The link itself is still there, not replaced by a plain file.
            EXPECT_TRUE(QFileInfo(QDir::cleanPath(link)).isSymLink());
        }
    }
    // Counts every icon fetch over HTTP and every DownloadFile call the store saw, over all rows
    // and both ways.
    int fetched = 0;
    for (const FsFixtureRequest& r : s_store->requests())
        fetched += r.target.startsWith("/icons/") || r.operation() == "DownloadFile" ? 1 : 0;
    EXPECT_EQ(fetched, 0) << "refused before anything is fetched, and not asked again for the bitmap";
}
