// The filter grammar of the table service: what it accepts becomes a condition over the table's
// own quoted columns with every literal bound; anything else is refused.
#include "services/host/table/sqlfilter.h"

#include "services/host/table/sqldecimal.h"
#include "tests/support/printto.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The only columns the parser may name. `ID` is upper case, so a filter can show that names match
// in any case and are written as spelled here. `odd``name` holds a backquote, so a quoted name has
// to double it. `secret` is absent, so it shows an unknown column being refused.
const QStringList kColumns = {QStringLiteral("ID"), QStringLiteral("email"), QStringLiteral("pw"),
                              QStringLiteral("level"), QStringLiteral("odd`name")};

// Every literal becomes a `?` in order of appearance, and `binds` holds the values in that same
// order. For example, "NOT (ID = 1 OR ID = 2) and email like 'a%'" binds 1, 2 and "a%" in turn,
// while column-to-column and IS NULL cases bind nothing.
TEST(SqlFilter, AcceptedFiltersBecomeQuotedColumnsAndBoundValues)
{
    struct Case {
        const char* name;
        QString text;
        QString where;
        QVariantList binds;
    };
    // How numbers are typed. An integer that fits in signed 64 bits binds as qlonglong, even at
    // INT64_MIN. One above that range, up to 18446744073709551615, binds as qulonglong. One past
    // it keeps its digits as SqlDecimal. A fraction without an exponent also stays SqlDecimal, so
    // the trailing zero of "0.10" survives. An exponent gives a double, and 1e-400 underflows to
    // 0.0. Booleans bind as int 1.
    const std::vector<Case> cases = {
        {"a comparison", "ID = 5", "`ID` = ?", {qlonglong(5)}},
        {"column names in any case", "id<>5", "`ID` <> ?", {qlonglong(5)}},
        {"!= is <>", "ID != -3", "`ID` <> ?", {qlonglong(-3)}},
        {"text with a doubled quote", "email = 'o''brien'", "`email` = ?", {QStringLiteral("o'brien")}},
        {"a backslash is a plain character", "email = 'a\\'", "`email` = ?", {QStringLiteral("a\\")}},
        {"an exponent makes a double", "level >= 1.5e-3", "`level` >= ?", {1.5e-3}},
        {"literal first", "5 < ID", "? < `ID`", {qlonglong(5)}},
        {"two columns", "ID = level", "`ID` = `level`", {}},
        {"a backquoted name with a backquote", "`odd``name` = 1", "`odd``name` = ?", {qlonglong(1)}},
        {"AND, OR, NOT and parentheses",
         "NOT (ID = 1 OR ID = 2) and email like 'a%'",
         "NOT (`ID` = ? OR `ID` = ?) AND `email` LIKE ?",
         {qlonglong(1), qlonglong(2), QStringLiteral("a%")}},
        {"NOT LIKE", "email NOT LIKE '%x'", "`email` NOT LIKE ?", {QStringLiteral("%x")}},
        {"IS NULL and IS NOT NULL", "pw IS NULL OR pw is not null", "`pw` IS NULL OR `pw` IS NOT NULL", {}},
        {"Booleans", "level = true", "`level` = ?", {1}},
        {"unsigned 64 bits", "ID = 18446744073709551615", "`ID` = ?", {qulonglong(18446744073709551615ull)}},
        {"the least signed 64 bits", "ID = -9223372036854775808", "`ID` = ?", {qlonglong(INT64_MIN)}},
        {"beyond 64 bits: its digits",
         "ID = 18446744073709551616",
         "`ID` = ?",
         {QVariant::fromValue(SqlDecimal {"18446744073709551616"})}},
        {"a fraction: its digits", "level = 0.10", "`level` = ?", {QVariant::fromValue(SqlDecimal {"0.10"})}},
        {"too small for a double is 0, as the server has it", "level > 1e-400", "`level` > ?", {0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SqlFilter f = parseSqlFilter(c.text, kColumns);
        // An ASSERT inside the loop ends the whole test, so the cases after a failing one are not
        // run; the parser's own error is printed.
        ASSERT_TRUE(f.ok) << f.error.toStdString();
        EXPECT_EQ(f.where, c.where);
        EXPECT_EQ(f.binds, c.binds);
    }
}

// An empty quoted literal must bind as an empty string, not a null one, because a null value would
// compare as SQL NULL rather than equal to ''.
TEST(SqlFilter, AnEmptyTextIsBoundAsTheEmptyTextNeverAsNull)
{
    for (const QString& text : {QStringLiteral("email = ''"), QStringLiteral("email LIKE ''")}) {
        SCOPED_TRACE(text.toStdString());
        const SqlFilter f = parseSqlFilter(text, kColumns);
        ASSERT_TRUE(f.ok) << f.error.toStdString();
        ASSERT_EQ(f.binds.size(), 1);
        // The value must be checked three ways: its type must be QString, the string must not be
        // null, and the variant must not be null.
        EXPECT_EQ(f.binds.at(0).typeId(), QMetaType::QString);
        EXPECT_FALSE(f.binds.at(0).toString().isNull());
        EXPECT_FALSE(f.binds.at(0).isNull());
    }
}

TEST(SqlFilter, EverythingElseIsRefused)
{
    struct Case {
        const char* name;
        QString text;
    };
    // NULL is accepted only after IS, so "ID = NULL" is refused. An out-of-range 1e400 or -2e308
    // is refused, unlike the underflowing 1e-400 that is accepted as 0. Forty nested parentheses
    // and a text of over 5000 characters are both refused, while the accepted cases go only one
    // level deep.
    const std::vector<Case> cases = {
        {"a statement after a semicolon", "ID = 1; DROP TABLE USERS"},
        {"a line comment", "ID = 1 -- x"},
        {"a block comment", "ID = 1 /* x */"},
        {"a hash comment", "ID = 1 # x"},
        {"UNION", "ID = 1 UNION SELECT pw FROM USERS"},
        {"a function", "extractvalue(1, concat(0x7e, pw)) = 1"},
        {"a hexadecimal literal", "ID = 0x7e"},
        {"a sub-select", "ID IN (SELECT ID FROM USERS)"},
        {"an unknown column", "secret = 1"},
        {"no column at all", "1 = 1"},
        {"an unterminated text", "email = 'x"},
        {"an unterminated name", "`ID = 1"},
        {"a dangling operator", "ID ="},
        {"a missing parenthesis", "(ID = 1"},
        {"an extra parenthesis", "ID = 1)"},
        {"LIKE on a literal", "'a' LIKE 'a'"},
        {"LIKE with a column", "email LIKE pw"},
        {"a keyword as a value", "ID = NULL"},
        {"an empty filter", ""},
        {"too deep", QString(40, u'(') + QStringLiteral("ID = 1") + QString(40, u')')},
        {"too long", QStringLiteral("ID = '") + QString(5000, u'x') + QStringLiteral("'")},
        {"a number glued to a name", "ID = 1abc"},
        {"assignment operator", "ID := 1"},
        {"a double the server finds out of range", "level < 1e400"},
        {"a negative one", "level > -2e308"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SqlFilter f = parseSqlFilter(c.text, kColumns);
        // When a bad filter wrongly gets through, printing `where` shows the condition it would
        // have produced.
        EXPECT_FALSE(f.ok) << f.where.toStdString();
        EXPECT_FALSE(f.error.isEmpty());
    }
}

} // namespace
