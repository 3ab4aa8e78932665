#pragma once
// tcPlexo: the Plexo connection settings, and the start of both managers with the refresh thread
// (which nothing in this program calls).
#include "core/objects/tao.h"

#include <QString>

class tcPlexo : public TAO {
    ZR_OBJECT(tcPlexo, TAO)
public:
    static constexpr const char* kDefaultUri = "https://plexo.zelvo.example/xs";

    void create() override;

    QString uri;
    int ThreadMS = 5000;

    // Makes the user manager (UserMan) and connects it to uri; its ready handler makes the
    // device manager. A thread time other than 0 also makes the refresh thread, not started.
    void init(int aThreadMS);
    void UserManReady(TObject* sender);
    void DeviceManReady(TObject* sender);
};
