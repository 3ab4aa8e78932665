#pragma once
// xpi(): the address of an icon on the icon service.
#include <QString>

// The address of an icon on the icon service: the service's icon base address followed
// directly by `name`.
QString xpi(const QString& name);

// The icon base address ("https://<icon host>/icons/"). A setting: the program points it at its
// configured icon service, tests at a local peer.
QString xpiBase();
void setXpiBase(const QString& base);
