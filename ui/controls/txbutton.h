#pragma once
// txButton: the toolkit's button, a styled rectangle with a centred label and an optional SVG icon
// whose colour follows the look (Normal, Hot, Down). Pressing toggles Down and releasing toggles it
// back (unless it stays down); a left press released inside the button is a click. UI thread only.
#include "ui/controls/txshape.h"

#include <functional>
#include <optional>

class txIcon;
class tximage;

// The colours a button takes at construction from the style in force.
struct txButtonStyleColors {
    quint32 stroke = 0xFF000000;
    quint32 fill = 0xFFFFFFFF;
    quint32 hotFill = 0xFFFFFFFF;
    quint32 downFill = 0xFFFFFFFF;
    quint32 text = 0xFF000000;
};
// The styler installs this; it answers nothing while no style is current, and buttons then
// start black on white.
using txButtonStyleSource = std::function<std::optional<txButtonStyleColors>()>;
void setButtonStyleSource(txButtonStyleSource source);

class txButton : public txRectangle {
    Q_OBJECT
    ZR_OBJECT(txButton, txRectangle)
public:
    explicit txButton(QWidget* parent = nullptr);
    ~txButton() override;
    void create() override;

    QString gettext() const { return text; }
    void SetText(const QString& v);
    bool getAutoSize() const { return AutoSize; }
    void SetAutoSize(bool v) { AutoSize = v; }
    bool getRounded() const { return Rounded; }
    void SetRounded(bool v);
    bool getFlat() const { return Flat; }
    void SetFlat(bool v);
    int getBorderSize() const { return BorderSize; }
    void SetBorderSize(int v);
    int getIconMargin() const { return IconMargin; }
    void SetIconMargin(int v);
    txIcon* getIcon() const { return Icon; }
    void setIcon(txIcon* v);
    TAlphaColor getIconColor() const { return IconColor; }
    void SetIconColor(TAlphaColor v);
    TAlphaColor IconHotColor = 0;
    TAlphaColor IconDownColor = 0;
    bool GetTransparant() const;
    void SetTransParant(bool v);

    void DoAutoSize();
    void SetHot(bool v) override;
    void SetDown(bool v) override;
    void IntMouseDown() override;
    void IntMouseUp() override;
    void IntResize() override;
    void lblClick(TObject* sender);

    txlabel* lbl = nullptr; // owned, a child
    tximage* Image = nullptr; // made with the first icon, a child
    bool fResizing = false;
    // A click: fired with the button as sender.
    TNotifyEvent OnClick;

signals:
    void clicked();

private:
    void layoutChildren();
    void fireClick();

    QString text;
    bool AutoSize = false;
    bool Rounded = false;
    bool Flat = false;
    int BorderSize = 1;
    int IconMargin = 0;
    txIcon* Icon = nullptr;
    TAlphaColor IconColor = 0;
    bool m_leftPressed = false;
};
