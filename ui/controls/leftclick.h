#pragma once
// LeftClick: the press-then-release-inside tracking of a widget that is clicked with the left button.
#include <QMouseEvent>
#include <QRect>

class LeftClick {
public:
    // Takes a left press (and accepts the event); false for any other button.
    bool press(QMouseEvent* event)
    {
        if (event->button() != Qt::LeftButton)
            return false;
        event->accept();
        m_down = true;
        return true;
    }

    enum class Release { NotOurs, Outside, Inside };
    // A left release after a left press ends the click (the event is accepted); whether it
    // counts depends on where the button came up.
    Release release(QMouseEvent* event, const QRect& area)
    {
        if (event->button() != Qt::LeftButton || !m_down)
            return Release::NotOurs;
        event->accept();
        m_down = false;
        return area.contains(event->position().toPoint()) ? Release::Inside : Release::Outside;
    }

private:
    bool m_down = false;
};
