#pragma once
// ControlInput: cuts a control stream into lines.
#include <QByteArray>

#include <optional>

// Cuts what arrives on a control stream (a peer's stdin) into lines. Reads come in pieces of
// any size, so a line is handed out only once its newline is there.
class ControlInput {
public:
    // Reads what `fd` has now; false at its end or when it broke.
    bool readFrom(int fd);
    // The next whole line, trimmed, blank lines skipped; nullopt while none is complete.
    std::optional<QByteArray> takeLine();

private:
    QByteArray m_pending;
};
