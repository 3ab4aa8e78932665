#include "core/json/xjsonstreamreader.h"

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
        if (!source->isSequential())
            source->seek(0);
        QByteArray bytes = source->readAll();
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        m_text = QString::fromUtf8(bytes);
    }
    attach();
}

void XJSONStreamReader::attach()
{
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
