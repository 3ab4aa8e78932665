#include "ui/controls/shapewidget.h"

#include <QMouseEvent>
#include <QPainter>

ShapeWidget::ShapeWidget(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind)
{
}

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
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    m_leftDown = true;
}

void ShapeWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_leftDown) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    m_leftDown = false;
    if (rect().contains(event->position().toPoint()))
        emit clicked(event->globalPosition().toPoint());
}
