#pragma once
// XJSONStreamWriter: the JSON writer's buffered character sink.
#include <QByteArray>
#include <QIODevice>
#include <QLatin1StringView>

// The JSON writer's character sink: text collects in memory and reaches the target only when
// the sink is flushed or destroyed, so a target sees one write of the whole document.
class XJSONStreamWriter {
public:
    // Appends to a device at its current position (not owned).
    explicit XJSONStreamWriter(QIODevice* target);
    // Appends to a byte array (not owned).
    explicit XJSONStreamWriter(QByteArray* target);
    ~XJSONStreamWriter();

    XJSONStreamWriter(const XJSONStreamWriter&) = delete;
    XJSONStreamWriter& operator=(const XJSONStreamWriter&) = delete;

    void Write(char c) { m_buffer.append(c); }
    void Write(const char* s, qsizetype n) { m_buffer.append(s, n); }
    void Write(QLatin1StringView s) { m_buffer.append(s.data(), s.size()); }
    void Write(const QByteArray& s) { m_buffer.append(s); }

    // What has been written and not flushed yet.
    const QByteArray& buffer() const { return m_buffer; }
    QByteArray& buffer() { return m_buffer; }

    // Hands the buffer to the target (a device in blocks of 1 MiB). False when the device took
    // fewer bytes than it was given; the buffer is emptied either way.
    bool Flush();

private:
    QIODevice* m_device = nullptr;
    QByteArray* m_array = nullptr;
    QByteArray m_buffer;
};
