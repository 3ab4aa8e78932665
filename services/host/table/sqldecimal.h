#pragma once
// SqlDecimal: an exact decimal number as its text, bound to a statement as a DECIMAL value.
// A value a double cannot hold (a DECIMAL(65,30), a whole number beyond 64 bits) travels as its
// digits, and the server reads them as it reads a DECIMAL literal: no rounding on our side.
#include <QByteArray>
#include <QMetaType>

struct SqlDecimal {
    QByteArray text; // [-] digits [. digits], ASCII
    friend bool operator==(const SqlDecimal& a, const SqlDecimal& b) { return a.text == b.text; }
};
Q_DECLARE_METATYPE(SqlDecimal)
