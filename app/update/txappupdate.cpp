#include "app/update/txappupdate.h"

#include "app/tservicescfg.h"
#include "app/txappman.h"
#include "app/update/txverinfo.h"
#include "app/update/updateswap.h"
#include "app/update/updateverify.h"
#include "core/boundedtext.h"
#include "core/exceptiontext.h"
#include "core/io/basefolder.h"
#include "core/io/httptransfer.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/tdatetime.h"
#include "services/client/fs/fstime.h"
#include "services/client/fs/tbsfile.h"
#include "services/client/fs/txfs.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <stdexcept>
#include <utility>

ZR_REGISTER(txAppUpdate, "app.update")
{
    c.prop("Server", &txAppUpdate::getServer, &txAppUpdate::setServer);
    c.prop("ServerPath", &txAppUpdate::getServerPath, &txAppUpdate::setServerPath);
    c.prop("AppExe", &txAppUpdate::getAppExe).readOnly();
    c.prop("AppPath", &txAppUpdate::getAppPath).readOnly();
    c.prop("AppFullFN", &txAppUpdate::getAppFullFN).readOnly();
    c.prop("ServerEXE", &txAppUpdate::getServerEXE).readOnly();
    c.prop("AppTempFile", &txAppUpdate::getAppTempFile).readOnly();
    c.prop("DLTempFile", &txAppUpdate::getDLTempFile).readOnly();
    c.prop("Connected", &txAppUpdate::getConnected);
    c.prop("NeedsUpdate", &txAppUpdate::getNeedsUpdate, &txAppUpdate::setNeedsUpdate);
    c.prop("error", &txAppUpdate::geterror, &txAppUpdate::seterror);
    c.prop("AutoRestart", &txAppUpdate::getAutoRestart, &txAppUpdate::setAutoRestart);
    c.prop("CheckInterval", &txAppUpdate::getCheckInterval, &txAppUpdate::setCheckInterval);
    c.prop("CheckOnStartup", &txAppUpdate::CheckOnStartup);
    c.prop("lastCheck", &txAppUpdate::getlastCheck);
    c.prop("UpdateRequested", &txAppUpdate::getUpdateRequested, &txAppUpdate::setUpdateRequested);
    c.prop("cancelled", &txAppUpdate::getcancelled, &txAppUpdate::setcancelled);
    c.prop("LogEnable", &txAppUpdate::getLogEnable, &txAppUpdate::setLogEnable);
    c.prop("CheckCount", &txAppUpdate::getCheckCount);
    c.prop("LastResult", &txAppUpdate::getLastResult);
    c.prop("cfg", &txAppUpdate::cfg);
    c.prop("onError", &txAppUpdate::onError);
    c.prop("onReady", &txAppUpdate::onReady);
    c.method("fsReady", &txAppUpdate::fsReady, {"sender"});
    c.method("fsError", &txAppUpdate::fsError, {"acode", "aMsg", "aobject"});
}

namespace {
txAppUpdate* g_update = nullptr;

// The largest executable the update moves; the program with its debug information is tens of
// megabytes, so the file client's ordinary cap is too small.
constexpr qint64 kMaxExecutableBytes = 512LL * 1024 * 1024;

// An executable comes only over HTTPS: an address names it, or names no scheme (the service
// client then uses HTTPS).
bool namesHttps(const QString& address)
{
    const QString a = address.trimmed();
    const qsizetype scheme = a.indexOf(QLatin1String("://"));
    return scheme < 0 || a.left(scheme).compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// The file name with its last extension replaced; a name without one gets `ext` appended.
QString withExtension(const QString& path, const QString& ext)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    return (dot > slash + 1 ? path.left(dot) : path) + ext;
}
} // namespace

txAppUpdate* xAppUpdate()
{
    return g_update;
}

txAppUpdate::txAppUpdate() : TXLoopThread(true)
{}

txAppUpdate::~txAppUpdate()
{
    // The pass may be using the members below.
    Stop();
    freeEXEFile();
    delete fs;
    delete cfg;
}

void txAppUpdate::create()
{
    inherited::create();
    setWaitMS(1000);
    m_appFullFN.set(executablePath());
    cfg = newObject<txAppUpdateCFG>();
    cfg->AU = this;
    cfg->ThisVersion->ReadFrom(getAppFullFN());
    GotCFG = cfg->Load();
    vyrn().Send(QStringLiteral("txAppUpdate created"), this);
    setLogEnable(true);
    m_checkCount.store(0);
    m_made = true;
}

void txAppUpdate::setServerPath(const QString& v)
{
    m_serverPath.set(v.endsWith(u'\\') ? v : v + u'\\');
}

QString txAppUpdate::getAppExe() const
{
    return QFileInfo(getAppFullFN()).fileName();
}

QString txAppUpdate::getAppPath() const
{
    return QFileInfo(getAppFullFN()).path();
}

QString txAppUpdate::getServerEXE() const
{
    const QString exe = getAppExe();
    return getServerPath() + QFileInfo(exe).completeBaseName() + u'\\' + exe;
}

QString txAppUpdate::getAppTempFile() const
{
    return withExtension(getAppFullFN(), QStringLiteral(".temp.exe"));
}

QString txAppUpdate::getDLTempFile() const
{
    return withExtension(getAppFullFN(), QStringLiteral(".temp.dl"));
}

void txAppUpdate::setNeedsUpdate(bool v)
{
    m_needsUpdate.store(v);
    if (v && onNeedsUpdate.assigned()) {
        bool flag = v;
        onNeedsUpdate(flag);
    }
}

QString txAppUpdate::geterror() const
{
    return m_error.get();
}

void txAppUpdate::seterror(const QString& v)
{
    m_error.set(v);
    if (!v.isEmpty() && onError.assigned())
        handOver([this, v] { onError(v); });
}

TDateTime txAppUpdate::getlastCheck() const
{
    const qint64 ms = m_lastCheckMs.load();
    return ms == 0 ? TDateTime(0) : toTDateTime(QDateTime::fromMSecsSinceEpoch(ms));
}

void txAppUpdate::RequestUpdate()
{
    setUpdateRequested(true);
}

bool txAppUpdate::handOver(const std::function<void()>& fn)
{
    if (getkill())
        return false;
    bool ran = false;
    // The stop request is looked at again on the UI thread: a thread being stopped at exit has
    // its hand-over run by the joining UI thread, which must not log, fire events or restart then.
    Synchronize([&] {
        if (getkill())
            return;
        ran = true;
        fn();
    });
    return ran;
}

void txAppUpdate::doLog(const QString& s, bool iserror)
{
    if (!getLogEnable())
        return;
    handOver([&] {
        if (iserror)
            vyrn().error(s, this);
        else
            vyrn().Send(s, this);
    });
}

void txAppUpdate::Work()
{
    // Stopping the thread ends whatever transfer the pass is in, at once: a download that a
    // server keeps alive must not hold the program after the user has left it.
    const HttpThreadCancel cancelOnStop([this] { return getkill(); });
    try {
        if (m_updateRequested.exchange(false)) {
            doLog(QStringLiteral("AppUpdate: doing requested update check"));
            DoUpdate(false);
            return;
        }
        const int interval = getCheckInterval();
        if (interval != 0 && !getcancelled() &&
            QDateTime::currentMSecsSinceEpoch() - m_lastCheckMs.load() >= interval) {
            doLog(QStringLiteral("AppUpdate: doing interval based check"));
            DoUpdate(false);
        }
    } catch (...) {
        doLog(QStringLiteral("AppUpdate: unhandled ") + currentExceptionText(), true);
    }
}

bool txAppUpdate::DoUpdate(bool force)
{
    m_lastCheckMs.store(QDateTime::currentMSecsSinceEpoch());
    m_checkCount.fetch_add(1);
    if (!GetEXE()) {
        doLog(QStringLiteral("AppUpdate: Could not getexe"), true);
        setLastResult(QStringLiteral("Could not find app on server"));
        return false;
    }
    if (!force && !getNeedsUpdate()) {
        doLog(QStringLiteral("AppUpdate: no update needed"));
        setLastResult(QStringLiteral("Checked, Up to date"));
        return false;
    }
    if (!GetUpdateFile()) {
        // Left as it was, the result of the check before would claim all is well.
        setLastResult(QStringLiteral("Could not get update file"));
        return false;
    }
    if (getkill()) {
        // The program is ending: a download that came in meanwhile is not installed.
        Del(getDLTempFile());
        return false;
    }
    bool canUpdate = true;
    if (onCanUpdate.assigned()) {
        canUpdate = false;
        if (!handOver([&] { onCanUpdate(canUpdate); }))
            canUpdate = false;
    }
    if (!canUpdate) {
        setcancelled(true);
        doLog(QStringLiteral("AppUpdate: Update cancelled by user"));
        setLastResult(QStringLiteral("Cancelled by user"));
        Del(getDLTempFile());
        return false;
    }
    if (!ApplyUpdateFile()) {
        doLog(QStringLiteral("AppUpdate: Could not apply update file"), true);
        setLastResult(QStringLiteral("Could not apply update"));
        Del(getDLTempFile());
        return false;
    }
    setLastResult(QStringLiteral("Updated"));
    if (getAutoRestart())
        AppRestart();
    else if (onReady.assigned())
        handOver([this] { onReady(); });
    return true;
}

void txAppUpdate::freeEXEFile()
{
    try {
        delete std::exchange(EXEFile, nullptr);
    } catch (...) {
        vyrn().error(QStringLiteral("Could not free EXE"));
    }
}

QByteArray txAppUpdate::fetchPublishedDigest(QString* why)
{
    const QString path = getServerEXE() + QStringLiteral(".sha256");
    try {
        const QByteArray digest = publishedSha256(fs->DownloadText(path.mid(path.startsWith(u'\\') ? 1 : 0), true));
        if (digest.isEmpty())
            *why = QStringLiteral("Update refused: no SHA-256 digest in ") + path;
        return digest;
    } catch (...) {
        *why = QStringLiteral("Update refused: no SHA-256 digest published at ") + path + QStringLiteral(": ") +
            currentExceptionText();
        return QByteArray();
    }
}

bool txAppUpdate::GetEXE()
{
    if (!getConnected())
        init();
    if (!getConnected())
        return false;
    bool ok = false;
    try {
        freeEXEFile();
        const QString serverExe = getServerEXE();
        EXEFile = fs->GetFile(serverExe.mid(serverExe.startsWith(u'\\') ? 1 : 0), true);
        if (!EXEFile) {
            vyrn().Send(QVariant(QStringLiteral("Not assigned EXEfile")));
        } else {
            vyrn().Send(QStringLiteral("exefile"), EXEFile);
            if (!EXEFile->Exists) {
                seterror(QStringLiteral("File not on server: ") + serverExe);
            } else if (!EXEFile->Error.isEmpty()) {
                seterror(QStringLiteral("Server Errror: ") + EXEFile->Error);
            } else {
                seterror(QString());
                EXEFile->getLocal()->FullFN = getAppFullFN();
                bool needed = EXEFile->getLocal()->getisOlder();
                if (needed) {
                    // Times drift (a copy, a restored backup); the same bytes need no update,
                    // or the restart would come round again.
                    // A missing digest is the download's failure to report, not the check's.
                    QString ignored;
                    const QByteArray published = fetchPublishedDigest(&ignored);
                    if (!published.isEmpty() && published == fileSha256(getAppFullFN()))
                        needed = false;
                }
                setNeedsUpdate(needed);
                ok = true;
            }
        }
    } catch (...) {
        seterror(currentExceptionText());
        vyrn().error(QStringLiteral("GetEXE"), geterror());
        ok = false;
    }
    if (ok)
        doLog(QStringLiteral("Appupdate CheckEXE"));
    else
        vyrn().error(QStringLiteral("AppUpdate error ") + geterror(), this);
    return ok;
}

bool txAppUpdate::downloadAndVerify()
{
    const QString dl = getDLTempFile();
    QString why;
    const QByteArray digest = fetchPublishedDigest(&why);
    if (digest.isEmpty()) {
        seterror(why);
        return false;
    }
    const Offer offer {EXEFile->Size, fstime::toText(EXEFile->svWriteTime), digest};
    if (m_refusedOffer == offer) {
        seterror(
            QStringLiteral("Update refused: the build refused before is offered unchanged (%1 bytes, %2, SHA-256 %3);"
                           " it is not downloaded again")
                .arg(offer.size)
                .arg(offer.writeTime, QString::fromLatin1(offer.digest)));
        return false;
    }
    EXEFile->getLocal()->FullFN = dl;
    fs->setTimeout(kDownloadInactivityMs);
    fs->Download(EXEFile, dl, false);
    fs->setTimeout(100);
    if (!EXEFile->Error.isEmpty()) {
        seterror(QStringLiteral("Download error: ") + EXEFile->Error);
        return false;
    }
    if (!EXEFile->getLocal()->error.isEmpty()) {
        seterror(QStringLiteral("Download error local: ") + EXEFile->getLocal()->error);
        return false;
    }
    if (!QFileInfo(dl).isFile() || QFileInfo(dl).size() == 0) {
        m_refusedOffer = offer;
        seterror(QStringLiteral("Download error: the server sent no data for ") + getServerEXE());
        return false;
    }
    const QString refused = verifyDownload(dl, EXEFile->Size, digest);
    if (!refused.isEmpty()) {
        m_refusedOffer = offer;
        seterror(QStringLiteral("Update refused: ") + refused);
        return false;
    }
    if (!QFile::setPermissions(dl,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                   QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                   QFileDevice::ExeOther)) {
        seterror(QStringLiteral("Update refused: cannot make ") + dl + QStringLiteral(" executable"));
        return false;
    }
    return true;
}

bool txAppUpdate::GetUpdateFile()
{
    if (!getConnected())
        init();
    if (!getConnected())
        return false;
    bool ok = false;
    try {
        Del(getDLTempFile());
        if (EXEFile || GetEXE())
            ok = downloadAndVerify();
        if (!ok) {
            // A refused or broken download must not lie beside the program.
            Del(getDLTempFile());
            doLog(QStringLiteral("AppUpdate: GetUpdateFile  ") + geterror(), true);
        }
    } catch (...) {
        seterror(currentExceptionText());
        doLog(QStringLiteral("AppUpdate: GetUpdateFile ") + geterror(), true);
        ok = false;
    }
    return ok;
}

bool txAppUpdate::Del(const QString& afn)
{
    try {
        UpdateFileOps& ops = fileOps ? *fileOps : systemFileOps();
        return ops.remove(afn) == 0;
    } catch (...) {
        vyrn().error(QStringLiteral("Del"), currentExceptionText());
        return false;
    }
}

bool txAppUpdate::ApplyUpdateFile()
{
    try {
        const QString dl = getDLTempFile();
        const QString backup = getAppTempFile();
        if (!QFileInfo::exists(dl)) {
            seterror(QStringLiteral("Apply: download file not present ") + dl);
            return false;
        }
        if (!Del(backup)) {
            seterror(QStringLiteral("Apply: cannot delete apptempfile ") + backup);
            return false;
        }
        // On the UI thread, which closes the main window: a swap either comes before the close
        // or, once the thread is asked to stop, not at all.
        SwapResult r;
        if (!handOver([&] { r = swapExecutable(getAppFullFN(), dl, backup, fileOps ? *fileOps : systemFileOps()); })) {
            seterror(QStringLiteral("Apply: the program is ending, ") + dl + QStringLiteral(" is not installed"));
            return false;
        }
        if (!r.ok) {
            vyrn().error(r.error, r.reason);
            seterror(r.error);
            return false;
        }
        vyrn().Send(QStringLiteral("Applied Update"), this);
        if (!cfg->SetUpdated())
            vyrn().error(QStringLiteral("ApplyUpdateFile"), QStringLiteral("The settings could not be saved"));
        return true;
    } catch (...) {
        seterror(currentExceptionText());
        vyrn().error(QStringLiteral("ApplyUpdateFile ") + geterror(), this);
        return false;
    }
}

void txAppUpdate::AppRestart()
{
    QString params = cfg->getRestartParams();
    if (cfg->getCopyParams())
        params = (xApp() ? xApp()->Params() : QString()) + u' ' + params;
    const QString temp = cfg->getTempParam();
    if (!temp.isEmpty())
        params += u' ' + temp;
    handOver([&] {
        if (restartHandler)
            restartHandler(params);
        else if (xApp())
            xApp()->AppRestart(params);
    });
}

void txAppUpdate::init()
{
    // Loop-thread construction runs init on the constructing thread: the client is made by the
    // first check instead, on this thread.
    if (!m_made)
        return;
    vyrn().Send(QStringLiteral("txAppUpdate.init"), this);
    setConnected(false);
    // The old entry names the old client.
    freeEXEFile();
    delete std::exchange(fs, nullptr);
    const QString server = getServer();
    if (server.isEmpty()) {
        // Nothing is contacted without an update service in the settings.
        seterror(QStringLiteral("No update service configured"));
        return;
    }
    if (!namesHttps(server)) {
        // Refused before any connection: a build and its digest over plain HTTP prove nothing.
        const QString why =
            QStringLiteral("Update refused: the update service must use HTTPS, not ") + boundedText(server);
        vyrn().error(why, this);
        seterror(why);
        return;
    }
    std::unique_ptr<txFS> client(newService<txFS>());
    client->onReady = TNotifyEvent(this, &txAppUpdate::fsReady);
    client->onerror = txDataEvent(this, &txAppUpdate::fsError);
    client->setTimeout(kConnectTimeoutMs);
    client->maxTransferBytes = kMaxExecutableBytes;
    fs = client.release();
    m_connecting = true;
    fs->SetURI(server);
    m_connecting = false;
    fs->AddClientInfo(QStringLiteral("xApp Auto Update"));
    if (!fs->Ready) {
        setConnected(false);
        if (geterror().isEmpty() || !fs->geterror().isEmpty())
            seterror(fs->geterror().isEmpty() ? QStringLiteral("The update service cannot be reached")
                                              : fs->geterror());
    }
}

void txAppUpdate::fsReady(TObject*)
{
    seterror(QString());
    setConnected(true);
}

void txAppUpdate::fsError(int, QString aMsg, TObject*)
{
    // The client reports every failed call here; after connecting, the step that made the call
    // sets the error in its own words, so the UI hears of one failure once.
    if (m_connecting)
        seterror(aMsg);
    vyrn().error(QStringLiteral("AppUpdate FS COnnection error"), aMsg);
}

namespace {
// The update service is the file service of the service settings, and only when a settings
// file named it: the built-in address is never contacted by a program nobody configured.
QString updateServiceAddress()
{
    const tServicesCFG* services = servicesCfg();
    if (!services || !QFile::exists(services->getfn()))
        return QString();
    return services->fileService;
}
} // namespace

txAppUpdate* InitAppUpdate(int interval, bool start)
{
    if (g_update)
        return g_update;
    g_update = newObject<txAppUpdate>();
    g_update->setServer(updateServiceAddress());
    g_update->CheckOnStartup = true;
    g_update->setAutoRestart(true);
    if (!g_update->GotCFG)
        g_update->cfg->setCheckInterval(interval);
    if (start)
        g_update->Start();
    return g_update;
}

void requestAppUpdateStop()
{
    if (g_update)
        g_update->setkill(true);
}

void destroyAppUpdate()
{
    if (!g_update)
        return;
    g_update->Stop();
    delete std::exchange(g_update, nullptr);
}
