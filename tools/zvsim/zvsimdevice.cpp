/*
 * Interprets one amplifier command line at a time. answer() checks the fixed "-X." frame and then
 * either builds a query reply through reply() or parses the value with parseNumber() or
 * parseFlag(). A set command updates m_state and answers with the new value. A refused command
 * returns kError and leaves the state unchanged, and nonNumeric only affects query replies.
 */
#include "tools/zvsim/zvsimdevice.h"

#include <algorithm>
#include <optional>

namespace {

const QByteArray kError = QByteArrayLiteral("e.1");
// Contains no "e." so that a link tells a non-number apart from a refusal.
const QByteArray kNonNumber = QByteArrayLiteral("abc");

// Strict decimal: an optional minus and 1..9 digits, nothing else (no blanks, no "+"), so the
// value cannot overflow and a sloppy command is refused rather than half-understood.
std::optional<long> parseNumber(const QByteArray& text, bool allowMinus)
{
    qsizetype i = 0;
    bool negative = false;
    if (allowMinus && text.startsWith('-')) {
        negative = true;
        i = 1;
    }
    // Counting digits after the optional minus refuses a bare "-" or an empty value. The cap of
    // nine digits keeps the value below 10^9, which fits even a 32-bit long.
    const qsizetype digits = text.size() - i;
    if (digits < 1 || digits > 9)
        return std::nullopt;
    long value = 0;
    for (; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::optional<bool> parseFlag(const QByteArray& text)
{
    if (text == "0")
        return false;
    if (text == "1")
        return true;
    return std::nullopt;
}

} // namespace

bool ZvSimDevice::isValid(const ZvSimState& state)
{
    return state.volume >= kMinVolume && state.volume <= kMaxVolume && state.input >= 0 && state.input < kInputCount;
}

QByteArray ZvSimDevice::reply(char kind, bool nonNumeric) const
{
    QByteArray value;
    if (nonNumeric)
        value = kNonNumber;
    else if (kind == 'p')
        value = m_state.power ? "1" : "0";
    else if (kind == 'm')
        value = m_state.mute ? "1" : "0";
    else if (kind == 'v')
        value = QByteArray::number(m_state.volume);
    else
        value = QByteArray::number(m_state.input + kInputOffset);
    // For example, volume 30 gives "-v.30", and input index 3 is reported as "-i.5" because of
    // kInputOffset.
    return QByteArrayLiteral("-") + kind + '.' + value;
}

QByteArray ZvSimDevice::answer(const QByteArray& command, const ZvSimBehaviour& how)
{
    if (how.error)
        return kError;
    // The shortest command is four bytes, such as "-p.?", so checking the size first keeps at(0)
    // and at(2) in range.
    if (command.size() < 4 || command.at(0) != '-' || command.at(2) != '.')
        return kError;
    const char kind = command.at(1);
    if (kind != 'p' && kind != 'm' && kind != 'v' && kind != 'i')
        return kError;
    const QByteArray value = command.mid(3);
    if (value == "?")
        return reply(kind, how.nonNumeric);

    switch (kind) {
    case 'p':
    case 'm': {
        const auto on = parseFlag(value);
        if (!on)
            return kError;
        (kind == 'p' ? m_state.power : m_state.mute) = *on;
        break;
    }
    case 'v': {
        const auto n = parseNumber(value, true);
        if (!n)
            return kError;
        // Volume is clamped rather than refused: "-v.120" sets 98 and "-v.-5" sets 0.
        m_state.volume = int(std::clamp<long>(*n, kMinVolume, kMaxVolume));
        break;
    }
    case 'i': {
        const auto n = parseNumber(value, false);
        // A minus is not accepted here, so negative indexes fail to parse, and 11 or more is
        // refused outright.
        if (!n || *n >= kInputCount)
            return kError;
        m_state.input = int(*n);
        break;
    }
    }
    // A set command replies with the stored value, never with the nonNumeric text.
    return reply(kind, false);
}
