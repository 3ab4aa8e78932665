/*
 * Checks how logged values are turned into text: VariantToStr in plain form and with its type name
 * in braces, VarArrayToStr with caller-chosen separators, the mapping from variant type codes to
 * type names, and enumeration names. The ValueText fixture sets the default locale to US English
 * before each test and back to the C locale after it, because date and number texts follow the
 * default locale. The fixture resets the locale even when a test switches it. Each table-driven
 * test runs its rows under SCOPED_TRACE, so a failure names the row that broke.
 */
#include "logging/transport/logtransport.h"
#include "logging/frontend/tlogtest.h"
#include "logging/frontend/varianttostr.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

namespace {
class ValueText : public ::testing::Test {
protected:
    // Date texts below expect month/day order and AM/PM markers, and they take both from this
    // default locale.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // Restores the C locale so that a test which switched to another locale does not affect later
    // tests.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

// The millisecond part is not zero, so the tests can see both the 12-hour conversion (hour 14
// becomes 2 PM) and the three-digit millisecond suffix ".045".
const QDateTime afternoon(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
} // namespace

TEST_F(ValueText, DisplayText)
{
    struct Row {
        const char* name;
        QVariant value;
        QString text;
        QString typed;
    };
    // The typed form is the plain text followed by the type name in braces, for example 5 becomes
    // "5{Integer}". A Unicode string shows its bare code 258 because that code has no entry in the
    // name table (see TypeNames). 0.1 + 0.2 prints as "0.3" because doubles keep 15 significant
    // digits.
    const std::vector<Row> rows = {
        {"empty", QVariant(), "#EMPTY", "#EMPTY{Default}"},
        {"null", logNull(), "#NULL", "#NULL{Null}"},
        {"integer", 5, "5", "5{Integer}"},
        {"negative 64-bit", qint64(-9000000000LL), "-9000000000", "-9000000000{Int64}"},
        {"double", 2.5, "2.5", "2.5{Double}"},
        {"double keeps 15 digits", 0.1 + 0.2, "0.3", "0.3{Double}"},
        {"Boolean", true, "True", "True{Boolean}"},
        {"text is a Unicode string", QStringLiteral("abc"), "abc", "abc{258}"},
        {"one dimension", QVariantList {1, 2, 3}, "[1,2,3]", "[1,2,3]{Array of Variant}"},
        {"empty array", QVariantList {}, "[]", "[]{Array of Variant}"},
        {"elements in their display text", QVariantList {QVariant(), logNull(), QStringLiteral("x")},
         "[#EMPTY,#NULL,x]", "[#EMPTY,#NULL,x]{Array of Variant}"},
        {"string list", QStringList {QStringLiteral("a"), QStringLiteral("b")}, "[a,b]", "[a,b]{Array of OleStr}"},
        {"two dimensions: each row after CR", QVariantList {QVariantList {1, 2}, QVariantList {3, 4}},
         "[\r[1,2]\r[3,4]]", "[\r[1,2]\r[3,4]]{Array of Variant}"},
        {"three dimensions", QVariantList {QVariantList {QVariantList {1}}}, "[Array Dim=3]",
         "[Array Dim=3]{Array of Variant}"},
        {"date with milliseconds after the marker", afternoon, "3/5/2024 2:07:09 PM.045",
         "3/5/2024 2:07:09 PM.045{Date}"},
        {"noon is PM", QDateTime(QDate(2024, 1, 2), QTime(12, 0, 0, 5)), "1/2/2024 12:00:00 PM.005",
         "1/2/2024 12:00:00 PM.005{Date}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(VariantToStr(row.value), row.text);
        EXPECT_EQ(VariantToStr(row.value, true), row.typed);
    }
}

TEST_F(ValueText, DateSeparatorsFollowTheLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QLocale de;
    // Only the separators follow the German locale: the order stays month then day, the hour stays
    // on the 12-hour clock, and the PM text is the locale's own.
    EXPECT_EQ(VariantToStr(afternoon), QStringLiteral("3.5.2024 2:07:09 ") + de.pmText() + QStringLiteral(".045"));
    // plainText gives the same date text as VariantToStr, without the millisecond suffix.
    EXPECT_EQ(plainText(afternoon), QStringLiteral("3.5.2024 2:07:09 ") + de.pmText());
}

TEST_F(ValueText, ArraysWithGivenSeparators)
{
    struct Row {
        const char* name;
        QVariant value;
        QChar col;
        QChar row;
        QString text;
    };
    // A separator of code 0 falls back to a comma for both columns and rows. A value that is not
    // an array gives its plain text, and an empty QVariant gives an empty string rather than
    // "#EMPTY".
    const std::vector<Row> rows = {
        {"own separators", QVariantList {1, 2}, u';', u'|', "[1;2]"},
        {"two dimensions", QVariantList {QVariantList {1, 2}, QVariantList {3}}, u';', u'|', "[|[1;2]|[3]]"},
        {"code 0 is the list separator", QVariantList {QVariantList {1, 2}}, QChar(0), QChar(0), "[,[1,2]]"},
        {"not an array: its plain text", 7, u';', u'|', "7"},
        {"not an array, empty", QVariant(), u';', u'|', ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(VarArrayToStr(r.value, r.col, r.row), r.text);
    }
}

TEST_F(ValueText, TypeNames)
{
    struct Row {
        const char* name;
        int vt;
        int index;
        QString text;
    };
    // Only the low 12 bits choose the base index, 0x2000 adds "Array of ", and 0x4000 adds "
    // (Reference)". For example, 0x6005 has base 5 (Double) and both flags, giving "Array of
    // Double (Reference)". Code 256 maps to index 8, which is named "string" on its own but
    // "OleStr" inside an array. Codes with no entry map to index 21 and print as their decimal
    // number.
    const std::vector<Row> rows = {
        {"default", 0, 0, "Default"},
        {"integer", 3, 3, "Integer"},
        {"Int64, the last in the table", 20, 20, "Int64"},
        {"byte string", 256, 8, "string"},
        {"Unicode string: beyond the table", 258, 21, "258"},
        {"UInt64: beyond the table", 21, 21, "21"},
        {"array flag", 0x2003, 3, "Array of Integer"},
        {"by-reference flag", 0x4003, 3, "Integer (Reference)"},
        {"both flags", 0x6005, 5, "Array of Double (Reference)"},
        {"array of byte strings", 0x2100, 8, "Array of OleStr"},
        {"only the low 12 bits count", 0x1005, 5, "Double"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(VarTypeToPsVarDataType(row.vt), row.index);
        EXPECT_EQ(VarTypeToString(row.vt), row.text);
    }
    // The table has 22 entries. Index 21 reads "Unsupported", yet VarTypeToString prints the
    // decimal code for codes that map there.
    EXPECT_EQ(SPsVarDataTypes.size(), 22u);
    EXPECT_STREQ(SPsVarDataTypes[15], "Undefined");
    EXPECT_STREQ(SPsVarDataTypes[21], "Unsupported");
}

TEST_F(ValueText, EnumerationNames)
{
    EXPECT_EQ(tlogtest::Enum(TxLogLevel::Warning), QStringLiteral("Warning"));
    EXPECT_EQ(txC<TLevel>::EnumerationToString(xinfo), QStringLiteral("xinfo"));
    // A value outside the enumeration's range gives an empty string, not a number.
    EXPECT_EQ(txC<TxLogLevel>::EnumerationToString(TxLogLevel(9)), QString()) << "out of range";
}
