/*
 * Keeps its text as a list of word runs joined with no separator. A settings struct feeds both
 * labelNaturalSize and paintLabel. The label owns a txFont whose OnChanged is bound to
 * FontChanged, which copies the font into the settings. Every text change ends in textChanged,
 * which resizes the label when auto-size is on and then repaints. create() must run before any
 * font setter, because they use m_font.
 */
#include "ui/controls/txlabel.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"

#include <QMouseEvent>
#include <QPainter>

ZR_REGISTER(txlabel, "ui")
{
    c.prop("font", &txlabel::font);
    c.prop("Bold", &txlabel::getBold, &txlabel::SetBold);
    c.prop("Italic", &txlabel::getItalic, &txlabel::SetItalic);
    c.prop("underline", &txlabel::getunderline, &txlabel::SetUnderline);
    c.prop("FontColor", &txlabel::getFontColor, &txlabel::SetFontColor);
    c.prop("xText", &txlabel::getxText, &txlabel::setxText);
    c.prop("hAlign", &txlabel::gethAlign, &txlabel::setHAlign);
    c.prop("vAlign", &txlabel::GetvAlign, &txlabel::setvAlign);
    c.prop("pcHeight", &txlabel::pcHeight);
    c.method("clear", &txlabel::clear);
    c.method("AddNL", &txlabel::AddNL, {"s"});
    c.method("SetWord", &txlabel::SetWord, {"idx", "s"});
    c.method("AddWord", &txlabel::AddWord, {"s", "FontWeight"});
    c.method("AddWordNL", &txlabel::AddWordNL, {"s", "FontWeight"});
    c.method("FontChanged", &txlabel::FontChanged, {"sender"});
}

txlabel::txlabel(QWidget* parent) : QWidget(parent)
{}

txlabel::~txlabel() = default;

void txlabel::create()
{
    m_font.reset(newObject<txFont>());
    m_settings.family = m_font->getFamily();
    m_settings.size = m_font->getSize();
    m_font->OnChanged = TNotifyEvent(this, &txlabel::FontChanged);
}

void txlabel::SetBold(bool v)
{
    TFontStyles style = m_font->getStyle();
    if (v)
        style.include(TFontStyle::fsBold);
    else
        style.exclude(TFontStyle::fsBold);
    m_font->setStyle(style);
    // setStyle fires FontChanged when the style really changes, and that already sets the weight
    // and repaints; these lines cover the case where the style did not change.
    m_settings.weight = v ? txFontWeight::Bold : txFontWeight::Regular;
    textChanged();
}

void txlabel::SetFontColor(TAlphaColor v)
{
    m_fontColor = v;
    m_settings.color = v;
    update();
}

QString txlabel::getxText() const
{
    return m_words.join(QString());
}

void txlabel::setxText(const QString& v)
{
    m_words = QStringList {v};
    // Setting the text turns auto-size on, so any label given text sizes itself from then on.
    m_autoSize = true;
    textChanged();
}

void txlabel::setHAlign(txTextAlign v)
{
    m_settings.hAlign = textAlignmentOf(v);
    update();
}

void txlabel::setvAlign(txTextAlign v)
{
    // Justify applies only horizontally, so the vertical setting ignores it.
    if (v == txTextAlign::xtJustify)
        return;
    m_settings.vAlign = textAlignmentOf(v);
    update();
}

void txlabel::clear()
{
    setxText(QString());
}

void txlabel::AddNL(const QString& s)
{
    // This merges all runs into one. Runs "a" and "b" followed by AddNL("c") give the single run
    // "ab\r\nc".
    setxText(getxText() + QStringLiteral("\r\n") + s);
}

void txlabel::SetWord(int idx, const QString& s)
{
    // An index out of range is logged and the runs are left unchanged.
    if (idx < 0 || idx >= m_words.size()) {
        vyrn().error(QStringLiteral("SetWord"), QStringLiteral("no word run %1").arg(idx));
        return;
    }
    m_words[idx] = s;
    textChanged();
}

int txlabel::AddWord(const QString& s, txFontWeight)
{
    m_words.append(QString());
    const int idx = int(m_words.size()) - 1;
    // The new last index is always in range, so SetWord's check passes.
    SetWord(idx, s);
    return idx;
}

int txlabel::AddWordNL(const QString& s, txFontWeight FontWeight)
{
    // This uses the same line break as AddNL but starts a new run instead of merging.
    return AddWord(QStringLiteral("\r\n") + s, FontWeight);
}

void txlabel::setAutoSize(bool on)
{
    m_autoSize = on;
    textChanged();
}

void txlabel::FontChanged(TObject*)
{
    const TFontStyles style = m_font->getStyle();
    m_settings.family = m_font->getFamily();
    m_settings.weight = style.contains(TFontStyle::fsBold) ? txFontWeight::Bold : txFontWeight::Regular;
    m_settings.size = m_font->getSize();
    // Italic is drawn as a wavy decoration, and the switch is logged.
    if (style.contains(TFontStyle::fsItalic)) {
        m_settings.wavy = true;
        vyrn().Send(QVariant(QStringLiteral("wavy")), xNormal);
    } else {
        m_settings.wavy = false;
    }
    if (style.contains(TFontStyle::fsUnderline)) {
        vyrn().Send(QVariant(QStringLiteral("Underline")), xNormal);
        m_settings.underline = true;
    }
    m_settings.color = m_font->getcolor();
    textChanged();
}

void txlabel::textChanged()
{
    if (m_autoSize) {
        const QSize natural = labelNaturalSize(getxText(), m_settings).toSize();
        // The label resizes only when the natural size differs, which avoids needless resize
        // events.
        if (natural != size())
            resize(natural);
    }
    update();
}

void txlabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The last argument is true only for a label whose size is not set from its text.
    paintLabel(p, getxText(), m_settings, QRectF(rect()), !m_autoSize);
}

void txlabel::mousePressEvent(QMouseEvent* event)
{
    // A press that m_click does not take is passed on to QWidget.
    if (!m_click.press(event))
        QWidget::mousePressEvent(event);
}

void txlabel::mouseReleaseEvent(QMouseEvent* event)
{
    // A release that is not ours is passed on, one inside fires OnClick, and any other release is
    // swallowed.
    const LeftClick::Release r = m_click.release(event, rect());
    if (r == LeftClick::Release::NotOurs)
        QWidget::mouseReleaseEvent(event);
    else if (r == LeftClick::Release::Inside)
        OnClick(this);
}
