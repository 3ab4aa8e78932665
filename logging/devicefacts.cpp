/*
 * Supplies the computer name and the effective user for early log lines. It also keeps the
 * process-wide log information source in an atomic pointer, which setLogInfo replaces and logInfo
 * reads.
 */
#include "logging/devicefacts.h"

#include <QSysInfo>

#include <atomic>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {
std::atomic<TLogInfoSource*> g_logInfo{nullptr};

QString userOfThisProcess()
{
    // getpwuid_r: any thread may ask.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit; a 16384-byte buffer is used then.
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_name)
        return QString::fromLocal8Bit(result->pw_name);
    // When the password entry cannot be read, the USER environment variable is the fallback.
    return qEnvironmentVariable("USER");
}
} // namespace

TLogInfoSource::~TLogInfoSource() = default;

DeviceFacts deviceFacts()
{
    return {QSysInfo::machineHostName(), userOfThisProcess()};
}

void setLogInfo(TLogInfoSource* info)
{
    g_logInfo.store(info);
}

TLogInfoSource* logInfo()
{
    return g_logInfo.load();
}
