#include "app/startup.h"

#include "amplifier/tzv.h"
#include "amplifier/tzvcfg.h"
#include "app/diagnostics.h"
#include "app/tmf.h"
#include "app/txappinfo.h"
#include "app/txappman.h"
#include "app/txparams.h"
#include "core/basefolder.h"
#include "core/ttm.h"
#include "core/xj.h"
#include "logging/tlogtest.h"
#include "logging/vyrnmodule.h"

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

void storeExecutableFolder()
{
    captureExecutablePath();
    qCDebug(lcApp) << "start-up: executable" << executablePath();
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

void startLogFrontEnd()
{
    initLogging();
    if (!loggingInitError().isEmpty())
        qCWarning(lcApp) << "start-up: log front end failed:" << loggingInitError();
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
} // namespace

void initialiseModules(const QStringList& arguments)
{
    startJsonGlobals();
    storeExecutableFolder();
    startThreadManager();
    parseCommandLine(arguments);
    registerAppInfo();
    startLogFrontEnd();
}

void runMainBlock()
{
    switchIconLoggingOff();
    createAppManagerAndPause();
}

void createWindows()
{
    // Creating the main window loads the amplifier settings; its first show creates the link
    // (connecting at once), reads the state and shows the model text.
    createMF();
    qCDebug(lcApp) << "start-up: amplifier settings" << cfg()->host << cfg()->port;
    MF()->show();
    qCDebug(lcApp) << "start-up: main window shown";
}

void destroyWindows()
{
    destroyMF();
    // The link after the window that uses it; it closes its connection.
    destroyZV();
    destroyCfg();
}

void stopModules()
{
    // Every thread the program started is stopped and joined before the process ends.
    stopThreadManager();
}
