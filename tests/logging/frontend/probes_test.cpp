/*
 * Checks the probes against facts read straight from the system: being administrator means running
 * with effective user id 0, and the computer's name matches the host name, in upper case from
 * getcpu().
 */
#include "logging/deviceinfo/devicefacts.h"
#include "logging/frontend/probes.h"

#include <QSysInfo>

#include <gtest/gtest.h>

#include <unistd.h>

TEST(Probes, AdministratorIsEffectiveUserIdZero)
{
    // The expected answer for the local names follows the test's own rights, so the table holds
    // whether or not it runs as root.
    const bool root = geteuid() == 0;
    struct Row {
        const char* name;
        QString machine;
        bool expected;
    };
    const std::vector<Row> rows = {
        {"this computer", QString(), root},
        {"this computer by name", deviceFacts().computerName.toUpper(), root},
        {"loopback name", QStringLiteral("localhost"), root},
        {"another machine cannot be asked", QStringLiteral("no-such-host.invalid"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsAdmin(row.machine), row.expected);
    }
}

TEST(Probes, ComputerNameAndDevelopmentMachines)
{
    const DeviceFacts f = deviceFacts();
    EXPECT_EQ(f.computerName, QSysInfo::machineHostName());
    EXPECT_FALSE(f.userName.isEmpty());
    // getcpu() is the device's computer name in upper case; getisdev() compares names without
    // regard to case.
    EXPECT_EQ(getcpu(), f.computerName.toUpper());
    EXPECT_TRUE(getisdev({QStringLiteral("other"), f.computerName.toLower()})) << "compared without case";
    EXPECT_FALSE(getisdev({QStringLiteral("other")}));
    EXPECT_FALSE(getisdev({})) << "no device information: no address to compare";
}
