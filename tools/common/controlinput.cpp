/*
 * Keeps what reads bring in and hands out whole trimmed lines, holding a partial line until its
 * newline arrives.
 */
#include "tools/common/controlinput.h"

#include <unistd.h>

bool ControlInput::readFrom(int fd)
{
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0)
        return false;
    m_pending.append(chunk, n);
    return true;
}

std::optional<QByteArray> ControlInput::takeLine()
{
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end).trimmed();
        // The newline goes too, so a blank line is dropped and the loop goes on.
        m_pending.remove(0, end + 1);
        if (!line.isEmpty())
            return line;
    }
    return std::nullopt;
}
