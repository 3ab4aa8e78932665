#pragma once
// ControlChannel: a test peer's control lines on stdin, inside the Qt event loop.
#include "tools/common/controlinput.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <functional>

// A peer's control lines on stdin, inside the Qt event loop. Each line goes to the handler,
// which answers on stdout itself and returns false when what is still buffered must be
// dropped (the peer is ending). At the end of stdin the channel stops listening and the peer
// keeps serving, so it can run in the background; with quitOnEof the peer ends instead.
class ControlChannel {
public:
    using Handler = std::function<bool(const QByteArray& line)>;

    ControlChannel(bool quitOnEof, Handler handler);

private:
    void onReadable();

    bool m_quitOnEof;
    Handler m_handler;
    ControlInput m_input;
    QSocketNotifier m_notifier;
};
