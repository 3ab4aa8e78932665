/*
 * Draws a circular arrow that turns once each time start is called. A timer steps a frame counter
 * and asks for a repaint on each step. An event filter on the parent keeps the arrow in the
 * parent's top right corner after each resize. The painted angle depends only on the frame, so
 * stop leaves the arrow upright.
 */
#include "app/update/reloadanimation.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

ReloadAnimation::ReloadAnimation(QWidget* parent, int margin) : QWidget(parent), m_margin(margin)
{
    setObjectName(QStringLiteral("skReload"));
    // Lets clicks through to the inspector underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(kFrameMs);
    connect(&m_timer, &QTimer::timeout, this, &ReloadAnimation::step);
    if (parent)
        parent->installEventFilter(this);
    // Placed at once, so it sits in the corner even before the parent's first resize.
    place();
}

void ReloadAnimation::setSide(int side)
{
    resize(side, side);
    place();
}

void ReloadAnimation::setColor(const QColor& c)
{
    m_color = c;
    update();
}

void ReloadAnimation::start()
{
    m_frame = 0;
    m_timer.start();
    raise();
    update();
}

void ReloadAnimation::stop()
{
    m_timer.stop();
    m_frame = 0;
    update();
}

void ReloadAnimation::step()
{
    // With kFrames 24 and kFrameMs 40, one turn takes about 960 ms; on the 24th step the frame
    // wraps to 0 and the timer stops, leaving the arrow upright.
    if (++m_frame >= kFrames) {
        m_frame = 0;
        m_timer.stop();
    }
    update();
}

bool ReloadAnimation::eventFilter(QObject* watched, QEvent* event)
{
    // Only the parent's resize moves it; a change of its own size goes through setSide, which
    // calls place itself.
    if (watched == parent() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void ReloadAnimation::place()
{
    if (auto* p = parentWidget())
        move(p->width() - m_margin - width(), m_margin);
}

void ReloadAnimation::paintEvent(QPaintEvent*)
{
    ++m_framesShown;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    const qreal pen = qMax<qreal>(1.5, side / 9);
    // The ring is inset by one and a half pen widths so the stroke and the arrow head stay inside
    // the widget; for side 28 the pen is 28/9, about 3.1, and the inset about 4.7.
    const QRectF ring = QRectF(0, 0, side, side).adjusted(pen * 1.5, pen * 1.5, -pen * 1.5, -pen * 1.5);
    p.translate(ring.center());
    // Rotation about the ring's centre, for example frame 6 of 24 turns it 90 degrees.
    p.rotate(360.0 * m_frame / kFrames);
    p.translate(-ring.center());
    p.setPen(QPen(m_color, pen, Qt::SolidLine, Qt::RoundCap));
    // Three quarters of a circle and an arrow head at its end.
    p.drawArc(ring, 90 * 16, 270 * 16);
    // The head sits where the arc starts, at the top of the ring, and points right along the open
    // quarter.
    const QPointF tip(ring.center().x(), ring.top());
    QPainterPath head;
    head.moveTo(tip + QPointF(-pen * 1.6, -pen * 1.4));
    head.lineTo(tip + QPointF(pen * 1.4, 0));
    head.lineTo(tip + QPointF(-pen * 1.6, pen * 1.4));
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawPath(head);
}
