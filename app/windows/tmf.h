#pragma once
// TMF: the main window, the amplifier's front panel with its controls laid over the picture.
// Each action sends one command at once, blinks the touched control for a while and then reads the
// whole state back, which StateChanged shows. Everything, the amplifier's input and output
// included, runs on the UI thread and blocks it for at most the link's time-outs.
//
// No exception leaves a handler, timer or the first show: a refused connection or an amplifier
// that cannot be reached is logged, shown in the one non-modal notice, and the window keeps
// working. Without a link (the first connection failed), the next action that needs the
// amplifier connects first, and then sends what the user asked for (the volume shown, the
// input chosen, the opposite of the last power or mute state shown), never a value it just
// read back. A state query the amplifier answered not at all changes nothing shown: the
// display says the amplifier is not answering until it answers again. Closing the window
// ends the program, whatever notice is open.
//
// The top bar holds the device card (the amplifier's model and address, and whether the Plexo
// device table knows it) and, top right, the update, settings and sign-in buttons. Creating the
// window connects the Plexo user and device managers and the window's icon set; together they
// share one start-up budget (startBudgetMs of the service settings, counted from the window's
// creation), a host found silent is not asked again meanwhile, and what did not arrive stays
// empty, so the window opens in that time with every service down or silent.
#include <QColor>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PictureView;
class QToolButton;
class tcDevice;
class tcuser;
class txButton;
class txIcon;
class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class ShapeWidget;
class SvgSymbol;
class tZVStatus;
class txIcons;
class txImageScaler;

class TMF : public QMainWindow {
    Q_OBJECT
public:
    // The front-panel picture's design size and the places of the controls on it.
    static constexpr QSize kPanelSize {966, 533};
    static constexpr int kPanelMargin = 25;
    static constexpr QRect kPowerPlace {40, 119, 41, 49};
    static constexpr QRect kInputPlace {216, 136, 104, 113};
    static constexpr QRect kVolumePlace {640, 136, 113, 121};
    static constexpr QRect kMutePlace {761, 200, 20, 25};
    static constexpr QRect kDisplayPlace {358, 151, 259, 91};

    // The state colours and the blink's other colour.
    static constexpr QRgb kPowerOn = 0xFF7CFC00;
    static constexpr QRgb kPowerOff = 0xFF8B0000;
    static constexpr QRgb kMuteOn = 0xFFFF0000;
    static constexpr QRgb kMuteOff = 0xFFFFFFFF;
    static constexpr QRgb kBlack = 0xFF000000;
    static constexpr QRgb kBlinkGrey = 0xFFA9A9A9;

    // Blink cycles (ticks) and the volume repeat.
    static constexpr int kPowerMuteTicks = 10;
    static constexpr int kInputTicks = 10;
    static constexpr int kVolumeTicks = 5;
    static constexpr int kRepeatStartMs = 400;
    static constexpr int kRepeatStepMs = 40;
    static constexpr int kMaxRepeatVolume = 98;

    // The window's folder of the icon store.
    static constexpr const char* kIconSet = "IOT";

    // The device card: its place in the top bar, its height, and the room kept right of its
    // labels and round its button.
    static constexpr QRect kCardPlace {4 + 24, 4 + 24, 317, 71};
    static constexpr int kCardRightRoom = 24;
    static constexpr int kCardButtonInset = 12;
    static constexpr int kCardButtonSize = 24;
    // The device button's colours: not in the Plexo table or without an owner, and owned.
    static constexpr QRgb kDeviceUnowned = 0xFFFF0000;
    static constexpr QRgb kDeviceOwned = 0xFF008000;
    static constexpr float kHotFactor = 0.8f;
    static constexpr float kDownFactor = 0.6f;
    // The settings button's icon colours.
    static constexpr QRgb kSettingsIcon = 0xFF000000;
    static constexpr QRgb kSettingsHot = 0xFF808080;
    static constexpr QRgb kSettingsDown = 0xFFA9A9A9;

    // Creation: loads the amplifier settings (cfg) and builds the window (init).
    explicit TMF(QWidget* parent = nullptr);
    ~TMF() override;

    void init();
    // Creates the link when there is none (connecting; raises when that fails), then reads
    // the state and fills the device card: title, kind and Plexo status. An existing link is
    // kept.
    void start();
    // The link now names another amplifier, or none that answers: nothing shown of the one
    // before stays (the panel looks as before its first state read); without an answer the
    // display also says "not answering".
    void forgetState(bool answering);
    // The link's onStateChange handler.
    void StateChanged(tZVStatus* aState);

    void skPowerClick();
    void skMuteClick();
    void UpdateTimerTimer();
    void CircleInputClick(const QPoint& globalPos);
    void inputsItemSelected(QListWidgetItem* item);
    void InfoTimerTimer();
    void bVolUPMouseDown(SvgSymbol* sender, Qt::MouseButton button);
    void bVolUPMouseUp(SvgSymbol* sender, Qt::MouseButton button);
    void StartVolTimer(int adir);
    void StopVolTimer(bool aCancel);
    void VolTimerTimer();
    void UpdateVolTimerTimer();

    // The top bar's buttons. Each emits its signal, which the window it opens is connected to
    // (nothing opens while none is).
    void cfgClick();
    void DeviceClick();
    void doLogin();
    // The sign-in window's handler: the sign-in button shows the user's picture, or the
    // blank-user picture when `user` is none or has no picture.
    void onLogin(const tcuser* user);

    // The amplifier's Plexo device (none: not in the Plexo table): sets the card's status line
    // and the device button's colours, then refits the card.
    void SetPlexoDevice(std::shared_ptr<tcDevice> device);
    std::shared_ptr<tcDevice> PlexoDevice() const { return m_plexoDevice; }
    // Fits the card's width to its labels, then places the device button in its lower right
    // corner. The same texts give the same width however often it runs.
    void lbDeviceResize();

    // The volume shown while the user steps it; setting it shows its integer part.
    float setvol() const { return m_setvol; }
    void setSetvol(float v);
    // -1, 0 or 1; setting 0 sends the shown volume and starts the volume dial's blink.
    int VolDir() const { return m_volDir; }
    void setVolDir(int d);

    txImageScaler* xScaler() const { return m_scaler.get(); }
    // The window's icon set; nullptr when the service settings were not in force at creation.
    txIcons* icons() const { return m_icons.get(); }

    // The window's parts, named as the rest of the program knows them.
    QWidget* ptop = nullptr;
    QFrame* rDevice = nullptr;
    QLabel* lbDevice = nullptr;
    QLabel* lbDeviceKind = nullptr;
    QLabel* lbDeviceStatus = nullptr;
    txButton* btnDevice = nullptr;
    // Top right: the update button, the settings button and the sign-in button.
    QWidget* lotb = nullptr;
    txButton* btnSettings = nullptr;
    QToolButton* blogin = nullptr;
    QTabWidget* pc = nullptr;
    QWidget* Layout1 = nullptr;
    PictureView* img = nullptr;
    SvgSymbol* skPower = nullptr;
    ShapeWidget* CircleInput = nullptr;
    QLabel* lbInput = nullptr;
    ShapeWidget* CircleVol = nullptr;
    QLabel* lbVol = nullptr;
    SvgSymbol* bVolUP = nullptr;
    SvgSymbol* bVolDown = nullptr;
    SvgSymbol* skMute = nullptr;
    ShapeWidget* Rectangle1 = nullptr;
    QListWidget* inputs = nullptr;
    // Kept from the window's design and never shown: "Log" logs every Plexo device, "device"
    // registers the amplifier as a Plexo device for the first user, "Button3" reads the state.
    QPushButton* bLog = nullptr;
    QPushButton* bDevice = nullptr;
    QPushButton* Button3 = nullptr;
    void bLogClick();
    void bDeviceClick();
    void Button3Click();
    // On the display: shown while the amplifier does not answer the state query.
    QLabel* lbNotAnswering = nullptr;
    QPlainTextEdit* mStatus = nullptr;
    QPlainTextEdit* mInfo = nullptr;
    QTimer* InfoTimer = nullptr;
    QTimer* VolTimer = nullptr;
    QTimer* UpdateVolTimer = nullptr;
    QTimer* UpdateTimer = nullptr;
    // The picture UpdateTimer blinks; none outside a power or mute cycle.
    SvgSymbol* FlashSVG = nullptr;

signals:
    // The settings button was clicked: the settings window opens (not modal).
    void settingsRequested();
    // The device button was clicked: the device-registration window opens (not modal).
    void deviceRegistrationRequested();
    // The sign-in button was clicked: the sign-in window is prepared and shown modally; it
    // calls onLogin whenever its user changes.
    void signInRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTopBar();
    // The Plexo user and device managers (UserMan, DeviceMan), read at once from the table
    // service; only while the service settings are in force.
    void createPlexoManagers();
    // The device, settings, update and sign-in buttons (after the icon set).
    void buildTopBarButtons();
    // An icon of the window's set already in the cache, else the program's own picture of
    // that name; nullptr when neither has it. Never fetches.
    txIcon* windowIcon(const QString& name);
    void setCardText(QLabel* label, const QString& text);
    // Places the update, settings and sign-in buttons at the bar's top right.
    void placeTopRight();

    void buildPanel(QWidget* page);
    // Connects the icon set, loads every PNG and SVG of it into the icon cache and lets the
    // panel's pictures come from there.
    void connectIcons();
    void FormShow();
    void layoutPanel();
    void buildNotAnsweringMark();
    // Connects when there is no link (raises when that fails).
    void ensureLink();
    // The state query, connecting first when there is no link. An amplifier that answered
    // none of it is marked as not answering and reported; nothing shown changes.
    void readState();
    void setNotAnswering(bool on);
    void buildHiddenButtons();
    // The power or mute state shown, to be turned over by a click: read first when the panel
    // has never shown it; nothing when it is still not known (then reported).
    std::optional<bool> toggleTarget(unsigned field, const QString& what);
    // After a command: false (and reported) when the amplifier could not be reached, so that
    // no blink waits for a state that cannot come.
    bool reached(bool sent, const QString& what);
    void startCycle(QTimer* timer);
    // Runs `action`; whatever it raises is logged and shown as a notice.
    void guarded(const QString& what, const std::function<void()>& action);
    void report(const QString& what, const QString& message);
    void saveScreenshot();

    std::unique_ptr<txImageScaler> m_scaler;
    std::unique_ptr<txIcons> m_icons;
    // The program's own pictures standing in for icons the set did not load.
    std::vector<std::unique_ptr<txIcon>> m_ownIcons;
    std::shared_ptr<tcDevice> m_plexoDevice;
    bool m_ownsPlexo = false;
    bool m_iconProvider = false;
    bool m_shown = false;
    bool m_fillPanel = false;
    // What the panel shows of the amplifier: the tZVStatus fields it has shown so far, and the
    // power and mute states among them.
    unsigned m_known = 0;
    bool m_power = false;
    bool m_mute = false;
    float m_setvol = 0;
    int m_volDir = 0;
    int m_updateTicks = 0;
    int m_infoTicks = 0;
    int m_updateVolTicks = 0;
    QString m_screenshotFile;
    // Since the window's creation began (its start-up budget counts from there).
    QElapsedTimer m_made;
};

// The process's main window, made by start-up; nullptr before and after.
TMF* MF();
void createMF();
void destroyMF();
