#pragma once
// SvgSymbol: a small tintable SVG symbol that can be clicked.
#include <QColor>
#include <QImage>
#include <QSvgRenderer>
#include <QWidget>

// A small SVG picture, fitted into its control and centred (or stretched over all of it), that
// can be tinted with one colour (the whole drawing takes the colour, its alpha kept) and
// clicked. Symbols made for it are drawn in one colour so that the tint reads as the symbol's
// state.
class SvgSymbol : public QWidget {
    Q_OBJECT
public:
    explicit SvgSymbol(QWidget* parent = nullptr);

    // False when the data is not a drawable SVG or longer than the one SVG cap
    // (ui/controls/svgtext.h); the symbol then paints nothing.
    bool setSvg(const QByteArray& svg);
    bool isEmpty() const { return !m_renderer.isValid(); }
    // The picture's size as its document declares it; empty without a picture.
    QSizeF naturalSize() const { return m_natural; }

    // Stretched, the picture fills the whole control whatever its proportions.
    bool stretch() const { return m_stretch; }
    void setStretch(bool on);

    // An invalid colour shows the drawing's own colours.
    QColor color() const { return m_color; }
    void setColor(const QColor& c);

signals:
    void pressed(Qt::MouseButton button);
    void released(Qt::MouseButton button);
    // A left-button press and release inside the control.
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QSvgRenderer m_renderer;
    QColor m_color;
    QImage m_cache;
    QSizeF m_natural;
    bool m_stretch = false;
    bool m_leftDown = false;
};
