#pragma once
// TMsgWatch: the log's message statistics.
#include "core/reflection/object.h"
#include "core/reflection/typeinfo.h"

#include <mutex>

// The log's message statistics: when logging was connected, the first and last record and
// how many there were. Every logger updates it, from any thread.
class TMsgWatch : public TObject {
    ZR_OBJECT(TMsgWatch, TObject)
public:
    void create() override;

    // One more record: the first call sets FirstMsg, every call LastMsg and count.
    void msg();

    TDateTime getconnected() const;
    void setconnected(TDateTime t);
    TDateTime getFirstMsg() const;
    void setFirstMsg(TDateTime t);
    TDateTime getLastMsg() const;
    void setLastMsg(TDateTime t);
    qint64 getcount() const;
    void setcount(qint64 v);
    bool getdonefirst() const;

private:
    mutable std::mutex m_lock;
    TDateTime m_connected;
    TDateTime m_firstMsg;
    TDateTime m_lastMsg;
    qint64 m_count = 0;
    bool m_donefirst = false;
};
