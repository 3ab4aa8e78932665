#pragma once
// ShapeWidget: a filled ellipse or rectangle that can be clicked.
#include "ui/controls/leftclick.h"

#include <QColor>
#include <QWidget>

// A filled shape without an outline: an ellipse filling its control, or a rectangle. Children
// (labels, buttons) sit on it; it can be clicked.
class ShapeWidget : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Ellipse, Rectangle };

    explicit ShapeWidget(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    QColor fill() const { return m_fill; }
    void setFill(const QColor& c);

signals:
    // A left-button press and release inside the control, with the release's place on the
    // screen.
    void clicked(const QPoint& globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Kind m_kind;
    QColor m_fill = Qt::black;
    LeftClick m_click;
};
