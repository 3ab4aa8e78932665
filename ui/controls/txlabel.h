#pragma once
// txlabel: a text label of the toolkit, text made of word runs and painted with its text settings,
// which a font object (txFont) drives: family, size, bold, italic as a wavy decoration, underline and
// colour. The label sizes itself to its text once its text has been set. UI thread only.
#include "ui/controls/leftclick.h"
#include "ui/controls/labellayout.h"
#include "ui/controls/txfont.h"

#include "core/reflection/method.h"
#include "core/reflection/object.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class txlabel : public QWidget, public TObject {
    Q_OBJECT
    ZR_OBJECT(txlabel, TObject)
public:
    explicit txlabel(QWidget* parent = nullptr);
    ~txlabel() override;
    void create() override;

    txFont* font() const { return m_font.get(); }

    bool getBold() const { return m_settings.weight == txFontWeight::Bold; }
    void SetBold(bool v);
    bool getItalic() const { return m_italic; }
    void SetItalic(bool v) { m_italic = v; }
    bool getunderline() const { return m_underline; }
    void SetUnderline(bool v) { m_underline = v; }
    TAlphaColor getFontColor() const { return m_fontColor; }
    void SetFontColor(TAlphaColor v);
    QString getxText() const;
    void setxText(const QString& v);
    txTextAlign gethAlign() const { return hAlignOf(m_settings.hAlign); }
    void setHAlign(txTextAlign v);
    txTextAlign GetvAlign() const { return vAlignOf(m_settings.vAlign); }
    void setvAlign(txTextAlign v);
    float pcHeight = 0; // kept for users; not used

    void clear();
    void AddNL(const QString& s);
    void SetWord(int idx, const QString& s);
    int AddWord(const QString& s, txFontWeight FontWeight);
    int AddWordNL(const QString& s, txFontWeight FontWeight);
    const QStringList& words() const { return m_words; }

    bool autoSize() const { return m_autoSize; }
    void setAutoSize(bool on);
    const txTextSettings& textSettings() const { return m_settings; }

    // Copies the font object into the text settings (bound to its change event).
    void FontChanged(TObject* sender);

    // A left press and release inside the label.
    TNotifyEvent OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void textChanged();

    std::unique_ptr<txFont> m_font;
    txTextSettings m_settings;
    QStringList m_words;
    bool m_italic = false;
    bool m_underline = false;
    TAlphaColor m_fontColor = 0xFF000000;
    bool m_autoSize = false;
    LeftClick m_click;
};
