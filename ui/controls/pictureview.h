#pragma once
// PictureView: an SVG picture that fills its control.
#include <QPixmap>
#include <QSvgRenderer>
#include <QWidget>

#include <functional>

// A picture that fills its control: SVG drawn through QSvgRenderer, stretched to the whole
// control by default (the front panel must stay under the controls laid over it whatever the
// window's proportions), or fitted and centred with keepAspect. The image scaler reads
// paintRect() and hangs itself on onResize. It shows the program's own art, drawn as large as the
// window, so its drawing is not held to the work a picture from outside may take (svgdrawing.h):
// those are drawn by SvgSymbol and bitmapPicture.
class PictureView : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QWidget* parent = nullptr);

    // False when the data is not a drawable SVG; the view then paints nothing.
    bool setSvg(const QByteArray& svg);
    bool isEmpty() const { return !m_renderer.isValid(); }
    // The picture's own size (the SVG's view box); empty without a picture.
    QSizeF naturalSize() const;

    bool keepAspect() const { return m_keepAspect; }
    void setKeepAspect(bool on);

    // Where the picture is painted inside the control, in the control's coordinates.
    QRectF paintRect() const;

    // Called after every size change, with this control as the sender.
    std::function<void(QWidget* sender)> onResize;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QSvgRenderer m_renderer;
    QPixmap m_cache;
    bool m_painted = false;
    bool m_keepAspect = false;
};
