#pragma once
// tStyleInfo: one style file of the "Styles" folder, with its probe pictures.
// Its names, its loaded style, the records of the colour lookups made against it, and the probe
// pictures of a button drawn in it (normal, hot, down, pressed), which the styler reads the button
// colours from.
#include "ui/styler/stylebook.h"
#include "ui/styler/txstyledetail.h"
#include "ui/styler/txstyletypes.h"

#include "core/reflection/object.h"

#include <QImage>
#include <QString>

#include <map>
#include <memory>

class tStyles;
class txStylerButton;

class tStyleInfo : public TObject {
    ZR_OBJECT(tStyleInfo, TObject)
public:
    tStyleInfo();
    ~tStyleInfo() override;

    // The record of a kind, made on first use.
    txStyleDetail* Info(TxStyleFont kind);
    txStyleDetail* Info(TXStyleColor kind);
    txStyleDetail* Info(txColor kind);

    // The style the application shows now.
    StyleBook* GetStyle() const;
    // Reads the file into styleBook (once); false, with the reason logged, when it cannot.
    bool Load();
    // Makes this style the application's: the style manager takes its style, the probe button
    // is drawn, and the list's current style becomes this one; all of it on the UI thread (a
    // call from another thread waits for it). False, and nothing changes, when the file cannot
    // be read. `aForm` is not used.
    bool SetActive(TObject* aForm = nullptr);
    // Draws the probe button in this style and keeps its four pictures.
    bool getStylerButton();

    QString Filename;
    QString Description;
    QString Name;
    tStyles* styles = nullptr;
    std::unique_ptr<StyleBook> styleBook;
    // The probe button while getStylerButton draws it; freed once its pictures are taken.
    std::unique_ptr<txStylerButton> StylerButton;
    QImage bmpNormal, bmpHot, bmpDown, bmpPressed;
    // Declared for users; nothing reads them.
    QString OS;
    int ListIndex = 0;
    QString Error;

private:
    std::map<TxStyleFont, std::unique_ptr<txStyleDetail>> m_fontInfo;
    std::map<TXStyleColor, std::unique_ptr<txStyleDetail>> m_colorInfo;
    std::map<txColor, std::unique_ptr<txStyleDetail>> m_roleInfo;
};
