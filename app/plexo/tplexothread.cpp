#include "app/plexo/tplexothread.h"

#include "app/plexo/tcdeviceman.h"
#include "app/plexo/tcuserman.h"
#include "core/reflection/reflect.h"

tPlexoThread* PlexoThread = nullptr;

ZR_REGISTER(tPlexoThread, "app.plexo")
{}

tPlexoThread::~tPlexoThread()
{
    Stop();
    if (PlexoThread == this)
        PlexoThread = nullptr;
}

void tPlexoThread::init()
{
    inherited::init();
}

void tPlexoThread::Work()
{
    inherited::Work();
    if (getkill())
        return;
    try {
        if (UserMan)
            UserMan->GetAll();
        if (DeviceMan)
            DeviceMan->GetAll();
    } catch (const std::exception&) {
        // A failed pass is logged by the managers; the next pass tries again.
    }
}
