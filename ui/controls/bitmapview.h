#pragma once
// BitmapView: a picture taken from an icon cache's bitmap container by its bitmap name.
#include "services/client/icons/bitmapcollection.h"

#include <QWidget>

// Shows one named item of a bitmap container (the icon cache's BitmapCollection), fitted into
// the control with its proportions kept and centred, drawn as bitmapPicture draws it. The item
// is copied when the name is set, so the view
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
    bool hasPicture() const { return m_drawable; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BitmapCollection* m_bitmaps = nullptr;
    QString m_name;
    BitmapItem m_item;
    QSizeF m_natural;
    bool m_drawable = false;
};
