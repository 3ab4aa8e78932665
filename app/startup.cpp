#include "app/startup.h"

#include <memory>

#include "amplifier/tzv.h"
#include "amplifier/tzvcfg.h"
#include "app/diagnostics.h"
#include "app/localhttp.h"
#include "app/windows/tcfgform.h"
#include "app/windows/tcflogin.h"
#include "app/windows/tcfregdevice.h"
#include "app/windows/windowlinks.h"
#include "app/windows/tmf.h"
#include "app/tservicescfg.h"
#include "app/txappinfo.h"
#include "app/txappman.h"
#include "app/txparams.h"
#include "app/update/txappupdate.h"
#include "core/io/basefolder.h"
#include "core/reflection/reflect.h"
#include "core/thread/ttm.h"
#include "core/persistence/xj.h"
#include "logging/transport/cloudlog.h"
#include "logging/frontend/tlogtest.h"
#include "logging/frontend/vyrnmodule.h"
#include "services/client/dns/idnsservice.h"
#include "services/client/icons/pictureworker.h"
#include "services/client/icons/txicons.h"
#include "services/client/login/iloginservice.h"
#include "services/client/table/idbservice.h"
#include "services/client/table/txdbservice.h"
#include "ui/controls/svgdrawing.h"
#include "ui/styler/tstyles.h"
#include "ui/styler/txstyler.h"

namespace {
// The JSON engine's globals come first; its loggers need the log tables, so those are made
// (and every object's vyrn() reaches its class logger) before anything else logs.
void startJsonGlobals()
{
    installLogProvider();
    initJsonFacade();
}

void startThreadManager()
{
    createThreadManager();
}

// The service framework learns the contracts the process knows: the table service's, and the
// DNS and login services' with their record classes (registered for lookup by name). Object lists
// load their tables through the table service's client.
void registerServiceContracts()
{
    registerTableServiceContract();
    installObjectListLoader();
    registerDnsService();
    registerLoginService();
    QStringList names;
    for (const ServiceContract* c : registeredServiceContracts())
        names << c->name;
    qCDebug(lcApp) << "start-up: service contracts" << names.join(u' ');
}

void storeExecutableFolder()
{
    captureExecutablePath();
    qCDebug(lcApp) << "start-up: executable" << executablePath();
}

// Pictures from peers are decoded and drawn in the picture worker beside the executable. It is
// started here, at the very start, so that it is ready by the time the window asks for its first
// picture; the program does not wait for it.
void startPictureWorkerEarly()
{
    setPictureWorkerProgram(executableFolder() + QStringLiteral("/zelvo-pictures"));
    startPictureWorker();
    qCDebug(lcApp) << "start-up: picture worker" << pictureWorkerProgram() << "pid" << pictureWorkerPid();
}

void parseCommandLine(const QStringList& arguments)
{
    xParams().Parse(arguments);
    qCDebug(lcApp) << "start-up: command" << xParams().Command;
}

void registerAppInfo()
{
    createAppInfo();
}

// The remote transport; records leave through it once the master logger is connected.
CloudLog* g_cloudLog = nullptr;

void startLogFrontEnd()
{
    initLogging();
    if (!loggingInitError().isEmpty())
        qCWarning(lcApp) << "start-up: log front end failed:" << loggingInitError();
    g_cloudLog = new CloudLog;
    setLogTransport(g_cloudLog);
}

// Made here rather than by the first window that asks: its style list stays empty until a
// style is chosen.
void createStyler()
{
    xStyler();
    qCDebug(lcApp) << "start-up: styler made," << xStyles().StylesList.size() << "styles";
}

// The log host is a setting (CFG/(tLogHostCFG).json); without the file the built-in defaults hold.
void connectLogHost()
{
    const std::unique_ptr<tLogHostCFG> host = loadLogHostCfg();
    vyrn().Init(host->host, host->service, host->port);
    qCDebug(lcApp) << "start-up: log host" << host->address();
}

// The file and icon service endpoints and the CA file are settings (CFG/(tServicesCFG).json);
// they are in force before anything makes an icon set or a file-service client.
void applyServiceSettings()
{
    const tServicesCFG& services = applyServicesCfg();
    qCDebug(lcApp) << "start-up: file service" << services.fileService << "icons" << services.iconBase;
}

void switchIconLoggingOff()
{
    vyrnCFG(QStringLiteral("txIcons")).setenabled(false);
}

void createAppManagerAndPause()
{
    createAppMan().CheckSleep();
    qCDebug(lcApp) << "start-up: pause done";
}

// Checks at once (its last check is at zero), then every 15 minutes unless its settings say
// otherwise; after an update it restarts the program by itself.
void startAutoUpdate()
{
    const txAppUpdate* update = InitAppUpdate(900000, true);
    qCDebug(lcApp) << "start-up: auto-update started, service" << update->getServer();
}
} // namespace

void initialiseModules(const QStringList& arguments)
{
    startJsonGlobals();
    storeExecutableFolder();
    startPictureWorkerEarly();
    startThreadManager();
    registerServiceContracts();
    parseCommandLine(arguments);
    registerAppInfo();
    // Only plugs the framework icon set into the info registry: nothing connects until an
    // icon is asked for.
    initIconCache();
    // The icon decoder draws SVG through the UI's drawing, which bounds a picture's work (in the
    // picture worker, which plugs in the same drawing).
    initSvgIconDrawing();
    startLogFrontEnd();
    createStyler();
}

void runMainBlock()
{
    connectLogHost();
    applyServiceSettings();
    switchIconLoggingOff();
    createAppManagerAndPause();
    startAutoUpdate();
}

void createWindows()
{
    // The local HTTP answer belongs to the main window and listens from the window's loading,
    // before its creation handler (the service calls of the top bar) runs, until the program ends.
    startLocalHttp();
    qCDebug(lcApp) << "start-up: local HTTP answer"
                   << (localHttp() && localHttp()->port()
                           ? QStringLiteral("listening on port %1").arg(localHttp()->port())
                           : QStringLiteral("not listening"));
    // Creating the main window loads the amplifier settings; its first show creates the link
    // (connecting at once), reads the state and shows the model text.
    createMF();
    createCFGForm();
    createCfLogin();
    createCfRegDevice();
    linkTopBarWindows();
    qCDebug(lcApp) << "start-up: amplifier settings" << cfg()->host << cfg()->port;
    MF()->show();
    qCDebug(lcApp) << "start-up: main window shown";
}

void destroyWindows()
{
    stopLocalHttp();
    destroyCfRegDevice();
    destroyCfLogin();
    destroyCFGForm();
    destroyMF();
    // The link after the window that uses it; it closes its connection.
    destroyZV();
    destroyCfg();
    destroyServicesCfg();
}

void requestModulesStop()
{
    requestAppUpdateStop();
}

void stopModules()
{
    // Every thread the program started is stopped and joined before the process ends; the
    // update thread first, since it may be waiting for the UI thread.
    destroyAppUpdate();
    stopThreadManager();
    // Nothing asks for a picture any more; a decode under way ends with the worker.
    stopPictureWorker();
    stopLogWatches();
    if (g_cloudLog) {
        setLogTransport(nullptr);
        delete g_cloudLog; // joins the transport's thread, closes its socket
        g_cloudLog = nullptr;
    }
}
