// The main window's hidden buttons: present as the window was designed, never shown to the user.
#include "app/windows/tmf.h"

#include "amplifier/tzv.h"
#include "amplifier/tzvcfg.h"
#include "app/plexo/tcdeviceman.h"
#include "app/plexo/tcuserman.h"
#include "core/logger.h"

#include <QPushButton>

void TMF::buildHiddenButtons()
{
    // Each hidden button is parented to the top bar and named by its text, and its click runs the
    // given member through guarded, so anything the member raises is logged and shown as a notice
    // instead of leaving the slot.
    const auto hidden = [this](const QString& text, void (TMF::*click)()) {
        auto* b = new QPushButton(text, ptop);
        b->setObjectName(text);
        b->hide();
        connect(b, &QPushButton::clicked, this,
                [this, text, click] { guarded(text, [this, click] { (this->*click)(); }); });
        return b;
    };
    bLog = hidden(QStringLiteral("Log"), &TMF::bLogClick);
    bDevice = hidden(QStringLiteral("device"), &TMF::bDeviceClick);
    Button3 = hidden(QStringLiteral("Button3"), &TMF::Button3Click);
}

void TMF::bLogClick()
{
    if (DeviceMan)
        DeviceMan->LogAll();
}

void TMF::bDeviceClick()
{
    // Registration is skipped without an amplifier link, a device manager or at least one user;
    // otherwise the amplifier is registered for the user at index 0 with its last state XML and
    // configured host.
    tZV* zv = ZV();
    tcUsers* users = UserMan ? UserMan->getUsers() : nullptr;
    if (!zv || !DeviceMan || !users || users->Count() == 0)
        return;
    DeviceMan->RegisterDevice(zv->mac, zv->model, zv->LastStateXML, cfg()->host, (*users)[0]);
}

void TMF::Button3Click()
{
    // readState connects first when there is no link yet.
    readState();
}
