#include "core/json/xjsonstreamwriter.h"

#include "core/logger.h"

XJSONStreamWriter::XJSONStreamWriter(QIODevice* target) : m_device(target)
{}

XJSONStreamWriter::XJSONStreamWriter(QByteArray* target) : m_array(target)
{}

XJSONStreamWriter::~XJSONStreamWriter()
{
    if (m_len == 0)
        return;
    // A destructor cannot raise: a refused write is at least logged. Callers that must know
    // flush explicitly first.
    if (!Flush())
        vyrnFor(QStringLiteral("XJSONWriter"))
            .error(QStringLiteral("Flush"), QStringLiteral("The JSON text could not be written to its stream"));
}

void XJSONStreamWriter::grow(qsizetype n)
{
    const qsizetype size = qMax(m_buffer.size() * 2, m_len + n + 4096);
    m_buffer.reserve(size); // exactly: resize alone would round a large room up
    m_buffer.resize(size);
    m_data = m_buffer.data();
}

bool XJSONStreamWriter::Flush()
{
    QByteArray data;
    buffer();
    data.swap(m_buffer);
    m_data = nullptr;
    m_len = 0;
    if (m_array) {
        if (m_array->isEmpty())
            m_array->swap(data);
        else
            m_array->append(data);
        return true;
    }
    if (!m_device)
        return false;
    constexpr qsizetype block = 1 << 20;
    for (qsizetype pos = 0; pos < data.size(); pos += block) {
        const qsizetype n = std::min(block, data.size() - pos);
        if (m_device->write(data.constData() + pos, n) != n)
            return false;
    }
    return true;
}
