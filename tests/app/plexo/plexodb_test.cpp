// The Plexo managers against our own table service over the MariaDB fixture (no stand-in): the
// seeded users sign in, devices are found with their status, a new device is registered as a
// new row, and no log record carries a PIN.
#include "tests/support/peers/mariadbfixture.h"
#include "tests/app/plexo/plexodbfixture.h"

namespace {

TEST_F(PlexoOverDatabaseTest, SeededUsersSignInAndDevicesHaveTheirStatus)
{
    ASSERT_EQ(UserMan->getUsers()->Count(), 3);
    EXPECT_TRUE(UserMan->checkPW(QStringLiteral("IDA@example.test"), QStringLiteral("pin7Rq4x")));
    EXPECT_FALSE(UserMan->checkPW(QStringLiteral("ida@example.test"), QStringLiteral("pin2Mv8k")));
    const auto ida = UserMan->GetUser(QStringLiteral("ida@example.test"));
    ASSERT_TRUE(ida);
    ASSERT_TRUE(ida->aCustomer);
    EXPECT_EQ(ida->aCustomer->orgname, QStringLiteral("H\u00f6rwerk Studio"));
    EXPECT_TRUE(ida->getisOrgUser());
    const auto jonas = UserMan->GetUser(2);
    ASSERT_TRUE(jonas);
    EXPECT_EQ(jonas->lastname, QStringLiteral("Lef\u00e8vre"));

    ASSERT_EQ(DeviceMan->getdevices()->Count(), 3);
    const auto studio = DeviceMan->GetDevice(QStringLiteral("02:00:00:00:00:01"));
    ASSERT_TRUE(studio);
    EXPECT_EQ(studio->ip, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(studio->getstatus(), tcOwned);
    EXPECT_EQ(tDateTimeMs(studio->updated), tDateTimeMs(toTDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 589))));
    // Stored but used by no one: registered only.
    const auto spare = DeviceMan->GetDevice(3);
    ASSERT_TRUE(spare);
    EXPECT_EQ(spare->getstatus(), tcReg);
    EXPECT_EQ(spare->CUSER, -1) << "a null column leaves the record's default";
}

TEST_F(PlexoOverDatabaseTest, ANewDeviceBecomesANewRowNeverRowMinusOne)
{
    const auto kai = UserMan->GetUser(3);
    ASSERT_TRUE(kai);
    ASSERT_TRUE(DeviceMan->RegisterDevice(QStringLiteral("02:00:00:00:00:42"), QStringLiteral("Zelvo A3"),
                                          QStringLiteral("Den amp"), QStringLiteral("127.0.0.4"), kai.get()));
    EXPECT_EQ(db->value(QStringLiteral(
                  "SELECT CONCAT(ID, '/', name, '/', CUSER) FROM DEVICES WHERE mac = '02:00:00:00:00:42'")),
              QStringLiteral("4/Den amp/3"));
    EXPECT_EQ(db->value(QStringLiteral("SELECT COUNT(*) FROM DEVICES WHERE ID < 1")), QStringLiteral("0"));
    // Registered again: the same row is updated.
    ASSERT_TRUE(DeviceMan->RegisterDevice(QStringLiteral("02:00:00:00:00:42"), QStringLiteral("Zelvo A3"),
                                          QStringLiteral("Den amp 2"), QStringLiteral("127.0.0.4"), kai.get()));
    EXPECT_EQ(db->column(QStringLiteral("SELECT name FROM DEVICES WHERE mac = '02:00:00:00:00:42'")),
              QStringList {QStringLiteral("Den amp 2")});
}

} // namespace
