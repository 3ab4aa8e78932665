#include "tools/common/controlchannel.h"

#include <QCoreApplication>

#include <unistd.h>

ControlChannel::ControlChannel(bool quitOnEof, Handler handler)
    : m_quitOnEof(quitOnEof), m_handler(std::move(handler)), m_notifier(STDIN_FILENO, QSocketNotifier::Read)
{
    QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] { onReadable(); });
}

void ControlChannel::onReadable()
{
    if (!m_input.readFrom(STDIN_FILENO)) {
        // A closed or broken stdin stays readable: without this the loop would spin on it.
        m_notifier.setEnabled(false);
        if (m_quitOnEof)
            QCoreApplication::exit(0);
        return;
    }
    while (const auto line = m_input.takeLine())
        if (!m_handler(*line))
            return;
}
