#pragma once
// tWSSClient: the WebSocket server's object for one connected peer.
// Its id, what it said about itself in its init messages, and sending to it from any thread.
#include "logging/deviceinfo/tloginfo.h"
#include "services/client/ws/twsclientbase.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <stdexcept>

class tWSS;
class WSConnection;

// Raised by tWSSClient::Send when the peer's connection has ended: a peer leaving while a message
// goes out is a routine departure, not a fault of the server.
class WSPeerGone : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client end of the side channel is tWSClient; in one program the server's peer needs a
// name of its own.
class tWSSClient : public twsClientBase {
    ZR_OBJECT(tWSSClient, twsClientBase)
public:
    ~tWSSClient() override;
    // info: sorted, without regard to case; loginfo: an empty device information; listed in
    // wsAllClients while wsEnableAllClients is on.
    void create() override;

    // Stamps the message with the peer's id and queues its frame on the connection. Raises
    // WSPeerGone when the connection is gone. The message stays the caller's.
    void Send(twsMessage* aMsg) override;
    // An "mkGuid" message whose DataString is the peer's id.
    void SendGuid();

    // The value of the line aname=... in info (name without regard to case); empty when none.
    QString ival(const QString& aname) const;

    // What one peer may keep of its introductions: its lines, and the bytes of its lines and of
    // its "mkinit2" text together. 0: no bound.
    struct Bounds {
        int lines = 0;
        qint64 bytes = 0;
    };
    // Adds the Name=Value lines of an "mkinit" text, keeping the list in name order; a line
    // already there (without regard to case) is not added twice. Lines that would take the peer
    // past its bounds are refused whole: false, with why, and info stays as it was.
    bool addInfo(const QString& lines, const Bounds& bounds, QString* why);
    bool addInfo(const QString& lines) { return addInfo(lines, {}, nullptr); }
    // The JSON text of an "mkinit2" message and the device information read from it. The
    // information is replaced only when the text could be read; false otherwise, with why.
    bool setLogInfo(const QString& json, QString* why);
    // The text would take the peer past its bounds (why says how).
    bool logInfoOverBounds(const QString& json, const Bounds& bounds, QString* why) const;

    QStringList getinfo() const;
    QString getLogInfoString() const;
    // Valid until the peer's next "mkinit2" or its removal: read it in a watcher.
    tLogInfo* getloginfo() const;
    bool getgoing() const;
    void setgoing(bool v);
    QString getClientIP() const;
    QString getURL() const;

    tWSS* server = nullptr;
    std::shared_ptr<WSConnection> Connection;
    TObject* uiData = nullptr; // nothing sets it

private:
    mutable std::mutex m_lock; // the server's thread writes, senders and watchers read
    QStringList m_info;
    qint64 m_infoBytes = 0; // of the lines in m_info
    QString m_logInfoString;
    std::unique_ptr<tLogInfo> m_loginfo;
    bool m_going = false;
};
