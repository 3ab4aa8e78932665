/*
 * Paints a borderless filled ellipse or rectangle over the whole widget and turns a left press
 * followed by a left release inside it into clicked, with LeftClick holding the pressed state
 * between the two events.
 */
#include "ui/controls/shapewidget.h"

#include <QMouseEvent>
#include <QPainter>

ShapeWidget::ShapeWidget(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind)
{}

void ShapeWidget::setFill(const QColor& c)
{
    if (c == m_fill)
        return;
    m_fill = c;
    update();
}

void ShapeWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_fill);
    const QRectF r = QRectF(rect());
    if (m_kind == Kind::Ellipse)
        p.drawEllipse(r);
    else
        p.drawRect(r);
}

void ShapeWidget::mousePressEvent(QMouseEvent* event)
{
    // Buttons other than the left one go on to QWidget's handling.
    if (!m_click.press(event))
        QWidget::mousePressEvent(event);
}

void ShapeWidget::mouseReleaseEvent(QMouseEvent* event)
{
    const LeftClick::Release r = m_click.release(event, rect());
    if (r == LeftClick::Release::NotOurs)
        QWidget::mouseReleaseEvent(event);
    else if (r == LeftClick::Release::Inside)
        emit clicked(event->globalPosition().toPoint());
}
