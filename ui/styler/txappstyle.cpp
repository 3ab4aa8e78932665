/*
 * Registers TxPoint's two fields and txAppStyle's nine properties for reflection, and builds
 * txAppStyle. create makes the five fonts, puts four of them in Fonts, then calls SetDefaults.
 * SetDefaults gives the listed fonts one family at size 12, then sets each heading's own size,
 * makes h4 bold and fills the four icon sizes.
 */
#include "ui/styler/txappstyle.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"

ZR_RECORD_FIELDS(TxPoint)
{
    r.field("X", &TxPoint::X);
    r.field("Y", &TxPoint::Y);
}

ZR_REGISTER(txAppStyle, "ui")
{
    c.prop("h1", &txAppStyle::h1);
    c.prop("h2", &txAppStyle::h2);
    c.prop("h3", &txAppStyle::h3);
    c.prop("h4", &txAppStyle::h4);
    c.prop("b1", &txAppStyle::b1);
    c.prop("I1", &txAppStyle::I1);
    c.prop("i2", &txAppStyle::i2);
    c.prop("i3", &txAppStyle::i3);
    c.prop("i4", &txAppStyle::i4);
}

namespace {
const QString kFamily = QStringLiteral("Microsoft YaHei UI");
} // namespace

txAppStyle::txAppStyle() = default;
txAppStyle::~txAppStyle() = default;

void txAppStyle::create()
{
    for (auto* f : {&m_h1, &m_h2, &m_h3, &m_h4, &m_b1})
        f->reset(newObject<txFont>());
    vyrn().Send(QStringLiteral("h1"), m_h1.get());
    // Fonts must be filled before SetDefaults, or allFonts would change nothing. h4 is left out,
    // so allFonts never gives it the shared family.
    Fonts = {m_h1.get(), m_h2.get(), m_h3.get(), m_b1.get()};
    SetDefaults();
}

void txAppStyle::allFonts(const QString& afamily, float asize)
{
    for (txFont* f : Fonts) {
        if (!afamily.isEmpty())
            f->setFamily(afamily);
        if (asize != -1)
            f->setSize(asize);
    }
}

void txAppStyle::SetDefaults()
{
    // A family the machine lacks is drawn in the platform's default; the name stays as given.
    allFonts(kFamily, 12);
    m_h1->setSize(18);
    m_h2->setSize(16);
    m_h3->setSize(14);
    m_h4->setSize(12);
    m_b1->setSize(12);
    TFontStyles bold = m_h4->getStyle();
    bold.include(TFontStyle::fsBold);
    m_h4->setStyle(bold);
    I1 = {128, 128};
    i2 = {64, 64};
    i3 = {32, 23};
    i4 = {16, 16};
}
