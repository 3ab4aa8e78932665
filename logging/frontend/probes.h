#pragma once
// getcpu(), getisdev() and IsAdmin(): small probes of the computer the program runs on.
#include <QString>
#include <QStringList>

// Small probes of the computer the program runs on.

// The computer's name in upper case (`getcpu`).
QString getcpu();
// True when this computer is one of the development machines: its name, or the device
// information's address, is in dev (compared without regard to case).
bool getisdev(const QStringList& dev);
// Administrator test: on Linux, whether the process runs with effective user id 0. Another
// machine (a name that is not this computer's) cannot be asked and gives false.
bool IsAdmin(const QString& machine = QString());
