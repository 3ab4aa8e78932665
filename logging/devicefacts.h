#pragma once
#include <QString>
#include <QStringList>

// The few facts about this computer the log needs before the full device information exists:
// the computer's name and the user the program runs as.
struct DeviceFacts {
    QString computerName;
    QString userName;
};

DeviceFacts deviceFacts();

// The device information behind the log's information text (its key=value lines) and the
// development-machine test (its address). The full device information implements it and is
// installed with setLogInfo(); until then the text has no device lines.
class TLogInfoSource {
public:
    virtual ~TLogInfoSource();
    virtual void GetInfoIf() = 0;       // gathers the data once
    virtual QStringList SL() = 0;       // the key=value lines
    virtual QString DeviceIP() = 0;
};

// The process-wide device information (`logInfo`); nullptr until one is installed.
void setLogInfo(TLogInfoSource* info);
TLogInfoSource* logInfo();
