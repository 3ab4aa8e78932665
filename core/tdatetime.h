#pragma once
// TDateTime: the one date-time module (days since 30 December 1899, a wall time in no zone) and its conversions.
#include "core/reflection/typeinfo.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <optional>

// Date-times as the persistence, the inspector, the log and the file service keep them: days
// since 30 December 1899, a wall-clock reading in no zone. The whole part is the day; the
// fraction is the time of day counted forwards from that day's midnight also before the epoch,
// so -1.25 is 29 December 1899 06:00 (and -0.25 the same as 0.25). A valid value lies between
// 1 January 0001 and 31 December 9999; NaN and infinities are invalid. Every valid value is a
// wall time, also one that a zone with daylight saving skips or shows twice, and nothing here
// but nowTDateTime(), localTDateTime() and fromTDateTime() asks the system for its zone.
bool isValidTDateTime(TDateTime t);

// The wall time a QDateTime shows, its own date and time as they stand, whatever its zone: a
// local QDateTime (the clock's now, a file's time) gives the local wall time, and one the local
// clock skips (invalid, yet naming a date and a time) still gives the time it names. 0 when the
// date or the time is missing.
TDateTime toTDateTime(const QDateTime& dt);
// The date-time of a wall-clock date and time, in no zone; 0 for an invalid date or time.
TDateTime toTDateTime(const QDate& date, const QTime& time);
// The local wall clock now.
TDateTime nowTDateTime();
// What the local wall clock showed at an instant (milliseconds since 1970-01-01 UTC).
TDateTime localTDateTime(qint64 msSinceEpoch);

// Milliseconds of wall time since 30 December 1899 00:00, rounded to the millisecond: what
// comparisons use, so that a value that crossed the wire as a number with 15 digits still
// compares equal to the one it was made from. nullopt for an invalid value.
std::optional<qint64> tDateTimeMs(TDateTime t);
// The wall-clock date and time a value names, rounded to the millisecond; false, leaving both
// untouched, for an invalid value.
bool splitTDateTime(TDateTime t, QDate* date, QTime* time);
// The wall time as a QDateTime that no zone shifts (UTC), for showing and editing it: valid for
// every valid value, and toTDateTime() of it gives the value back. Invalid for an invalid value.
QDateTime wallDateTime(TDateTime t);
// The instant at which the local clock shows the wall time (a file's time to set); invalid for
// an invalid value. A wall time the local clock skips is shifted by the gap, as the platform's
// local conversion does: 02:30 on the night Berlin's clocks go from 02:00 to 03:00 is 03:30.
QDateTime fromTDateTime(TDateTime t);
