// The Mac model table: a model identifier found by itself, by its base before the comma or by
// its prefix before the first digit, names compared without regard to case.
#include "core/reflection/reflect.h"
#include "logging/deviceinfo/tapplemodel.h"
#include "tests/logging/loggingenvironment.h"
#include "tests/support/printto.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The log module as start-up initialises it.
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new LoggingEnvironment);

// Each row is "identifier=shown name". The expected order puts "iMac" first and "PowerBook" last;
// a compare that heeded case would put the lower-case 'i' after every upper-case letter, so the
// order proves the sort ignores case.
TEST(AppleModel, TheTableAsItIsGiven)
{
    const std::unique_ptr<tAppleModel> t(newObject<tAppleModel>());
    QStringList expected {
        QStringLiteral("iMac=iMac"),
        QStringLiteral("Mac14,12=Mac Mac Mini"),
        QStringLiteral("Mac14,14=Mac Studio"),
        QStringLiteral("Mac14,3=Mac Mac Mini"),
        QStringLiteral("Mac14,8=MacPro"),
        QStringLiteral("Mac15,9=Macbook Pro"),
        QStringLiteral("MacBook=Macbook"),
        QStringLiteral("MacBookAir=Macbook Air"),
        QStringLiteral("MacBookPro=Macbook Pro"),
        QStringLiteral("MacMini=Mac Mini"),
        QStringLiteral("MacPro=Mac Pro"),
        QStringLiteral("PowerBook=iBook"),
    };
    // sl is compared whole, so a row added to the table or a change of sort order fails here.
    EXPECT_EQ(t->sl, expected) << "12 rows, sorted by name without regard to case";
}

TEST(AppleModel, Lookup)
{
    const std::unique_ptr<tAppleModel> t(newObject<tAppleModel>());
    struct Row {
        const char* name;
        const char* id;
        const char* shown;
    };
    // Worked cases: "MacBookPro18,1" has no entry of its own and no entry for its base
    // "MacBookPro18", so the prefix before the first digit, "MacBookPro", gives "Macbook Pro".
    // "Mac13,1" finds nothing under "Mac13,1", "Mac13" or "Mac", so the identifier is returned
    // with " (unknown)" after it; for the empty identifier that leaves only " (unknown)".
    // "Mac15,9" has an entry of its own, which wins over its prefix "Mac".
    const std::vector<Row> rows = {
        {"a name of the table", "MacMini", "Mac Mini"},
        {"an identifier of the table", "Mac14,3", "Mac Mac Mini"},
        {"by the prefix before the first digit", "MacBookPro18,1", "Macbook Pro"},
        {"nothing matches", "Mac13,1", "Mac13,1 (unknown)"},
        {"another case", "macmini", "Mac Mini"},
        {"an identifier in another case", "MAC14,12", "Mac Mac Mini"},
        {"by the base before the comma", "MacBookAir,M2", "Macbook Air"},
        {"the identifier itself before its prefix", "Mac15,9", "Macbook Pro"},
        {"the prefix of an identifier that is its own base", "iMac21", "iMac"},
        {"no digit: the whole identifier is the prefix", "PowerBook", "iBook"},
        {"empty", "", " (unknown)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // fromLatin1 is enough because every identifier in the rows is plain ASCII.
        EXPECT_EQ(t->Lookup(QString::fromLatin1(r.id)), QLatin1String(r.shown));
    }
}

TEST(AppleModel, Digits)
{
    // Only '0' to '9' count; ':' and '/' are the characters just after and just before the digits
    // in ASCII, so the rejected set pins both ends of the range, and a non-ASCII code point is
    // rejected too.
    for (char c = '0'; c <= '9'; ++c)
        EXPECT_TRUE(tAppleModel::isNum(QLatin1Char(c))) << c;
    for (QChar c : {QChar(u'a'), QChar(u','), QChar(u' '), QChar(u'/'), QChar(u':'), QChar(0x0663)})
        EXPECT_FALSE(tAppleModel::isNum(c)) << int(c.unicode());
}

TEST(AppleModel, TheLogModuleMakesTheProcessWideTable)
{
    // adl() is filled by the log module, which the global LoggingEnvironment starts before any
    // test runs, so it must not be null here.
    ASSERT_NE(adl(), nullptr);
    // 12 is the row count of the table checked in full in the first test.
    EXPECT_EQ(adl()->sl.size(), 12);
    EXPECT_EQ(adl()->Lookup(QStringLiteral("MacMini")), QStringLiteral("Mac Mini"));
}

} // namespace
