#pragma once
// txAppInfo: the application's own entry in the info registry.
#include "services/client/base/txinfo.h"

// The application's own entry in the info registry. Every value is read when asked for.
class txAppInfo : public txInfo {
    ZR_OBJECT(txAppInfo, txInfo)
public:
    QString Process() const; // the executable's full path
    QString Folder() const; // the executable's folder, ending in "/"
    bool RunningAsAdmin() const; // administrator rights on this computer
    QString Params() const; // the whole command line
};

// The application's entry, made by start-up (createAppInfo); nullptr before.
txAppInfo* xAppInfo();
txAppInfo& createAppInfo();
