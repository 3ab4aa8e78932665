#pragma once
// tZV: the link to the amplifier, its commands and its state query over one TCP connection.
// Power, mute, volume and input as short text commands over one TCP connection, and a state query
// that reads all four back into LastState and tells onStateChange.
//
// A loop thread only by descent: it is created suspended and never started, so every command
// runs on the calling thread and blocks it (connecting up to 2000 ms, each reply up to 100 ms
// from its send). The program calls it from the UI thread only, one operation at a time.
//
// Construction connects to cfg()'s host and port and raises when that fails; the half-made
// link is then destroyed and leaves the thread manager's list again. A connection that the
// amplifier has closed is made again once when the next command is about to go out.
//
// The amplifier may talk when not asked and answer late: a command's reply is the first line
// that carries the command's own prefix ("-v.", "-i.", "-m.", "-p.", in any case), or a
// refusal ("e."), within the reply limit; other lines are dropped and logged, and whatever
// waits unread is dropped before each command.
#include "amplifier/tcplineclient.h"
#include "amplifier/tzvstatus.h"
#include "core/reflection/method.h"
#include "core/thread/txloopthread.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

using TZVStateEvent = TEvent<tZVStatus*>;

class tZV : public TXLoopThread {
    ZR_OBJECT(tZV, TXLoopThread)
public:
    static constexpr int kConnectTimeoutMs = 2000;
    // How long a command waits for its whole reply line, counted from the send; also the most
    // that dropping unread input before a command may take.
    static constexpr int kReplyTimeoutMs = 100;
    // The reply limit a new link starts with, and this link's: kReplyTimeoutMs unless a test
    // that does not check the limit gives a busy machine more room. UI thread only.
    static int defaultReplyTimeoutMs;
    int replyTimeoutMs = defaultReplyTimeoutMs;
    // A reply's number: an optional sign and at most this many digits (so it fits an int).
    static constexpr int kMaxDigits = 9;

    tZV() : TXLoopThread(true) {}

    void Work() override;
    // Makes the client and LastState, then connects. Raises EZVRangeError for a port outside
    // 0..65535 (before any connection attempt) and EZVError when there are no settings or the
    // connection cannot be made.
    void init() override;

    // Sends the command `s` and CR and reads its reply. True when the reply is the command's
    // prefix, an optional sign and digits, and nothing else: `r` is then the sign and digits.
    // False when the amplifier refused (`r` holds the refusal), and on a failure: no reply
    // within the limit, a malformed reply (any other byte), a send or read that failed, a
    // closed connection that could not be made again; then `error` says why and onerror is
    // called, and `r` is empty.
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
    // leaves its fields as they were and the query goes on. When at least one was answered,
    // notes which in LastState->answered, stamps `updated`, logs the record and calls
    // onStateChange on this thread; then sends one more power query whose reply is only
    // logged. When none was answered there is no state: nothing is stamped or told, and
    // EZVNotAnswering is raised. Returns "".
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
    struct Traffic {
        qint64 bytes = 0;
        qint64 chunks = 0;
    };

    void failed(const QString& message);
    // Drops unread input, sends `command` and returns its reply line as it came (see the class
    // comment), or nothing when none came in time. A connection found closed before the send
    // is made again once. Raises EZVError for what cannot be helped.
    std::optional<QByteArray> exchange(const QString& command);
    void remake(bool& remade, const QString& command);

    // What the command under way has sent and received so far.
    Traffic m_sent;
    Traffic m_received;
};

// The program's link; nullptr until createZV succeeded and after destroyZV. UI thread only.
tZV* ZV();
// Makes and connects the link. Raises what construction raises and then leaves ZV() nullptr,
// so a later call can try again. Returns the existing link when there is one.
tZV& createZV();
void destroyZV();
