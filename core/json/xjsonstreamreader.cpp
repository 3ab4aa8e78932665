/*
 * Holds the whole input as one UTF-16 string, with a pointer, size and cursor into it. Device
 * input is read in full from its start (a binary QBuffer's bytes taken directly), its UTF-8
 * byte-order mark dropped, then decoded.
 */
#include "core/json/xjsonstreamreader.h"

#include <QBuffer>
#include <QIODevice>

XJSONStreamReader::EEndOfInputReached::EEndOfInputReached() : EXJSONError("End of JSON input reached.")
{}

XJSONStreamReader::XJSONStreamReader(const QString& text) : m_text(text)
{
    attach();
}

XJSONStreamReader::XJSONStreamReader(QIODevice* source)
{
    if (source) {
        QByteArray bytes;
        auto* buffer = qobject_cast<QBuffer*>(source);
        if (buffer && buffer->isReadable() && !buffer->isTextModeEnabled()) {
            // The bytes are in memory already: decode them where they stand, and leave the
            // device where reading it all would.
            bytes = buffer->data();
            buffer->seek(bytes.size());
        } else {
            // A sequential device cannot seek back, so it is read from where it stands.
            if (!source->isSequential())
                source->seek(0);
            bytes = source->readAll();
        }
        QByteArrayView utf8(bytes);
        if (utf8.startsWith("\xEF\xBB\xBF"))
            utf8 = utf8.sliced(3);
        m_text = QString::fromUtf8(utf8);
    }
    attach();
}

void XJSONStreamReader::attach()
{
    // Runs once m_text is final, because the pointer goes into its storage.
    m_data = reinterpret_cast<const char16_t*>(m_text.constData());
    m_size = m_text.size();
    m_pos = 0;
}

QChar XJSONStreamReader::ReadChar()
{
    if (m_pos >= m_size)
        return QChar();
    return QChar(m_data[m_pos++]);
}

QChar XJSONStreamReader::NextChar()
{
    if (m_pos >= m_size)
        throw EEndOfInputReached();
    return QChar(m_data[m_pos++]);
}
