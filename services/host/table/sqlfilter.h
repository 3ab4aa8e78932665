#pragma once
// SqlFilter: the row filter a caller may give the table service, a small grammar turned into WHERE.
// A small grammar of column names, comparisons, AND / OR / NOT, parentheses and literals, turned
// into a WHERE text whose columns are the table's own (quoted) and whose literals are bound values.
// Anything else is refused.
//
//   filter     := or
//   or         := and { OR and }
//   and        := not { AND not }
//   not        := NOT not | primary
//   primary    := "(" or ")" | comparison
//   comparison := operand ("=" | "<>" | "!=" | "<" | "<=" | ">" | ">=") operand
//               | column [NOT] LIKE text
//               | column IS [NOT] NULL
//   operand    := column | text | number | TRUE | FALSE
//   column     := a name of the table's columns (any case), bare or in backquotes
//   text       := '...' with '' for a quote inside
//   number     := [-] digits [ "." digits ] [ ("e" | "E") [+|-] digits ]
// Keywords in any case. A text is bound as a text ('' the empty one, never NULL); a number as the
// server reads the same literal: a whole number as a signed or unsigned 64-bit value where it fits,
// one with an exponent as a double (refused when the server would find it out of range), any
// other as its exact digits (SqlDecimal). A comparison needs at least one column. No functions, no statements,
// no comments, no semicolons.
#include <QString>
#include <QStringList>
#include <QVariantList>

struct SqlFilter {
    bool ok = false;
    QString where; // the condition with "?" for every literal
    QVariantList binds; // in the order of the "?"
    QString error; // why it was refused, for the log
};

// `columns` are the table's real columns. Texts longer than 4096 characters or nested deeper
// than 32 parentheses are refused.
SqlFilter parseSqlFilter(const QString& text, const QStringList& columns);
