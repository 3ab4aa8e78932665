/*
 * Each top-bar signal is connected only when the main window and its target window both exist. The
 * target window is the connection's context object, so a link ends when that window is destroyed.
 */
#include "app/windows/windowlinks.h"

#include "app/plexo/plexorecords.h"
#include "app/windows/tcfgform.h"
#include "app/windows/tcflogin.h"
#include "app/windows/tcfregdevice.h"
#include "app/windows/tmf.h"

#include <QPointer>

namespace {
// raise and activateWindow bring an already open window to the front, where show alone would leave
// it behind others.
void showWindow(QWidget* w)
{
    w->show();
    w->raise();
    w->activateWindow();
}
} // namespace

void linkTopBarWindows()
{
    TMF* mf = MF();
    if (!mf)
        return;
    if (TCFGForm* form = CFGForm())
        QObject::connect(mf, &TMF::settingsRequested, form, [form] { showWindow(form); });
    if (TcfRegDevice* reg = cfRegDevice())
        QObject::connect(mf, &TMF::deviceRegistrationRequested, reg, [reg] { showWindow(reg); });
    if (TcfLogin* login = cfLogin()) {
        // The QPointer lets the callback notice that the main window is gone before calling
        // onLogin.
        QObject::connect(mf, &TMF::signInRequested, login, [login, window = QPointer<TMF>(mf)] {
            login->init();
            login->onLogin = [login, window](QObject*) {
                if (window)
                    window->onLogin(login->user().get());
            };
            // exec blocks until the sign-in window closes.
            login->exec();
        });
    }
}
