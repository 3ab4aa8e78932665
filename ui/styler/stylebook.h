#pragma once
// Style book: a style of our own, read from a "<name>.style" file (JSON), and the style manager's
// record of the style in force. A style names, per element, its fill (one colour, or two for a
// gradient), its stroke and its text colour, and under "buttonstyle" the looks of a button:
//
//   {
//     "background": {"fill": ["#FFF4F8FC", "#FFDDE8F3"], "stroke": "#FF9DB3C8"},
//     "text": {"color": "#FF1B2B3A"},
//     "buttonstyle": {
//       "fill": {"normal": "#FFE3EEF8", "hot": "#FFCFE2F3", "pressed": "#FF9EC4E6"},
//       "stroke": "#FF5C88B0",
//       "text": {"class": "buttontext", "normal": "#FF1B2B3A", "hot": "#FF0B3D6B",
//                "pressed": "#FFFFFFFF", "focused": "#FF0B3D6B"}
//     }
//   }
//
// Colours are "#AARRGGBB" or "#RRGGBB". A button text of class "text" is a text shape: its
// "fontColor" is the normal colour and the states carry the others.
#include "ui/styler/txstyletypes.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

class StyleBook {
public:
    // Style files are a few kilobytes; anything far larger is not one.
    static constexpr qint64 MaxFileBytes = 1024 * 1024;

    // False with a reason when the file is missing, too large, not JSON or holds a colour that
    // does not read; the book is then left empty.
    bool load(const QString& path, QString* error = nullptr);
    bool loadFromData(const QByteArray& json, QString* error = nullptr);
    void clear();
    bool isEmpty() const { return m_elements.isEmpty() && !m_hasButton; }

    // The colour of an element's part ("fill", "stroke", "color"); `second` asks for the second
    // colour of a gradient fill (a single colour has none).
    std::optional<quint32> color(const QString& element, const QString& part, bool second = false) const;

    // The button's fill and stroke in a look (Focused reads as Hot); absent when not given.
    std::optional<quint32> buttonFill(ButtonLook look) const;
    std::optional<quint32> buttonStroke() const;

    // The resource "buttonstyle" / "text": its class ("text" or "buttontext") and colours.
    struct ButtonText {
        QString kind;
        std::optional<quint32> fontColor; // a text shape's normal colour
        QHash<int, quint32> states; // by ButtonLook
    };
    std::optional<ButtonText> buttonText() const;

    // One element of the style by name, without regard to case: its parts ("fill", "stroke",
    // "color", in lower case) and their colours. The button looks are not an element.
    using Resource = QHash<QString, std::vector<quint32>>;
    std::optional<Resource> resource(const QString& name) const;

private:
    // element -> part -> colours (two for a gradient)
    QHash<QString, QHash<QString, std::vector<quint32>>> m_elements;
    bool m_hasButton = false;
    QHash<int, quint32> m_buttonFill;
    std::optional<quint32> m_buttonStroke;
    std::optional<ButtonText> m_buttonText;
};

// The style manager: which style the application shows. At start the platform's own style is
// in force (an empty book); applying a style file makes that style the active one.
namespace StyleManager {
StyleBook* activeStyle();
// nullptr: no style in force at all.
void setActiveStyle(StyleBook* book);
StyleBook* platformStyle();
} // namespace StyleManager
