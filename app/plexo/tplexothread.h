#pragma once
// The Plexo refresh thread: each pass reads the user and device managers again.
#include "core/thread/txloopthread.h"

class tPlexoThread : public TXLoopThread {
    ZR_OBJECT(tPlexoThread, TXLoopThread)
public:
    using TXLoopThread::TXLoopThread;
    ~tPlexoThread() override;
    void init() override;
    // Reads both managers that exist; what they change is guarded by plexoLock().
    void Work() override;
};

extern tPlexoThread* PlexoThread;
