#pragma once
// boundedText(): the one cut for texts from settings and peers.
// Every such text passes it before it reaches a notice, a label or a log record.
#include <QString>

// A few hundred characters: enough for an address, a path or a peer's error message, and
// little enough that laying it out or sending it costs nothing to speak of.
inline constexpr qsizetype kBoundedTextChars = 300;

// `text` as it is when it has at most `maxChars` characters; otherwise its first `maxChars`
// characters (a surrogate pair is never split), "…" and the whole length, so a reader knows
// that and how much was left out.
QString boundedText(const QString& text, qsizetype maxChars = kBoundedTextChars);
