#pragma once
// TLocalLogTransport: the in-process log transport used until a network one is installed.
#include "logging/transport/logtransport.h"

// The transport the log uses until a network transport is installed: records are made and
// handed back (so they can be kept and counted) but go nowhere.
class TLocalLogTransport : public TLogTransport {
protected:
    void deliver(TLogConnection&, const TLogRecord&) override {}
};
