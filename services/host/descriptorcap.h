#pragma once
// belowDescriptorLimit(): what the host's listeners keep open at most, on this machine.
#include <QtGlobal>

#include <sys/resource.h>

// `wanted` (above 0), kept below the process's descriptor limit with a quarter of it (at least
// 64) to spare: peers holding every descriptor would leave none for the host's calls, its
// database and its files.
inline int belowDescriptorLimit(int wanted)
{
    rlimit l {};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == RLIM_INFINITY)
        return wanted;
    const auto limit = static_cast<long long>(l.rlim_cur);
    return int(qBound(1LL, limit - qMax(limit / 4, 64LL), static_cast<long long>(wanted)));
}
