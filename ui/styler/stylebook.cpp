/*
 * Reads a JSON style into per-element colour tables and a button's looks, and keeps the
 * process-wide pointer to the style in force. load reads the file's bytes, capped at MaxFileBytes,
 * and hands them to loadFromData. loadFromData walks the root object's keys: "buttonstyle", in any
 * case, fills the button's fill, stroke and text records, and every other key becomes an element
 * whose parts each hold one colour or a list of them. A colour that does not read throws out of
 * readColor, and the catch clears the book, so a failed load leaves it empty. Element and part
 * keys are stored in lower case, and lookups lower-case the names they are given. StyleManager
 * keeps the active book in a function-local static that starts at the platform book.
 */
#include "ui/styler/stylebook.h"

#include "core/exceptiontext.h"
#include "core/io/textfile.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace {
// Takes only a string that starts with '#' and that QColor reads, so a colour name such as "red"
// is refused even though QColor knows it. A non-string reads as an empty text and fails too. The
// result is AARRGGBB, and "#RRGGBB" comes back opaque.
quint32 readColor(const QJsonValue& v, const QString& where)
{
    const QString text = v.toString();
    const QColor c = QColor::fromString(text);
    if (!v.isString() || !c.isValid() || !text.startsWith(u'#'))
        throw std::runtime_error(QStringLiteral("%1: not a colour").arg(where).toStdString());
    return c.rgba();
}

// The JSON key of a look. Normal leaves the switch and falls to the final return, as does any
// value the switch does not name.
const char* lookName(ButtonLook l)
{
    switch (l) {
    case ButtonLook::Pressed:
        return "pressed";
    case ButtonLook::Hot:
        return "hot";
    case ButtonLook::Focused:
        return "focused";
    case ButtonLook::Normal:
        break;
    }
    return "normal";
}

// The looks whose keys are sought under a button's "fill" and "text" objects.
constexpr ButtonLook kLooks[] = {ButtonLook::Normal, ButtonLook::Pressed, ButtonLook::Hot, ButtonLook::Focused};
} // namespace

// Clears first, so a file that cannot be read also leaves the book empty, not only one that fails
// to parse.
bool StyleBook::load(const QString& path, QString* error)
{
    clear();
    QByteArray bytes;
    if (!TextFile::readBytes(path, MaxFileBytes, &bytes, error))
        return false;
    return loadFromData(bytes, error);
}

bool StyleBook::loadFromData(const QByteArray& json, QString* error)
{
    clear();
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    // A parse failure reports Qt's reason, while valid JSON that is not an object, such as "[1]",
    // reports "not a JSON object".
    if (!doc.isObject()) {
        if (error)
            *error = pe.error != QJsonParseError::NoError ? pe.errorString() : QStringLiteral("not a JSON object");
        return false;
    }
    try {
        const QJsonObject root = doc.object();
        for (auto it = root.begin(); it != root.end(); ++it) {
            // Keys that differ only in case share one element, and a part given under both keys
            // keeps the colours of whichever key is walked later.
            const QString element = it.key().toLower();
            const QJsonObject parts = it.value().toObject();
            // m_hasButton is set even when "buttonstyle" gives none of its parts, which is enough
            // to make isEmpty false.
            if (element == QLatin1String("buttonstyle")) {
                m_hasButton = true;
                const QJsonObject fill = parts.value(QLatin1String("fill")).toObject();
                for (ButtonLook l : kLooks)
                    if (fill.contains(QLatin1String(lookName(l))))
                        m_buttonFill.insert(
                            int(l),
                            readColor(fill.value(QLatin1String(lookName(l))), QStringLiteral("buttonstyle.fill")));
                // The stroke is a single colour. An array here fails readColor and throws.
                if (parts.contains(QLatin1String("stroke")))
                    m_buttonStroke =
                        readColor(parts.value(QLatin1String("stroke")), QStringLiteral("buttonstyle.stroke"));
                // A "text" object replaces the whole earlier record. A missing "class" leaves kind
                // empty, and a missing look stays out of states.
                if (parts.contains(QLatin1String("text"))) {
                    const QJsonObject t = parts.value(QLatin1String("text")).toObject();
                    ButtonText bt;
                    bt.kind = t.value(QLatin1String("class")).toString();
                    if (t.contains(QLatin1String("fontColor")))
                        bt.fontColor =
                            readColor(t.value(QLatin1String("fontColor")), QStringLiteral("buttonstyle.text"));
                    for (ButtonLook l : kLooks)
                        if (t.contains(QLatin1String(lookName(l))))
                            bt.states.insert(
                                int(l),
                                readColor(t.value(QLatin1String(lookName(l))), QStringLiteral("buttonstyle.text")));
                    m_buttonText = bt;
                }
                continue;
            }
            // operator[] creates the element even when it has no parts, so a key whose value is {}
            // or not an object still appears in resource() and in isEmpty.
            auto& stored = m_elements[element];
            for (auto p = parts.begin(); p != parts.end(); ++p) {
                const QString where = element + u'.' + p.key();
                // An array keeps its colours in order, two for a gradient. An empty array stores
                // an empty list, which color() reports as absent. The error location keeps the
                // key's own case, for example "Background.fill: not a colour".
                std::vector<quint32> colours;
                if (p.value().isArray()) {
                    for (const QJsonValue& v : p.value().toArray())
                        colours.push_back(readColor(v, where));
                } else {
                    colours.push_back(readColor(p.value(), where));
                }
                stored.insert(p.key().toLower(), colours);
            }
        }
    } catch (const std::exception&) {
        // Clears the colours read before the failing one, so the book is never left half loaded.
        clear();
        if (error)
            *error = currentExceptionText();
        return false;
    }
    return true;
}

void StyleBook::clear()
{
    m_elements.clear();
    m_hasButton = false;
    m_buttonFill.clear();
    m_buttonStroke.reset();
    m_buttonText.reset();
}

// `second` selects index 1. For "fill": ["#FFF4F8FC", "#FFDDE8F3"], second gives 0xFFDDE8F3, while
// a single colour or an empty list gives nullopt.
std::optional<quint32> StyleBook::color(const QString& element, const QString& part, bool second) const
{
    const auto e = m_elements.constFind(element.toLower());
    if (e == m_elements.cend())
        return std::nullopt;
    const auto p = e->constFind(part.toLower());
    if (p == e->cend() || p->empty())
        return std::nullopt;
    const size_t i = second ? 1 : 0;
    if (i >= p->size())
        return std::nullopt;
    return (*p)[i];
}

// Returns a copy of the element's part table. The button looks are not in m_elements, so
// "buttonstyle" is not found here.
std::optional<StyleBook::Resource> StyleBook::resource(const QString& name) const
{
    const auto e = m_elements.constFind(name.toLower());
    if (e == m_elements.cend())
        return std::nullopt;
    return *e;
}

std::optional<quint32> StyleBook::buttonFill(ButtonLook look) const
{
    // Focused has no fill of its own and is served the Hot fill.
    if (look == ButtonLook::Focused)
        look = ButtonLook::Hot;
    const auto it = m_buttonFill.constFind(int(look));
    if (it == m_buttonFill.cend())
        return std::nullopt;
    return *it;
}

std::optional<quint32> StyleBook::buttonStroke() const
{
    return m_buttonStroke;
}

std::optional<StyleBook::ButtonText> StyleBook::buttonText() const
{
    return m_buttonText;
}

namespace {
// Returns a reference to a static that is set from platformStyle on first use. The reference lets
// setActiveStyle replace the pointer in place.
StyleBook*& activePointer()
{
    static StyleBook* active = StyleManager::platformStyle();
    return active;
}
} // namespace

StyleBook* StyleManager::activeStyle()
{
    return activePointer();
}

void StyleManager::setActiveStyle(StyleBook* book)
{
    // Stores only the pointer, so the book's owner must swap it out before freeing it, as
    // ~tStyleInfo does.
    activePointer() = book;
}

StyleBook* StyleManager::platformStyle()
{
    // The platform book is never loaded, so the style in force starts out as an empty book.
    static StyleBook platform;
    return &platform;
}
