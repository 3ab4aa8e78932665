#pragma once
// XJSONScope: the nesting scopes, the depth limit and the messages the streaming JSON writer and
// reader share, and the rule that shortens a member path when an object closes.
#include <QString>

#include <cstdint>
#include <stdexcept>

// One byte per open level; the values are the ones the scope stack stores.
enum class XJSONScope : std::uint8_t {
    EmptyDocument = 0,
    EmptyArray = 1,
    EmptyObject = 2,
    NonEmptyDocument = 3,
    NonEmptyArray = 4,
    NonEmptyObject = 5,
    DanglingName = 6, // a member name has been written or read and its value is due
};

// The scope stack starts with the document entry, so at most 255 arrays and objects are open.
inline constexpr int XJSONMaxStack = 256;

namespace xjsontext {
inline constexpr char MultipleRootNotAllowed[] = "Multiple root values not allowed";
inline constexpr char ObjectOrArrayExpected[] = "Object or array expected as top-level value";
inline constexpr char TooManyDepthLevels[] = "Maximum level of nested structured reached.";
} // namespace xjsontext

// Base of every exception the JSON writer and reader raise; each failure has a class of its own
// (nested in the writer or reader) with a fixed message.
class EXJSONError : public std::runtime_error {
public:
    explicit EXJSONError(const char* message) : std::runtime_error(message) {}
    explicit EXJSONError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// root.a.b -> root.a, root.a -> root, root -> root: the path of the enclosing object once the
// current one is closed.
inline QString xjsonChopName(const QString& path)
{
    const qsizetype last = path.lastIndexOf(u'.');
    if (last < 0 || path.indexOf(u'.') == last)
        return QStringLiteral("root");
    return path.left(last);
}
