#pragma once
// TDateTime: the one date-time module (days since 30 December 1899, local time) and its conversions.
#include "core/reflection/typeinfo.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <optional>

// Date-times as the persistence, the inspector, the log and the file service keep them: days
// since 30 December 1899, local time. The whole part is the day; the fraction is the time of
// day counted forwards from that day's midnight also before the epoch, so -1.25 is
// 29 December 1899 06:00 (and -0.25 the same as 0.25). A valid value lies between
// 1 January 0001 and 31 December 9999; NaN and infinities are invalid.
bool isValidTDateTime(TDateTime t);

// The local date-time of an instant; 0 for an invalid one.
TDateTime toTDateTime(const QDateTime& dt);
// The date-time of a wall-clock date and time, in no zone; 0 for an invalid date or time.
TDateTime toTDateTime(const QDate& date, const QTime& time);
TDateTime nowTDateTime();

// Milliseconds of wall time since 30 December 1899 00:00, rounded to the millisecond: what
// comparisons use, so that a value that crossed the wire as a number with 15 digits still
// compares equal to the one it was made from. nullopt for an invalid value.
std::optional<qint64> tDateTimeMs(TDateTime t);
// The wall-clock date and time a value names, rounded to the millisecond; false, leaving both
// untouched, for an invalid value.
bool splitTDateTime(TDateTime t, QDate* date, QTime* time);
// The value as a QDateTime in the local zone; invalid for an invalid value.
QDateTime fromTDateTime(TDateTime t);
