// Filter literals against the server's own reading of them: every literal a filter may hold is
// compared with the same literal written into a statement (here, in the test alone), column by
// column and comparison by comparison, with literals at the edges of every numeric type and many
// made at random around them; a literal the server refuses is refused, and '' is the empty text.
#include "tests/support/peers/mariadbfixture.h"
#include "tests/services/host/table/tablehost.h"

#include "services/host/table/sqlfilter.h"
#include "services/host/table/txdb.h"

#include <QRandomGenerator>

#include <vector>

namespace {

class FilterLiteralTest : public TableHostTest {
protected:
    QStringList tables() const override { return {QStringLiteral("LIT")}; }
    void SetUp() override
    {
        TableHostTest::SetUp();
        ASSERT_TRUE(db->exec(
            QStringLiteral("CREATE TABLE LIT (id INT PRIMARY KEY, bi BIGINT, bu BIGINT UNSIGNED, de DECIMAL(65,30), "
                           "dd DECIMAL(12,2), d DOUBLE, tx VARCHAR(80)) DEFAULT CHARSET=utf8mb4")))
            << db->errorString().toStdString();
        for (const QString& row : rows())
            ASSERT_TRUE(db->exec(QStringLiteral("INSERT INTO LIT VALUES ") + row)) << db->errorString().toStdString();
    }
    static QStringList rows()
    {
        return {
            "(1, -9223372036854775808, 0, -99999999999999999999999999999999999.999999999999999999999999999999, "
            "-9999999999.99, -1.7976931348623157e308, '')",
            "(2, 9223372036854775807, 18446744073709551615, 12345678901234567890.123456789012345678901234567890, "
            "0.10, 0.1, 'a')",
            "(3, 9007199254740993, 18446744073709551614, 0.1, 0.01, 1e-300, NULL)",
            "(4, 0, 9007199254740993, 0.000000000000000000000000000001, 9999999999.99, 9007199254740992, '0')",
            "(5, -1, 9223372036854775808, 99999999999999999999999999999999999.999999999999999999999999999999, 0, "
            "1.7976931348623157e308, ' ')",
            "(6, NULL, NULL, NULL, NULL, NULL, NULL)",
        };
    }

    // How many rows `column op literal` matches, as the server reads the literal in the
    // statement's text; nullopt when it refuses it.
    std::optional<QString> byServer(const QString& condition)
    {
        const QString v = db->value(QStringLiteral("SELECT COUNT(*) FROM LIT WHERE ") + condition);
        return v == QLatin1String("<error>") ? std::nullopt : std::optional<QString>(v);
    }
    // The same through the filter: its condition with the literal bound; nullopt when the filter
    // or the statement is refused.
    std::optional<QString> byFilter(txdb& d, const QString& condition)
    {
        static const QStringList columns = {"id", "bi", "bu", "de", "dd", "d", "tx"};
        const SqlFilter f = parseSqlFilter(condition, columns);
        if (!f.ok)
            return std::nullopt;
        if (d.kq(QStringLiteral("SELECT COUNT(*) FROM LIT WHERE ") + f.where, f.binds) < 0 || !d.kept()->next())
            return std::nullopt;
        const QString n = d.kept()->value(0).toString();
        d.kept()->finish();
        return n;
    }
};

// Literals at the edges of the stored values, and variants of each: one more or less in the last
// digit, a zero more, a fraction or an exponent added, the sign turned.
QStringList edgeLiterals()
{
    QStringList out = {"0",
                       "-0",
                       "1",
                       "-1",
                       "0.1",
                       "0.10",
                       "0.01",
                       "9007199254740992",
                       "9007199254740993",
                       "9223372036854775807",
                       "9223372036854775808",
                       "-9223372036854775808",
                       "-9223372036854775809",
                       "18446744073709551614",
                       "18446744073709551615",
                       "18446744073709551616",
                       "12345678901234567890.123456789012345678901234567890",
                       "12345678901234567890.12345678901234567890123456789",
                       "12345678901234567890.123456789012345678901234567891",
                       "99999999999999999999999999999999999.999999999999999999999999999999",
                       "0.000000000000000000000000000001",
                       "0.0000000000000000000000000000001",
                       "9999999999.99",
                       "1e-300",
                       "1.7976931348623157e308",
                       "1e308",
                       "2e308",
                       "1e400",
                       "-1e400",
                       "1e-400",
                       "1.5e-3",
                       "9.2233720368547758e18"};
    QStringList variants;
    for (const QString& l : out) {
        if (l.contains(u'e'))
            continue;
        QString up = l;
        const QChar last = up.back();
        up.back() = last == u'9' ? u'8' : QChar(last.unicode() + 1);
        variants << up << l + u'0' << (l.contains(u'.') ? l + u'1' : l + QStringLiteral(".0"))
                 << l + QStringLiteral("e0") << (l.startsWith(u'-') ? l.mid(1) : u'-' + l);
    }
    return out + variants;
}

// Literals made at random: any length of digits, a fraction, an exponent.
QStringList randomLiterals(int count)
{
    QRandomGenerator r(20261214);
    QStringList out;
    const auto digits = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i)
            s += QChar(u'0' + r.bounded(10));
        return s;
    };
    for (int i = 0; i < count; ++i) {
        QString l = r.bounded(4) == 0 ? QStringLiteral("-") : QString();
        l += digits(1 + r.bounded(r.bounded(2) ? 22 : 70));
        if (r.bounded(2))
            l += u'.' + digits(1 + r.bounded(45));
        if (r.bounded(4) == 0)
            l += QStringLiteral("e%1%2").arg(r.bounded(2) ? "-" : "").arg(r.bounded(420));
        out << l;
    }
    return out;
}

TEST_F(FilterLiteralTest, NumbersCompareAsTheServerReadsTheSameLiteral)
{
    std::unique_ptr<txdb> d(newObject<txdb>());
    const QStringList literals = edgeLiterals() + randomLiterals(300);
    int compared = 0;
    for (const QString& literal : literals) {
        for (const char* column : {"bi", "bu", "de", "dd", "d", "tx"}) {
            for (const char* op : {"=", "<", ">="}) {
                const QString condition =
                    QStringLiteral("%1 %2 %3").arg(QLatin1String(column), QLatin1String(op), literal);
                SCOPED_TRACE(condition.toStdString());
                const std::optional<QString> server = byServer(condition);
                const std::optional<QString> filter = byFilter(*d, condition);
                ASSERT_EQ(filter.has_value(), server.has_value())
                    << (server ? "the server counts " + server->toStdString() : "the server refuses it");
                if (server) {
                    EXPECT_EQ(*filter, *server);
                }
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 0);
}

TEST_F(FilterLiteralTest, AnEmptyTextIsTheEmptyTextNotNull)
{
    struct Case {
        const char* name;
        QString filter;
        QString answer;
    };
    const std::vector<Case> cases = {
        // '' and ' ' (the collation pads), not 'a', '0' or the two NULLs.
        {"equal to ''", "tx = ''", "OK 2 records"},        {"not equal to ''", "tx <> ''", "OK 2 records"},
        {"'' on the left", "'' = tx", "OK 2 records"},     {"LIKE ''", "tx LIKE ''", "OK 1 records"},
        {"NOT LIKE ''", "tx NOT LIKE ''", "OK 3 records"}, {"NULL is still IS NULL", "tx IS NULL", "OK 2 records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(db->value(QStringLiteral("SELECT CONCAT('OK ', COUNT(*), ' records') FROM LIT WHERE ") + c.filter),
                  c.answer);
        EXPECT_EQ(client->GetTable(QStringLiteral("LIT"), c.filter), c.answer);
    }
}

} // namespace
