#pragma once
// fitsType: whether a value can be stored in a member of a type without being cut or unreadable.
// Integer widths, colours and calendar date-times.
#include "core/reflection/typeinfo.h"
#include "core/reflection/value.h"

#include <QString>

// The values an integer type holds: 32-bit signed for Integer, 32-bit unsigned for Cardinal and
// colours, 64-bit for Int64; a 32-bit type of another name takes either form.
void integerRange(const TypeInfo* t, qint64* lowest, qint64* highest);
bool integerFits(const TypeInfo* t, qint64 v);
// False, with the reason in `why`, when a member of type `t` cannot hold `v`: an integer out of
// its range, a date-time outside 0001-01-01..9999-12-31 or not finite. Other kinds fit.
bool fitsType(const TypeInfo* t, const TValue& v, QString* why = nullptr);
