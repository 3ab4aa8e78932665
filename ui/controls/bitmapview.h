#pragma once
// BitmapView: a picture taken from an icon cache's bitmap container by its bitmap name.
#include <QImage>
#include <QSvgRenderer>
#include <QWidget>

class BitmapCollection;

// Shows one named item of a bitmap container (the icon cache's BitmapCollection), fitted into
// the control with its proportions kept and centred: a raster picture scaled smoothly, an SVG
// drawn through the one capped loader. The picture is taken when the name is set, so the view
// keeps showing it even if the container goes away later; an unknown name, or none, shows
// nothing. UI thread only.
class BitmapView : public QWidget {
    Q_OBJECT
public:
    explicit BitmapView(QWidget* parent = nullptr);

    // The container names are looked up in; not owned.
    BitmapCollection* bitmaps() const { return m_bitmaps; }
    void setBitmaps(BitmapCollection* container);

    QString bitmapName() const { return m_name; }
    // Takes the item of that name from the container; empty clears the picture.
    void setBitmapName(const QString& name);
    // True when the name found a drawable picture.
    bool hasPicture() const { return !m_image.isNull() || m_svg.isValid(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BitmapCollection* m_bitmaps = nullptr;
    QString m_name;
    QImage m_image;
    QSvgRenderer m_svg;
};
