/*
 * Runs the application manager's actions on the command line and the platform layer, logging each
 * step through vyrn(). Every action reads the parameters through params(), which falls back to the
 * process's own command line. A restart starts the new copy first and only then queues a quit of
 * the message loop, so a failed start leaves the program running. createAppMan makes the single
 * manager once.
 */
#include "app/txappman.h"

#include "app/platform/platform.h"
#include "app/txparams.h"
#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/replacefirst.h"
#include "logging/frontend/tlogtest.h"
#include "logging/frontend/vyrnmodule.h"

#include <QCoreApplication>
#include <QThread>

ZR_REGISTER(txAppMan, "xAppMan")
{
    c.prop("problem", &txAppMan::problem, &txAppMan::setProblem);
    c.prop("onProblem", &txAppMan::onProblem);
}

namespace {
txAppMan* g_app = nullptr;

// Ends the message loop once it runs (at once when it already does), like a terminate request
// that the loop picks up.
void requestQuit()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}
} // namespace

txAppMan* xApp()
{
    return g_app;
}

txAppMan& createAppMan()
{
    if (!g_app)
        g_app = newObject<txAppMan>();
    return *g_app;
}

txAppMan::txAppMan(txParams* aParams) : m_params(aParams)
{}

void txAppMan::create()
{
    inherited::create();
    // Logs the command when the manager is created, so the parameters need to be parsed before the
    // manager is made.
    vyrn().Send(QStringLiteral("Appman"), params().Command);
}

txParams& txAppMan::params() const
{
    return m_params ? *m_params : xParams();
}

bool txAppMan::CheckSleep()
{
    const txParams& p = params();
    if (p.Command != u"sleep")
        return false;
    // A negative pause is refused with a warning. Zero still counts as a pause made and returns
    // true.
    if (p.sleepms < 0) {
        vyrn().Send(QStringLiteral("sleepms is negative, no pause"), p.sleepms, xWarn);
        return false;
    }
    vyrn().Send(QVariant(QStringLiteral("Sleeping for ") + QString::number(p.sleepms)));
    QThread::msleep(unsigned(p.sleepms));
    return true;
}

void txAppMan::AppRestart(const QString& aParams)
{
    vyrn().Send(QVariant(QStringLiteral("restarting ")));
    // The program ends only once its successor runs; otherwise the user would be left with
    // nothing.
    const int started = ShellOpen(platform().executablePath(), aParams, platform().executableFolder());
    // Results above 32 count as started, as the header's rule for ShellOpen says; the -1 from a
    // raised exception falls through to the logged error.
    if (started > 32) {
        requestQuit();
        return;
    }
    vyrn().error(QStringLiteral("AppRestart"),
                 QStringLiteral("The program could not be started again (%1); it keeps running").arg(started));
}

QString txAppMan::Params()
{
    const QStringList list = params().Parameters();
    vyrn().Send(QStringLiteral("Paramcount"), int(list.size()));
    QString result;
    // Joins the words with one blank between them and logs each with its 1-based position:
    // ["a","b"] logs "a" 1 and "b" 2, then returns "a b".
    for (int i = 0; i < list.size(); ++i) {
        if (!result.isEmpty())
            result += u' ';
        vyrn().Send(list[i], i + 1);
        result += list[i];
    }
    vyrn().Send(QStringLiteral("Params result"), result);
    return result;
}

int txAppMan::shellExecute(const char* verb, const QString& sCommand, const QString& params, const QString& sDir)
{
    // An exception of either kind is logged under "ShellOpen", whichever verb was used, and the
    // call returns -1.
    try {
        return platform().shellExecute(QString::fromLatin1(verb), sCommand, params, sDir);
    } catch (const std::exception&) {
        vyrn().error(QStringLiteral("ShellOpen"), currentExceptionText());
    } catch (...) {
        vyrn().error(QStringLiteral("ShellOpen"), QStringLiteral("unknown exception"));
    }
    return -1;
}

int txAppMan::ShellOpen(const QString& sCommand, const QString& params, const QString& sDir)
{
    return shellExecute("open", sCommand, params, sDir);
}

int txAppMan::ShellOpenAdmin(const QString& sCommand, const QString& params, const QString& sDir)
{
    const int r = shellExecute("runas", sCommand, params, sDir);
    // Only the ShellNotSupported result gets this extra message; other results go back to the
    // caller as they are.
    if (r == Platform::ShellNotSupported)
        vyrn().error(QStringLiteral("ShellOpenAdmin"),
                     QStringLiteral("starting with administrator rights is not supported on this platform"));
    return r;
}

bool txAppMan::IsAdmin(const QString& Host)
{
    return platform().isAdmin(Host);
}

bool txAppMan::CheckAdmin(bool doRestart)
{
    // When getisdev() on vyrnOf(*this) is true, the program counts as permitted without asking the
    // platform.
    const bool result = vyrnOf(*this).getisdev() || IsAdmin(QString());
    if (!result && doRestart) {
        const QString exe = platform().executablePath();
        // The restart line appends the sleep command with a 1000 ms pause, which CheckSleep acts
        // on in the new copy only if "sleep" becomes that copy's command.
        const QString line = replaceFirst(platform().commandLine(), exe);
        vyrn().Send(QVariant(QStringLiteral("restarting as admin")));
        // Ending the program is only right once the elevated copy runs; otherwise the user
        // would be left with nothing.
        if (ShellOpenAdmin(exe, line + QStringLiteral(" sleep --sleepms=1000"), platform().executableFolder()) > 32)
            requestQuit();
    }
    return result;
}

bool txAppMan::SetStartup(int ShouldStart)
{
    try {
        Platform& p = platform();
        // 1 succeeds only when the entry is written and reads back non-empty. 0 returns false when
        // no entry existed. Any value other than 1, 0 or -1, and any exception, gives false.
        switch (ShouldStart) {
        case 1:
            if (!p.writeStartupEntry()) {
                vyrn().error(QStringLiteral("SetStartup cannot write"), p.startupEntryPath());
                return false;
            }
            return !p.readStartupEntry().isEmpty();
        case 0:
            if (!p.startupEntryExists())
                return false;
            if (!p.removeStartupEntry()) {
                vyrn().error(QStringLiteral("SetStartup cannot remove"), p.startupEntryPath());
                return false;
            }
            return true;
        case -1:
            return p.startupEntryExists();
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

void txAppMan::setProblem(const QString& aProblem)
{
    m_problem = aProblem;
    // The event fires on every call, even when the text is unchanged.
    onProblem(aProblem);
}
