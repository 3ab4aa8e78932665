#pragma once
// JSON stripping: removing the whitespace outside string literals from JSON text.
// "("(?:[^"\\]|\\.)*")|\s+" replaced by "$1", scanning left to right.
#include <QString>

// The pattern runs with possessive repetitions, which give the same matches here (the two
// alternatives inside a literal never overlap) without backtracking into a long literal.
// False, with the reason in `error`, only when the regular-expression library fails.
bool stripJsonWhitespace(const QString& text, QString* result, QString* error = nullptr);
