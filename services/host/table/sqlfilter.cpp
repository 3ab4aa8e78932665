/*
 * Turns a caller's filter text into a WHERE condition plus its bound values in two steps. tokenize
 * cuts the text into tokens, each with its position for messages. Parser then walks them by
 * recursive descent (or, and, not, primary, comparison), appending to its where text and binds
 * list as it goes. Any refusal throws Refused from inside either step, and parseSqlFilter turns it
 * into the error with ok false. Columns are matched against the caller's list and written in the
 * list's spelling through txdb::quoteName; each literal becomes a "?" with its value in binds.
 */
#include "services/host/table/sqlfilter.h"

#include "services/host/table/sqldecimal.h"
#include "services/host/table/txdb.h"

#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

enum class Tok { Name, QuotedName, Text, Number, Op, LParen, RParen, End };

struct Token {
    Tok kind;
    QString text;
    // Index of the token's first character in the filter text; for End it is the text's length, so
    // running out of text is reported there.
    int pos;
};

// What refuse throws; parseSqlFilter catches only this type and keeps its "why at pos" message as
// the error.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse(const QString& why, int pos)
{
    throw Refused(QStringLiteral("%1 at %2").arg(why).arg(pos).toStdString());
}

bool nameStart(QChar c)
{
    return c.isLetter() || c == u'_';
}
bool namePart(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// A name in backquotes or a text in quotes from s[i] (the opening one), a doubled closing one
// standing for itself; i ends past the closing one.
QString readQuoted(const QString& s, int& i, QChar quote, const char* unterminated)
{
    // The opening quote's position is kept so an unterminated one is reported there. For 'it''s'
    // the loop yields it's, reading the doubled quote as one, and leaves i past the last quote.
    const int start = i++;
    const int n = int(s.size());
    // Never a null text: '' is the empty text, which a null one would bind as NULL.
    QString out = QString::fromLatin1("", 0);
    for (;;) {
        if (i >= n)
            refuse(QString::fromLatin1(unterminated), start);
        if (s[i] == quote) {
            if (i + 1 < n && s[i + 1] == quote) {
                out += quote;
                i += 2;
                continue;
            }
            ++i;
            return out;
        }
        // The server would read a backslash in a text as an escape; here it means what it says.
        out += s[i++];
    }
}

// A number from s[i]: [-] digits [. digits] [e [+|-] digits], not followed by a name's letter.
void skipNumber(const QString& s, int& i)
{
    // Only advances i; tokenize cuts the text out. "-3.5e+2" is taken whole, while "1." is refused
    // because a point needs digits after it.
    const int start = i;
    const int n = int(s.size());
    const auto digits = [&] {
        if (i >= n || !s[i].isDigit())
            refuse(QStringLiteral("bad number"), start);
        while (i < n && s[i].isDigit())
            ++i;
    };
    if (s[i] == u'-')
        ++i;
    digits();
    if (i < n && s[i] == u'.') {
        ++i;
        digits();
    }
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        if (i < n && (s[i] == u'+' || s[i] == u'-'))
            ++i;
        digits();
    }
    // A letter, digit or underscore right after the number would run into a name, so "12abc" and
    // "1e5x" are refused rather than split into two tokens.
    if (i < n && namePart(s[i]))
        refuse(QStringLiteral("bad number"), start);
}

// A number literal as the server reads one: a whole number as a signed or unsigned 64-bit value
// where it fits; one with an exponent as a double, refused where the server finds it out of range
// (one that is too small is 0, as there); any other (a fraction, or beyond 64 bits) as its exact
// digits, which the server reads as a DECIMAL.
QVariant filterNumber(const QString& t, int pos)
{
    // Traces: "42" becomes a qlonglong. "18446744073709551615" fails the signed parse but fits
    // unsigned, so it becomes a qulonglong. "1.5" fails both and goes out as SqlDecimal "1.5".
    if (!t.contains(u'e') && !t.contains(u'E')) {
        bool ok = false;
        const qlonglong i = t.toLongLong(&ok);
        if (ok)
            return i;
        // A negative text skips the unsigned try and leaves ok false from the signed one.
        // "-9223372036854775809" therefore falls through to SqlDecimal.
        const qulonglong u = t.startsWith(u'-') ? 0 : t.toULongLong(&ok);
        if (ok)
            return u;
        return QVariant::fromValue(SqlDecimal {t.toLatin1()});
    }
    // In the C locale whatever the process's is: the text has "." for its point.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const QByteArray text = t.toLatin1();
    char* end = nullptr;
    const double d = strtod_l(text.constData(), &end, c);
    // The whole text must be consumed. "1e400" overflows to infinity and is refused; "1e-400" is
    // not infinite, so it is returned as the small value strtod gives.
    if (end != text.constData() + text.size() || std::isinf(d))
        refuse(QStringLiteral("number out of range"), pos);
    return d;
}

// A comparison from s[i] ("=", "<", "<=", "<>", ">", ">=", "!=" as "<>").
QString readOperator(const QString& s, int& i)
{
    const int start = i;
    const QChar c = s[i++];
    QString op(c);
    // "<=", "<>", ">=" and "!=" take a second character; "=" never does. "==" thus yields two "="
    // tokens, and the parser refuses the second where it wants an operand.
    if (c != u'=' && i < int(s.size()) && (s[i] == u'=' || (c == u'<' && s[i] == u'>')))
        op += s[i++];
    if (op == QLatin1String("!"))
        refuse(QStringLiteral("unexpected !"), start);
    return op == QLatin1String("!=") ? QStringLiteral("<>") : op;
}

std::vector<Token> tokenize(const QString& s)
{
    std::vector<Token> out;
    int i = 0;
    const int n = int(s.size());
    while (i < n) {
        const QChar c = s[i];
        // Only these four count as space; any other character that starts no token is refused
        // below.
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            ++i;
            continue;
        }
        const int start = i;
        // QChar::isLetter accepts letters of any script, so non-ASCII names become Name tokens
        // too.
        if (nameStart(c)) {
            while (i < n && namePart(s[i]))
                ++i;
            out.push_back({Tok::Name, s.mid(start, i - start), start});
        } else if (c == u'`') {
            out.push_back({Tok::QuotedName, readQuoted(s, i, u'`', "unterminated name"), start});
        } else if (c == u'\'') {
            out.push_back({Tok::Text, readQuoted(s, i, u'\'', "unterminated text"), start});
        } else if (c.isDigit() || (c == u'-' && i + 1 < n && s[i + 1].isDigit())) {
            skipNumber(s, i);
            out.push_back({Tok::Number, s.mid(start, i - start), start});
        } else if (c == u'(' || c == u')') {
            ++i;
            out.push_back({c == u'(' ? Tok::LParen : Tok::RParen, QString(c), start});
        } else if (c == u'=' || c == u'<' || c == u'>' || c == u'!') {
            out.push_back({Tok::Op, readOperator(s, i), start});
        } else {
            refuse(QStringLiteral("unexpected character"), start);
        }
    }
    // The End token gives peek a token to look at when the text runs out. Only operand can take
    // it, and it then refuses, so reads stay inside the vector.
    out.push_back({Tok::End, QString(), n});
    return out;
}

class Parser {
public:
    // m_columns is held by reference, so the list must outlive the parser; parseSqlFilter keeps
    // both within one scope.
    Parser(std::vector<Token> tokens, const QStringList& columns) : m_t(std::move(tokens)), m_columns(columns) {}

    void run()
    {
        orExpr(0);
        // Leftover tokens are refused, e.g. "a = 1 b" at b.
        if (peek().kind != Tok::End)
            refuse(QStringLiteral("unexpected ") + peek().text, peek().pos);
    }
    // SQL built in token order; binds holds the values of its "?" in that same order.
    QString where;
    QVariantList binds;

private:
    const Token& peek() const { return m_t[m_i]; }
    Token take() { return m_t[m_i++]; }
    bool keyword(const char* word) const
    {
        // Only bare names match, so a backquoted `OR` is never a keyword.
        return peek().kind == Tok::Name && peek().text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    std::optional<QString> column(const Token& t) const
    {
        if (t.kind != Tok::Name && t.kind != Tok::QuotedName)
            return std::nullopt;
        // The match ignores case but returns the list's spelling, so "price" writes the column
        // "Price". If two entries differ only in case, the first one wins.
        for (const QString& c : m_columns)
            if (c.compare(t.text, Qt::CaseInsensitive) == 0)
                return c;
        return std::nullopt;
    }
    // A column named like one of these words counts as a column only in backquotes. Bare, the word
    // keeps its keyword meaning, so "a = NULL" is refused as an unknown column and NULL is tested
    // through IS [NOT] NULL.
    static bool reserved(const Token& t)
    {
        if (t.kind != Tok::Name)
            return false;
        for (const char* w : {"AND", "OR", "NOT", "LIKE", "IS", "NULL", "TRUE", "FALSE"})
            if (t.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }

    // NOT binds tighter than AND, and AND tighter than OR, as in SQL. The output keeps the input
    // order, so "a=1 OR b=2 AND c=3" is written without added parentheses and the server groups it
    // the same way.
    void orExpr(int depth)
    {
        andExpr(depth);
        while (keyword("OR")) {
            take();
            where += QStringLiteral(" OR ");
            andExpr(depth);
        }
    }
    void andExpr(int depth)
    {
        notExpr(depth);
        while (keyword("AND")) {
            take();
            where += QStringLiteral(" AND ");
            notExpr(depth);
        }
    }
    void notExpr(int depth)
    {
        if (keyword("NOT")) {
            take();
            where += QStringLiteral("NOT ");
            // Each NOT adds one depth, which bounds the recursion of a long NOT chain.
            if (depth > 64)
                refuse(QStringLiteral("too deep"), peek().pos);
            notExpr(depth + 1);
            return;
        }
        primary(depth);
    }
    void primary(int depth)
    {
        if (peek().kind == Tok::LParen) {
            // Each parenthesis adds one depth, so the one opened at depth 32 is refused: at most
            // 32 nested levels.
            if (depth >= 32)
                refuse(QStringLiteral("too deep"), peek().pos);
            take();
            where += u'(';
            orExpr(depth + 1);
            if (peek().kind != Tok::RParen)
                refuse(QStringLiteral("missing )"), peek().pos);
            take();
            where += u')';
            return;
        }
        comparison();
    }
    // An operand: true when it was a column.
    bool operand()
    {
        const Token t = take();
        if (const auto c = column(t); c && !reserved(t)) {
            where += txdb::quoteName(*c);
            return true;
        }
        if (t.kind == Tok::QuotedName) {
            if (const auto c = column(t)) {
                where += txdb::quoteName(*c);
                return true;
            }
        }
        switch (t.kind) {
        case Tok::Text:
            where += u'?';
            binds << t.text;
            return false;
        case Tok::Number:
            where += u'?';
            binds << filterNumber(t.text, t.pos);
            return false;
        case Tok::Name:
            // TRUE and FALSE reach here because reserved kept them out of the column branch; they
            // are bound as the integers 1 and 0.
            if (t.text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 ||
                t.text.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) {
                where += u'?';
                binds << (t.text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 ? 1 : 0);
                return false;
            }
            refuse(QStringLiteral("unknown column ") + t.text, t.pos);
        case Tok::QuotedName:
            refuse(QStringLiteral("unknown column ") + t.text, t.pos);
        default:
            refuse(QStringLiteral("expected a column or a literal"), t.pos);
        }
    }
    void comparison()
    {
        const Token first = peek();
        // "name NOT LIKE 'a%'" writes the quoted column, then " NOT LIKE ?", and binds "a%". "5 IS
        // NULL" is refused because IS and LIKE need a column on the left.
        const bool leftColumn = operand();
        if (keyword("IS")) {
            if (!leftColumn)
                refuse(QStringLiteral("IS needs a column"), first.pos);
            take();
            where += QStringLiteral(" IS ");
            if (keyword("NOT")) {
                take();
                where += QStringLiteral("NOT ");
            }
            if (!keyword("NULL"))
                refuse(QStringLiteral("expected NULL"), peek().pos);
            take();
            where += QStringLiteral("NULL");
            return;
        }
        bool negated = false;
        // NOT is accepted here only before LIKE; "a NOT = 1" is refused with "expected LIKE".
        if (keyword("NOT")) {
            take();
            negated = true;
            if (!keyword("LIKE"))
                refuse(QStringLiteral("expected LIKE"), peek().pos);
        }
        if (keyword("LIKE")) {
            if (!leftColumn)
                refuse(QStringLiteral("LIKE needs a column"), first.pos);
            take();
            where += negated ? QStringLiteral(" NOT LIKE ") : QStringLiteral(" LIKE ");
            // The pattern must be a text literal; a column or a number there is refused.
            if (peek().kind != Tok::Text)
                refuse(QStringLiteral("LIKE needs a text"), peek().pos);
            where += u'?';
            binds << take().text;
            return;
        }
        // The operator text is already normalized, so "!=" arrives as "<>".
        if (peek().kind != Tok::Op)
            refuse(QStringLiteral("expected a comparison"), peek().pos);
        where += u' ' + take().text + u' ';
        const Token second = peek();
        const bool rightColumn = operand();
        // "1 = 1" or "'a' = 'b'" is refused, reported at the second operand.
        if (!leftColumn && !rightColumn)
            refuse(QStringLiteral("a comparison needs a column"), second.pos);
    }

    std::vector<Token> m_t;
    size_t m_i = 0;
    const QStringList& m_columns;
};

} // namespace

SqlFilter parseSqlFilter(const QString& text, const QStringList& columns)
{
    SqlFilter f;
    // Checked before tokenizing; QString's size counts UTF-16 units.
    if (text.size() > 4096) {
        f.error = QStringLiteral("filter too long");
        return f;
    }
    try {
        Parser p(tokenize(text), columns);
        p.run();
        // where and binds are copied only after run returns, so a refused filter leaves both
        // empty.
        f.where = p.where;
        f.binds = p.binds;
        f.ok = true;
    } catch (const Refused& e) {
        f.error = QString::fromStdString(e.what());
    }
    return f;
}
