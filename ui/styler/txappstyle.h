#pragma once
// txAppStyle: the application's text styles (three headings, a bold small heading and body text) and
// its four icon sizes.
#include "ui/controls/txfont.h"

#include "core/reflection/object.h"

#include <QList>
#include <QString>

#include <memory>

// A width and height.
struct TxPoint {
    int X = 0;
    int Y = 0;
    bool operator==(const TxPoint&) const = default;
};
ZR_RECORD(TxPoint)

class txAppStyle : public TObject {
    ZR_OBJECT(txAppStyle, TObject)
public:
    txAppStyle();
    ~txAppStyle() override;
    // Makes the five fonts, then SetDefaults.
    void create() override;

    // Every font of Fonts takes the family (unless empty) and the size (unless -1).
    void allFonts(const QString& afamily, float asize);
    void SetDefaults();

    txFont* h1() const { return m_h1.get(); }
    txFont* h2() const { return m_h2.get(); }
    txFont* h3() const { return m_h3.get(); }
    txFont* h4() const { return m_h4.get(); }
    txFont* b1() const { return m_b1.get(); }

    TxPoint I1, i2, i3, i4;
    // h1, h2, h3 and b1 (h4 is not among them).
    QList<txFont*> Fonts;

private:
    std::unique_ptr<txFont> m_h1, m_h2, m_h3, m_h4, m_b1;
};
