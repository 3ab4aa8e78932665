#pragma once
// Plexo reads: the lock, read bounds and JSON check that the Plexo managers share.
// The lock around their lists, the bounds of a table read that meets a table service still
// starting, and the JSON check a table text passes before a list takes it.
#include <QString>

#include <mutex>

class txDBService;

// Guards the managers' lists and their records, which a refresh updates in place. Reading them
// on the UI thread and the refresh thread's synchronisation take it; no request to a service is
// made while it is held. A standard mutex, so that ThreadSanitizer sees it.
std::recursive_mutex& plexoLock();

// A freshly started table service answers an empty text while its reader starts: an empty
// answer is asked again every retryMs until waitMs have passed (settings).
struct PlexoReadLimits {
    int retryMs = 250;
    int waitMs = 3000;
};
PlexoReadLimits plexoReadLimits();
void setPlexoReadLimits(const PlexoReadLimits& limits);

enum class PlexoRead { Text, Empty, Failed };

// Reads a hot table, asking again while the answer is empty (within plexoReadLimits()). A
// failed call is not repeated: it has cost its time-out already. Failures are logged under
// `logName`.
PlexoRead readPlexoTable(txDBService& service, const QString& table, QString* text, const QString& logName);

// False, and logged under `logName`, when the step that reads the tables (on the UI thread, the
// window's start-up) has no time left: taking the rows is part of that step too, so they are left
// as if they had not arrived.
bool plexoTimeLeftToTake(txDBService& service, const QString& logName);

// True when `text` is a JSON array whose elements are objects with a non-empty "AOG" (what a
// list synchronisation takes whole); otherwise false with the reason.
bool plexoRowsUsable(const QString& text, int* rows, QString* why);
