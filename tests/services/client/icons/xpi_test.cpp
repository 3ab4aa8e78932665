/*
 * Checks that an icon address is the configured base with the name appended unchanged, that an
 * empty name gives the bare base, and that the base can be replaced.
 */
#include "services/client/icons/xpi.h"

#include <gtest/gtest.h>

TEST(IconAddress, BaseFollowedDirectlyByTheName)
{
    const QString before = xpiBase();
    EXPECT_TRUE(before.startsWith(QLatin1String("https://")));
    EXPECT_TRUE(before.endsWith(QLatin1String("/icons/")));
    EXPECT_EQ(xpi(QStringLiteral("x-svg")), before + QStringLiteral("x-svg"));
    EXPECT_EQ(xpi(QString()), before);

    setXpiBase(QStringLiteral("https://127.0.0.1:4443/icons/"));
    EXPECT_EQ(xpi(QStringLiteral("sub/a.svg")), QStringLiteral("https://127.0.0.1:4443/icons/sub/a.svg"));
    // Restores the base so that later tests see the default again.
    setXpiBase(before);
}
