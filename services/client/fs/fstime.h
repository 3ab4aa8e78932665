#pragma once
// FS times: file times of the file service.
// Both ends describe a time as a local date-time (the one date-time module, core/tdatetime.h, with
// 0 meaning "no time") and as a text. Times are compared at whole milliseconds, so a value that
// crossed the wire as a number with 15 digits still compares equal to the one it was made from.
#include "core/reflection/typeinfo.h"

#include <QDateTime>
#include <QString>

namespace fstime {
// The local date-time of an instant (0 for an invalid one).
TDateTime fromQDateTime(const QDateTime& t);
// The local date-time as a QDateTime in the local zone; invalid for 0.
QDateTime toQDateTime(TDateTime t);
// Milliseconds of local wall time since 1899-12-30, rounded: what comparisons use. An invalid
// value (not a number, outside years 1 to 9999) counts as 0, no time.
qint64 wallMs(TDateTime t);
TDateTime now();

// The text form of a time: "yyyy-MM-dd hh:mm:ss.zzz". A fixed form rather than the user's
// regional one, so a text written on one machine parses on another whatever its settings.
QString toText(TDateTime t);
// Raises std::runtime_error for a text that does not parse.
TDateTime fromText(const QString& s);

// A file's last-write time (0 when it does not exist), and setting it. Setting leaves the
// access and creation times as they are; false with the reason when it failed: no time (0), or
// a time the file system cannot hold (the file then keeps the time it had). A wall time the local
// clock skips is set shifted by the gap, as the platform's local conversion shifts it.
TDateTime fileWriteTime(const QString& path);
bool setFileWriteTime(const QString& path, TDateTime t, QString* error = nullptr);
} // namespace fstime
