#pragma once
// The link to the amplifier: power, mute, volume and input as short text commands over one TCP
// connection, and a state query that reads all four back into LastState and tells
// onStateChange.
//
// A loop thread only by descent: it is created suspended and never started, so every command
// runs on the calling thread and blocks it (connecting up to 2000 ms, each reply up to 100 ms).
// The program calls it from the UI thread only, one operation at a time.
//
// Construction connects to cfg()'s host and port and raises when that fails; the half-made
// link is then destroyed and leaves the thread manager's list again. It never reconnects by
// itself: a dropped connection shows as failing commands.
#include "amplifier/tcplineclient.h"
#include "amplifier/tzvstatus.h"
#include "core/reflection/method.h"
#include "core/thread/txloopthread.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

using TZVStateEvent = TEvent<tZVStatus*>;

class tZV : public TXLoopThread {
    ZR_OBJECT(tZV, TXLoopThread)
public:
    static constexpr int kConnectTimeoutMs = 2000;
    // How long the link waits for the next byte of a reply.
    static constexpr int kReplyTimeoutMs = 100;

    tZV() : TXLoopThread(true) {}

    void Work() override;
    // Makes the client and LastState, then connects. Raises EZVRangeError for a port outside
    // 0..65535 (before any connection attempt) and EZVError when there are no settings or the
    // connection cannot be made.
    void init() override;

    // Sends the command `s` and CR, and reads one reply line into `r`, with the command's
    // letter prefixes ("-v.", "-i.", "-p.", "-m.") taken out. Whatever arrived before the
    // command (a reply that came too late for an earlier one) is dropped first. False when the
    // reply contains "e." (the amplifier refused), and when sending or reading failed or no
    // reply came in time: then `error` says why and onerror is called.
    bool doCmd(const QString& s, QString& r);
    bool SetPower(bool aON);
    bool SetMute(bool aDoMute);
    bool SetVolume(int aval);
    // Sends "-v." and the text as it is, without any test.
    bool SetVolume(const QString& aval);
    // The input's name from cfg()->inputList, in any case; sends its index. An unknown name
    // sends nothing and gives false.
    bool SetInput(const QString& aval);

    // Queries volume, input, mute and power, in that order, into LastState; a failed command
    // leaves its fields as they were and the query goes on. Then stamps `updated`, logs the
    // record and calls onStateChange on this thread; then sends one more power query whose
    // reply is only logged. A reply to the volume or input query that is not a whole number
    // raises EZVConvertError before the record is stamped or anyone is told. Returns "".
    QString status();
    // Sets model and mac (the amplifier's identity: its address). Returns "".
    QString Doinfo();

    // Kept for callers of the original surface; nothing uses them.
    QString GetVolume() { return {}; }
    bool VolUp() { return false; }
    bool VolDown() { return false; }
    // A data handler for the client that logs what it is given; not attached.
    void da(TObject* Sender, const QByteArray& Buffer);

    tZVStatus* getLastState() const { return LastState.get(); }

    std::unique_ptr<tZVStatus> LastState;
    TZVStateEvent onStateChange;
    QString model;
    QString mac;
    // The message of the last failed command.
    QString error;
    TNotifyEvent onerror;
    // Never set here.
    QString LastStateXML;

    std::unique_ptr<TcpLineClient> telnet;
    // Not taken: the link is used from one thread at a time.
    std::mutex cs;

private:
    void failed(const QString& message);
};

// The program's link; nullptr until createZV succeeded and after destroyZV. UI thread only.
tZV* ZV();
// Makes and connects the link. Raises what construction raises and then leaves ZV() nullptr,
// so a later call can try again. Returns the existing link when there is one.
tZV& createZV();
void destroyZV();
