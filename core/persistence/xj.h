#pragma once
// xj: the two calls through which the program turns objects into JSON text and back.
// Every call runs its own operation (tXJOps) with its own settings, so calls from several threads
// do not meet. The flag, when true, leaves out the class-type member ("$type"); the program always
// passes true.
#include <QString>

class TObject;

// The object's published properties as compact JSON; empty without an object. Raises what the
// engine raises (writer misuse, reflection errors).
QString xj(TObject* obj, bool noClassType);

// Fills the existing object from the text. False when the text is empty, the object missing,
// or loading failed (logged as " tXJOps.LoadObject"); never raises. Members read before a
// syntax error keep their new values; a member of the wrong type is skipped.
bool xjtoObject(const QString& text, TObject* obj, bool noClassType);

// The object's JSON for a log record: secret properties (PIN, tokens) appear only in the
// engine's redacted form ("***", set or not). The operation writes no log lines and no check
// log, since it runs inside the logger; only the engine's own XWriter logger, off after
// start-up, notes its prefix list. Empty when the object cannot be written; never raises.
QString xjLog(const TObject* obj);

// Start-up's module initialisation of the facade: the engine's six loggers are switched on
// and at once off again, the log switch ends off, excluding components stays on.
void initJsonFacade();
