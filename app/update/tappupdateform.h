#pragma once
// TAppUpdateFormVCL: the version window, with the versions, release notes, update status and settings.
// The running version beside the one it replaced, the release notes page, and the auto-update
// status and settings in property inspectors, with a button that asks the update thread to check at
// once. Made on first use, built on its first show, kept (hidden when closed) for later shows. UI
// thread only.
#include "ui/controls/txlooks.h"

#include <QWidget>

class QPushButton;
class ReloadAnimation;
class QScrollArea;
class QTabWidget;
class QTimer;
class txAppUpdateUI;
class txix;

class TAppUpdateFormVCL : public QWidget {
    Q_OBJECT
public:
    // The colours the window uses where its controller's are 0 (not set): the light set.
    static constexpr quint32 kDefaultBG = 0xFFFFFFFF;
    static constexpr quint32 kDefaultText = 0xFF000000;
    static constexpr quint32 kDefaultHeading = 0xFF4682B4;
    // How often the status inspector reads its values again while its page shows.
    static constexpr int kStatusRefreshMs = 4000;
    // After the first show: time for the version inspectors to paint (and so measure) their rows.
    static constexpr int kSizeDelayMs = 300;
    // The status and settings inspectors' rows.
    static constexpr int kRowHeight = 32;

    explicit TAppUpdateFormVCL(txAppUpdateUI* owner, QWidget* parent = nullptr);

    // A colour of 0 is fully transparent: text drawn in it would be invisible, so it means
    // "use the default".
    static quint32 colourOr(quint32 colour, quint32 fallback) { return colour == 0 ? fallback : colour; }

    QTabWidget* pc = nullptr;
    QWidget* pVer = nullptr;
    QWidget* pRN = nullptr;
    QWidget* pCFG = nullptr;
    QScrollArea* sbVer = nullptr;
    QScrollArea* sbcfg = nullptr;
    QPushButton* bChecknow = nullptr;
    QTimer* auTimer = nullptr;
    QTimer* SizeTimer = nullptr;
    txix* ThisVer = nullptr;
    txix* OldVer = nullptr;
    txix* cfg = nullptr;
    txix* info = nullptr;
    // On the status inspector's heading: turns when its values are read again.
    ReloadAnimation* skReload = nullptr;

    void CreateUI();
    void pcChange(int index);
    void bChecknowClick();
    void auTimerTimer();
    // Fits the version columns and sizes the window to them.
    void SizeTimerTimer();
    // Shows of the window so far.
    int shows() const { return m_shows; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    txAppUpdateUI* m_owner;
    int m_shows = 0;
};
