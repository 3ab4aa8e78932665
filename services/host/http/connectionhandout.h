#pragma once
// ThreadSeat and handOut(): how the host's listener hands each accepted connection to one of its threads.
// A connection goes to a thread without connections when there is one, so that it is alone on its
// thread where it can be, otherwise in turn to one whose thread no call holds. A connection alone
// on its thread may have its calls run there, holding the thread meanwhile.
#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

// One thread's place in the hand-out: the connections it serves, and whether a call holds it.
class ThreadSeat {
public:
    // Takes a connection for this thread unless a call holds it (from the listener's thread).
    bool take();
    // Takes a connection whatever holds the thread: the listener's own, when every other is held.
    void keep() { m_connections.fetch_add(1); }
    // A connection of this thread has gone.
    void left() { m_connections.fetch_sub(1); }
    int connections() const { return m_connections.load(); }
    // On this seat's thread, before a call that may wait runs there rather than on a thread of
    // its own: true when the calling connection is this thread's only one, and then no
    // connection is handed to it until release().
    bool hold();
    void release() { m_held.store(false); }

private:
    std::atomic<int> m_connections {0};
    std::atomic<bool> m_held {false};
};

// Which of `seats`, tried from `turn` on, takes the next connection (it has then taken it):
// first one without connections, then any whose thread no call holds; none when all are held.
std::optional<std::size_t> handOut(const std::vector<ThreadSeat*>& seats, std::size_t turn);

// An accepted connection on its way to another thread: closed when it never arrives (its server
// went first).
class HeldDescriptor {
public:
    explicit HeldDescriptor(qintptr fd) : m_fd(fd) {}
    ~HeldDescriptor();
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;
    qintptr take() { return std::exchange(m_fd, -1); }

private:
    qintptr m_fd;
};
