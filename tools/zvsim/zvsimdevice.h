#pragma once
// ZvSimDevice: the simulated amplifier's state, misbehaviours and command handling.
#include <QByteArray>

// What the simulated amplifier remembers. `input` is the table index the link selects with
// "-i.N"; the amplifier reports it as index + 2 (its own numbering).
struct ZvSimState {
    bool power = false;
    bool mute = false;
    int volume = 30;
    int input = 0;
};

// The ways the simulator can be told to misbehave; all off by default.
struct ZvSimBehaviour {
    int delayMs = 0; // every reply waits this long after its command arrived
    bool error = false; // every command is rejected with "e.1" and changes nothing
    bool nonNumeric = false; // queries answer "-v.abc" and the like; set commands still work
    bool silent = false; // commands are carried out but never answered
    int dropAfter = 0; // a connection is closed after this many commands (0: never)
    int trickleMs = 0; // replies go out one byte at a time, this long apart (0: at once)
    int burst = 0; // lines sent unasked as each connection opens
    QByteArray burstLine = "-p.0"; // the text of each of those lines
    // Not empty: once a connection's first reply is out, this line is sent unasked over and
    // over, as fast as the client reads (replies to later commands go out behind it)
    QByteArray floodLine;
    // What ends every line sent (replies, unasked lines, bursts, the flood): a CR as the
    // amplifier's own, CR LF as some firmware sends, CR LF LF (a stray LF after each line), or
    // nothing, for a reply that lacks its end (a scripted raw reply can then carry its CR itself).
    QByteArray lineEnd = "\r";
    // What begins every line sent: nothing, or a stray LF before each line.
    QByteArray lineStart;
};

// The amplifier's command interpreter, without any networking: one command line in (without
// its CR), one reply line out (without its CR). Not thread-safe; the server guards it.
//
// Commands are taken exactly as the link sends them (lower-case letter, no blanks), so a link
// that sends anything else sees "e.1" instead of a lenient answer:
//   "-p.0" "-p.1" "-p.?"   power          -> "-p.0" / "-p.1"
//   "-m.0" "-m.1" "-m.?"   mute           -> "-m.0" / "-m.1"
//   "-v.N" "-v.?"          volume         -> "-v.N"; N is an optional minus and up to nine
//                                            digits, clamped to 0..98 as the amplifier's knob is
//   "-i.N" "-i.?"          input index    -> "-i.<N+2>"; N outside 0..10 is refused
// A set command answers the new value in the query's form. Anything else answers "e.1".
class ZvSimDevice {
public:
    static constexpr int kMinVolume = 0;
    static constexpr int kMaxVolume = 98;
    static constexpr int kInputCount = 11;
    static constexpr int kInputOffset = 2;

    explicit ZvSimDevice(const ZvSimState& state = {}) : m_state(state) {}

    const ZvSimState& state() const { return m_state; }

    // Carries out `command` (unless `how.error`) and returns the reply; `how.delayMs`,
    // `silent` and `dropAfter` concern the connection, not the device, and are ignored here.
    QByteArray answer(const QByteArray& command, const ZvSimBehaviour& how);

    static bool isValid(const ZvSimState& state);

private:
    QByteArray reply(char kind, bool nonNumeric) const;

    ZvSimState m_state;
};
