#pragma once
// XJSONStreamReader: the JSON reader's character source.
#include "core/json/xjsonscope.h"

#include <QString>

class QIODevice;

// Character source of XJSONReader: the whole input held as UTF-16 text, read one character
// at a time. Text arrives as text (no 8-bit code page in between), so every character the
// caller had reaches the reader unchanged.
class XJSONStreamReader {
public:
    class EEndOfInputReached : public EXJSONError {
    public:
        EEndOfInputReached();
    };

    explicit XJSONStreamReader(const QString& text);
    // The device's whole content from its start, decoded as UTF-8 (a byte-order mark is dropped).
    explicit XJSONStreamReader(QIODevice* source);

    QChar ReadChar(); // 0 at the end
    QChar PeekChar() const { return m_pos < m_size ? QChar(m_data[m_pos]) : QChar(); }
    QChar NextChar(); // raises EEndOfInputReached at the end
    void Backup()
    {
        if (m_pos > 0)
            --m_pos;
    }
    void MoveNext(qsizetype n = 1) { m_pos = qMin(m_pos + n, m_size); }
    bool Eof() const { return m_pos >= m_size; }

    // Direct access for the reader's scanning loops.
    const char16_t* data() const { return m_data; }
    qsizetype size() const { return m_size; }
    qsizetype position() const { return m_pos; }
    void setPosition(qsizetype p) { m_pos = qBound(qsizetype(0), p, m_size); }

private:
    void attach();

    QString m_text;
    const char16_t* m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_pos = 0;
};
