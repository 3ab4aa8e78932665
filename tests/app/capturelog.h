#pragma once
// CaptureLog: a recording log provider that renders each record as one line of text.
#include "tests/support/printto.h"
#include "tests/support/recordinglog.h"

#include <QStringList>

// A log provider that keeps every record as one line of text, so a test can see what was
// logged: "Send(v)" as the value's text, "Send(name, v)" as "name = v", errors and warnings
// with an "error: " or "warn: " prefix. Installed for its lifetime.
class CaptureLog final : public RecordingLog {
public:
    CaptureLog() { setLogProvider(this); }
    ~CaptureLog() override { setLogProvider(nullptr); }

    QStringList lines() const
    {
        QStringList r;
        for (const LogCall& c : calls()) {
            const char* prefix = c.level == xError ? "error: " : c.level == xWarn ? "warn: " : "";
            const QString text = c.strings ? c.value.toStringList().join(u',') : c.value.toString();
            r << QString::fromLatin1(prefix) + (c.named ? c.name + QStringLiteral(" = ") + text : text);
        }
        return r;
    }
    bool has(const QString& line) const { return lines().contains(line); }
    int countStartingWith(const QString& prefix) const
    {
        int n = 0;
        for (const QString& l : lines())
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
};
