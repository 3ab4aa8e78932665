#pragma once
// txIcons: an icon set, a file-service client bound to one folder of the maker's icon store.
// Its root path is "IOT" for the main window, "xlib" for the framework. Connecting lists that folder; icons are then
// loaded by identifier, fetched over HTTPS into the cache folder "xicons" below the base folder (one subfolder per icon
// host and root path) and offered as a named bitmap, as SVG text, as animation bytes or as an image-list entry.
//
// An identifier is a lower-case path below the root in which "-" stands for a folder
// separator and the last "-" for the dot: "settings-svg" is settings.svg, "ui-org-svg" is
// ui\org.svg. Identifiers whose path would leave the cache (a ".." step, an empty step, an
// absolute part, a character outside the safe set) are refused.
#include "services/client/icons/bitmapcollection.h"
#include "services/client/fs/txfs.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class tDL;
class txIcons;

class txIcon : public TObject {
    ZR_OBJECT(txIcon, TObject)
public:
    QString getBN() const { return bn; }
    QString bn;
    QString url;
    QString name;
    tbsFile* bsFile = nullptr; // the set's listing entry; kept current when the set lists again
    QString getAppName() const;
    txIcons* icons = nullptr;
    int imgList = -1;
    bool DidDownload = false;
    TObject* DataObject = nullptr;
    QString DataString;
    int cxSmall = 0, cxMedium = 0, cxLarge = 0;
    QByteArray Lottie;
    bool getisLottie() const;
    QString SVG;
    int width = 0, height = 0;
    QString fn; // the local cache file
    QString ServerFN; // the server file
    bool getisSVG() const;
};

class txIcons : public txFS {
    ZR_OBJECT(txIcons, txFS)
public:
    ~txIcons() override;
    using txFS::create;
    // Everything init uses, then the file-service client (create(aURI) connects after this).
    void create() override;
    void init() override;

    // The largest icon file taken, downloaded or read (SVG text included).
    static constexpr qint64 MaxIconBytes = 1024 * 1024;

    static txIcons* CreateAndLoadAll(const QString& aURI, const QString& aRootPath);
    static txIcons* CreateAndLoadAll(const QString& aRootPath);
    void Load(const QString& aURI, const QString& aRootPath, bool ALoadAll);
    void SetRoot(bool isX, const QString& aroot);

    QString RootPath;
    void SetRootPath(const QString& Value);
    QString RootURL;
    QString RootHost;
    QString GetRootDir() const;
    // The address the set connects to when none was given: the framework service's.
    QString presetURI() const { return m_presetUri; }

    const std::map<QString, std::unique_ptr<txIcon>>& Icons() const { return m_icons; }
    BitmapCollection* bc = nullptr; // owned
    bool EnableBC = true;
    bool EnableLottie = true;
    bool EnableCX = false;
    bool EnableDL = true;
    bool EnableFMXImgList = false;
    bool EnableSVG = true;
    bool useFS = false;
    tbsFileList* getFIles() const { return m_files.get(); }
    QString localFolder;
    QHash<QString, QByteArray> Lotties;
    bool DLTextMode = false;
    ImageList* ImgList = nullptr; // made on first use, owned
    bool doLoadAll = false;
    tDL* dl = nullptr; // owned

    // Never raises: nullptr and a log line when the icon cannot be had.
    txIcon* GetIcon(const QString& aname, const std::function<void(txIcon*)>& aLoaded = {});
    bool GotIcon(const QString& aName) const;
    // Loading every listed icon is a pass: it takes at most the count, the bytes and the decoded
    // bytes of iconPassLimits(), and stops after the first icon whose host does not answer; the rest of
    // the set is skipped (logged once, see passSkipped).
    int GetAllIcons(const QString& ext);
    void GetList();

    // A pass with a time budget as well, for work that holds the UI thread: every listing and
    // icon request until endPass() ends when the budget is spent, whatever the services do.
    void beginPass(int budgetMs);
    void endPass();
    // Inside a pass: a request of it got no answer (or its answer broke off).
    bool passHostSilent() const { return m_pass.open && m_pass.hostSilent; }
    // Why the last pass left icons out; empty when it took the whole set.
    QString passSkipped() const { return m_pass.skipped; }
    // The icons that loaded: a bitmap item, SVG text or animation bytes.
    int loadedCount() const;

    // Name conversions.
    QString NametoURL(const QString& aname) const;
    QString bntoURL(const QString& abn) const { return NametoURL(abn); }
    // The cache file of an identifier or an address, with "/"; raises std::runtime_error when
    // the path would leave the cache.
    QString URLtoFN(const QString& aURL) const;
    QString URLtoServerFN(const QString& aurl) const;
    QString ServerFNtoName(const QString& afn) const;
    QString fntobn(const QString& afn, bool isLocal) const;
    QString Nametobn(const QString& aurl) const;
    QString urltoAppName(const QString& aURL) const;

    // Loading steps.
    void DoDownload(txIcon* aIcon);
    QString DownloadIcon(txIcon* aIcon);
    bool DownloadIconFS(txIcon* aIcon);
    void doLottie(txIcon* aicon);
    QByteArray LoadBytesFromFile(const QString& afn) const;
    void doBC(txIcon* aIcon);
    void doSVG(txIcon* aIcon);
    void doImgList(txIcon* aIcon);
    int ImgListAdd(const QString& afn);

private:
    struct Pass {
        bool open = false; // beginPass was called
        bool counting = false; // count and bytes are bounded: open, or inside GetAllIcons
        QDeadlineTimer deadline {QDeadlineTimer::Forever};
        int maxCount = 0;
        qint64 maxBytes = 0;
        qint64 maxDecoded = 0;
        int taken = 0;
        qint64 bytes = 0;
        qint64 decoded = 0; // what the pass's pictures can take decoded
        bool hostSilent = false;
        QString skipped;
    };
    void resetPass(bool open, QDeadlineTimer deadline);
    QString passStop(qint64 nextBytes) const;
    qint64 iconByteLimit() const;
    void noteTransferred(qint64 bytes) { m_pass.bytes += bytes; }

    Pass m_pass;
    // The address whose fetch failed last, so that the same icon does not fetch it again.
    QString m_failedUrl;
    std::map<QString, std::unique_ptr<txIcon>> m_icons;
    std::unique_ptr<tbsFileList> m_files;
    QString m_presetUri;
};

// The framework icon set ("xlib" on the framework service), made on first use; nullptr when
// it could not be made.
txIcons* GetXlibIcons();
txIcons* xlIcons();
// When true no icon is downloaded.
extern bool xIconsDisableDL;

// Settings of the deployment. The framework service: HTTPS, port 90, path "/api".
QString frameworkServiceURI();
void setFrameworkServiceURI(const QString& uri);
// The icon store's folder on the file server.
QString iconServerRoot();
void setIconServerRoot(const QString& path);
// Bounds of a pass over an icon set, settings of the deployment.
struct IconPassLimits {
    int budgetMs = 3000; // the time of a pass on the UI thread
    int maxCount = 200; // icons taken per pass
    qint64 maxBytes = 8LL * 1024 * 1024; // bytes fetched per pass
    // What the pass's pictures can take decoded once drawn (each at most kMaxIconSide a side,
    // 1 MiB); they are decoded where they are drawn.
    qint64 maxDecodedBytes = 32LL * 1024 * 1024;
};
IconPassLimits iconPassLimits();
void setIconPassLimits(const IconPassLimits& limits);

// Plugs the framework icon set into the info registry's icon look-up and loader. Start-up
// calls it once.
void initIconCache();
