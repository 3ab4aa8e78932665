/*
 * Answers the application entry's read-only properties from the platform layer on every read,
 * since the registration gives them no setters. createAppInfo makes the single entry on the first
 * call, and later calls return it.
 */
#include "app/txappinfo.h"

#include "app/platform/platform.h"
#include "core/reflection/reflect.h"

ZR_REGISTER(txAppInfo, "xAppMan")
{
    c.prop("Process", &txAppInfo::Process, nullptr);
    c.prop("Folder", &txAppInfo::Folder, nullptr);
    c.prop("RunningAsAdmin", &txAppInfo::RunningAsAdmin, nullptr);
    c.prop("Params", &txAppInfo::Params, nullptr);
}

namespace {
txAppInfo* g_appInfo = nullptr;
}

txAppInfo* xAppInfo()
{
    return g_appInfo;
}

txAppInfo& createAppInfo()
{
    if (!g_appInfo)
        g_appInfo = newObject<txAppInfo>(); // the registry owns it
    return *g_appInfo;
}

QString txAppInfo::Process() const
{
    return platform().executablePath();
}

QString txAppInfo::Folder() const
{
    const QString f = platform().executableFolder();
    // Adds the slash only when it is missing, so "/opt/app" and "/opt/app/" both give "/opt/app/".
    return f.endsWith(u'/') ? f : f + u'/';
}

bool txAppInfo::RunningAsAdmin() const
{
    return platform().isAdmin(QString());
}

QString txAppInfo::Params() const
{
    return platform().commandLine();
}
