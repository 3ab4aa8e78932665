/*
 * Answers questions about this computer from deviceFacts(), logInfo() and the process's effective
 * user id.
 */
#include "logging/frontend/probes.h"

#include "logging/deviceinfo/devicefacts.h"

#include <unistd.h>

QString getcpu()
{
    return deviceFacts().computerName.toUpper();
}

bool getisdev(const QStringList& dev)
{
    if (dev.contains(getcpu(), Qt::CaseInsensitive))
        return true;
    TLogInfoSource* info = logInfo();
    // Without a device information source, only the computer's name is compared.
    return info && dev.contains(info->DeviceIP(), Qt::CaseInsensitive);
}

bool IsAdmin(const QString& machine)
{
    static const QStringList local = {QStringLiteral("."), QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                      QStringLiteral("::1")};
    // An empty name, ".", "localhost", a loopback address or this computer's name all count as
    // this computer.
    const bool thisComputer = machine.isEmpty() || local.contains(machine, Qt::CaseInsensitive) ||
        machine.compare(deviceFacts().computerName, Qt::CaseInsensitive) == 0;
    return thisComputer && geteuid() == 0;
}
