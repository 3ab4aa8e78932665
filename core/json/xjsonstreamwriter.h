#pragma once
// XJSONStreamWriter: the JSON writer's buffered character sink.
#include <QByteArray>
#include <QIODevice>
#include <QLatin1StringView>

#include <cstring>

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

    void Write(char c)
    {
        if (m_len == m_buffer.size())
            grow(1);
        m_data[m_len++] = c;
    }
    void Write(const char* s, qsizetype n)
    {
        if (n > 0)
            std::memcpy(room(n), s, size_t(n));
        m_len += n;
    }
    void Write(QLatin1StringView s) { Write(s.data(), s.size()); }
    void Write(const QByteArray& s) { Write(s.constData(), s.size()); }

    // Room for n more bytes at the end of what was written; commit(end) then takes the bytes
    // up to `end` as written.
    char* room(qsizetype n)
    {
        if (m_len + n > m_buffer.size())
            grow(n);
        return m_data + m_len;
    }
    void commit(const char* end) { m_len = end - m_data; }

    // What has been written and not flushed yet.
    const QByteArray& buffer() const
    {
        m_buffer.resize(m_len); // within the room: nothing moves
        m_data = m_buffer.data();
        return m_buffer;
    }
    // Drops what has not been flushed yet.
    void clear() { m_len = 0; }

    // Hands the buffer to the target (a device in blocks of 1 MiB). False when the device took
    // fewer bytes than it was given; the buffer is emptied either way.
    bool Flush();

private:
    // Doubles the room (at least n more bytes), so a document costs a few reallocations.
    void grow(qsizetype n);

    QIODevice* m_device = nullptr;
    QByteArray* m_array = nullptr;
    // The room; the first m_len bytes are written.
    mutable QByteArray m_buffer;
    mutable char* m_data = nullptr;
    qsizetype m_len = 0;
};
