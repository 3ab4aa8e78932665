#pragma once
// Log wire: the pieces of the log viewer's wire that the connection, the log peer and the tests share.
// Frame bytes, text encoding, zlib streams, and the class handles of command -2.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>
#include <string>

class ClassInfo;

namespace logwire {

// The second frame of a message: what it is. The client sends records with kRecord; the broker
// sends kIdentity (next frame: the client's identity text), kHeartbeat and kDisconnect, and
// relays the viewer's commands with any other byte (next frames: service name, command).
enum FrameByte : unsigned char {
    kIdentity = 0x01,
    kHeartbeat = 0x02,
    kDisconnect = 0x03,
    kRecord = 0x05,
};

// Data formats that carry more than the message text, and the viewer's commands.
enum DataFormat : int {
    kNoData = 0,
    kCommaText = 1,
    kRawBytes = 2,
    kObjectJson = 3, // the object's JSON, UTF-8, as a zlib stream
    kConnected = -1, // the record "connected"
    kCmdAllGood = -6,
    kCmdInfo = -5,
    kCmdText = -4, // Args: a zlib stream of UTF-8 text; answer likewise
    kCmdLiveWatches = -3,
    kCmdMemory = -2,
};

// Text on the wire is UTF-8. A QString may hold a lone UTF-16 surrogate (half of a pair cut
// off); strict UTF-8 has no form for it, and the usual conversion turns it into U+FFFD. Here it
// is written as the three bytes of its code point (the "WTF-8" form: ED A0 80 to ED BF BF), so
// the viewer gets every code unit back and nothing is lost. Valid text is plain UTF-8.
std::string toWireText(QStringView text);
// The reverse for text the program reads from the wire (service names, text commands): UTF-8,
// the surrogate form above taken back, any other invalid byte as U+FFFD.
QString fromWireText(QByteArrayView bytes);

// A zlib stream (RFC 1950) at the default compression level.
QByteArray zlibDeflate(QByteArrayView data);
// Inflates one complete zlib stream that must end the input. nullopt when it is not one, when
// bytes follow it, or when it would inflate to more than maxBytes; *error says which.
std::optional<QByteArray> zlibInflate(QByteArrayView data, qsizetype maxBytes, QString* error = nullptr);

// A class's handle for the memory command: a fixed hash of its qualified name (never an
// address), so a viewer can ask about a class again in a later run and a handle it sends can
// only be looked up, not followed.
quint64 classHandle(const ClassInfo& c);
// Every registered class by its handle.
QHash<quint64, const ClassInfo*> classesByHandle();

} // namespace logwire
