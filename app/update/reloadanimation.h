#pragma once
// ReloadAnimation: the version window's picture that turns when values are read again.
// A circular arrow that turns once each time it is started, kept in its parent's top right
// corner.
#include <QColor>
#include <QTimer>
#include <QWidget>

class ReloadAnimation : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFrames = 24;
    static constexpr int kFrameMs = 40;

    // `margin` from the parent's top and right edges; the side is set with setSide.
    ReloadAnimation(QWidget* parent, int margin);

    void setSide(int side);
    void setColor(const QColor& c);
    // From the first frame again; the turn ends by itself after kFrames frames.
    void start();
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    // The frame drawn last, and how many frames have been drawn since the window was made.
    int frame() const { return m_frame; }
    int framesShown() const { return m_framesShown; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    void step();

    QTimer m_timer;
    QColor m_color {0x46, 0x82, 0xB4};
    int m_margin;
    int m_frame = 0;
    int m_framesShown = 0;
};
