#include "app/windows/tmf.h"

#include "amplifier/ezverror.h"
#include "amplifier/tzv.h"
#include "amplifier/tzvcfg.h"
#include "amplifier/tzvstatus.h"
#include "app/diagnostics.h"
#include "app/plexo/tcdeviceman.h"
#include "app/plexo/tcuserman.h"
#include "app/update/txappupdateui.h"
#include "app/tservicescfg.h"
#include "app/windows/windowpicture.h"
#include "core/boundedtext.h"
#include "core/exceptiontext.h"
#include "core/io/httptransfer.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "logging/frontend/notice.h"
#include "services/client/icons/icondecoder.h"
#include "services/client/icons/pictureworker.h"
#include "services/client/icons/txicons.h"
#include "ui/controls/iconsource.h"
#include "ui/controls/pictureview.h"
#include "ui/controls/shapewidget.h"
#include "ui/controls/svgsymbol.h"
#include "ui/controls/svgdrawing.h"
#include "ui/controls/svgtext.h"
#include "ui/controls/tximagescaler.h"
#include "ui/controls/txbutton.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSvgRenderer>
#include <QTabBar>
#include <QTabWidget>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <exception>

// The resource file lives in this static library; naming it keeps the linker from dropping it.
static void initPanelResources()
{
    Q_INIT_RESOURCE(zelvo_panel);
}

namespace {

TMF* g_mf = nullptr;

const QString kPanelArt = QStringLiteral(":/zelvo/panel/frontpanel.svg");
const QString kPowerArt = QStringLiteral(":/zelvo/panel/power.svg");
const QString kMuteArt = QStringLiteral(":/zelvo/panel/mute.svg");

TLogger& tmfLog()
{
    return vyrnFor(QStringLiteral("TMF"));
}

QByteArray resource(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QLabel* panelLabel(QWidget* parent, const QString& name, const QString& text, int pixelSize, bool bold)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    // Clicks go to the dial below the text.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(pal);
    return label;
}

SvgSymbol* symbol(QWidget* parent, const QString& name, const QByteArray& svg, const QRect& place)
{
    auto* s = new SvgSymbol(parent);
    s->setObjectName(name);
    s->setSvg(svg);
    s->setGeometry(place);
    s->setCursor(Qt::PointingHandCursor);
    return s;
}

QTimer* cycleTimer(QObject* parent, const QString& name, int intervalMs)
{
    auto* t = new QTimer(parent);
    t->setObjectName(name);
    t->setInterval(intervalMs);
    return t;
}

bool isBlack(const QColor& c)
{
    return c.isValid() && c.rgba() == TMF::kBlack;
}

} // namespace

TMF::TMF(QWidget* parent) : QMainWindow(parent)
{
    m_made.start();
    initPanelResources();
    setObjectName(QStringLiteral("MF"));
    // The amplifier's settings come first: the panel's input list is made from them.
    createCfg();
    {
        // Every service call made while the window is made shares one budget, and a host that
        // stayed silent is asked once: the window comes up in that time whatever the peers do.
        const int budgetMs =
            qMax(0, servicesCfg() ? servicesCfg()->startBudgetMs : tServicesCFG::kDefaultStartBudgetMs);
        const HttpThreadDeadline budget {QDeadlineTimer(budgetMs)};
        init();
        const QStringList silent = HttpThreadDeadline::silentHosts();
        if (!silent.isEmpty() || HttpThreadDeadline::current().hasExpired())
            tmfLog().Send(QStringLiteral("start-up"),
                          QStringLiteral("the window was made in %1 ms of its %2 ms budget; %3; what did not arrive "
                                         "stays empty")
                              .arg(m_made.elapsed())
                              .arg(budgetMs)
                              .arg(silent.isEmpty() ? QStringLiteral("the budget ran out")
                                                    : QStringLiteral("not answering: ") +
                                           boundedText(silent.join(QStringLiteral(", ")))),
                          xWarn);
    }
    m_screenshotFile = qEnvironmentVariable("ZELVO_SCREENSHOT");
}

TMF::~TMF()
{
    // The pictures' provider reads this window's icon set.
    if (m_iconProvider)
        IconSource::setProvider({});
    if (img)
        img->onResize = nullptr;
    if (tZV* zv = ZV(); zv && zv->onStateChange == TZVStateEvent(this, &TMF::StateChanged))
        zv->onStateChange.clear();
    // The update button is a child of the bar and goes with it; its controller goes here.
    if (AUI() && AUI()->Btn && AUI()->Btn->window() == this)
        destroyAUI();
    m_plexoDevice.reset();
    if (m_ownsPlexo) {
        delete std::exchange(DeviceMan, nullptr);
        delete std::exchange(UserMan, nullptr);
    }
    if (g_mf == this)
        g_mf = nullptr;
}

void TMF::init()
{
    setWindowTitle(QStringLiteral("Form4"));
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    buildTopBar();
    column->addWidget(ptop);

    pc = new QTabWidget(central);
    pc->setObjectName(QStringLiteral("pc"));
    pc->setDocumentMode(true);
    auto* panelPage = new QWidget;
    pc->addTab(panelPage, QStringLiteral("Panel"));
    mStatus = new QPlainTextEdit;
    mStatus->setObjectName(QStringLiteral("mStatus"));
    mStatus->setReadOnly(true);
    pc->addTab(mStatus, QStringLiteral("Status"));
    mInfo = new QPlainTextEdit;
    mInfo->setObjectName(QStringLiteral("mInfo"));
    mInfo->setReadOnly(true);
    pc->addTab(mInfo, QStringLiteral("Info"));
    // Only the panel is meant to be seen; the other pages hold texts for diagnostics.
    pc->tabBar()->hide();
    column->addWidget(pc, 1);

    buildPanel(panelPage);
    buildNotAnsweringMark();
    createPlexoManagers();
    connectIcons();
    buildTopBarButtons();
    buildHiddenButtons();

    InfoTimer = cycleTimer(this, QStringLiteral("InfoTimer"), 400);
    VolTimer = cycleTimer(this, QStringLiteral("VolTimer"), kRepeatStartMs);
    UpdateVolTimer = cycleTimer(this, QStringLiteral("UpdateVolTimer"), 500);
    UpdateTimer = cycleTimer(this, QStringLiteral("UpdateTimer"), 500);
    connect(InfoTimer, &QTimer::timeout, this, &TMF::InfoTimerTimer);
    connect(VolTimer, &QTimer::timeout, this, &TMF::VolTimerTimer);
    connect(UpdateVolTimer, &QTimer::timeout, this, &TMF::UpdateVolTimerTimer);
    connect(UpdateTimer, &QTimer::timeout, this, &TMF::UpdateTimerTimer);

    resize(1020, 736);
}

void TMF::connectIcons()
{
    if (!servicesCfg()) {
        tmfLog().Send(QStringLiteral("icons"),
                      QStringLiteral("no service settings in force: the panel keeps its own pictures"), xWarn);
        return;
    }
    try {
        // As the icon store expects the window's set: made without an address, the folder set
        // (connect and list), then the service's address with load-all (fetch every PNG and
        // SVG). A set made without an address connects to the service's own, so load-all is
        // set first and the one listing serves it; the address is set again only when it
        // differs. It runs on the UI thread before the window is shown, so the whole of it is
        // one pass with a time budget and bounded in icons and bytes: a slow, silent or
        // boundless service costs at most the budget, and what did not load keeps the
        // program's own pictures.
        QElapsedTimer passTime;
        passTime.start();
        m_icons.reset(newObject<txIcons>());
        m_icons->beginPass(iconPassLimits().budgetMs);
        m_icons->doLoadAll = true;
        m_icons->SetRootPath(QString::fromLatin1(kIconSet));
        if (m_icons->getURI() != frameworkServiceURI())
            m_icons->SetURI(frameworkServiceURI());
        m_icons->endPass();
        const int loaded = m_icons->loadedCount();
        qCDebug(lcApp) << "main window: icon set" << kIconSet << "with" << loaded << "icons in" << passTime.elapsed()
                       << "ms" << m_icons->passSkipped() << m_icons->geterror();
        if (!m_icons->Ready)
            tmfLog().Send(
                QStringLiteral("icons"),
                QStringLiteral("the icon set %1 could not be loaded from %2 (%3); the panel keeps its own pictures")
                    .arg(QString::fromLatin1(kIconSet), boundedText(m_icons->getURI()),
                         boundedText(m_icons->geterror())),
                xWarn);
        else
            tmfLog().Send(QStringLiteral("icons"),
                          QStringLiteral("%1 icons of %2 in the cache").arg(loaded).arg(QString::fromLatin1(kIconSet)),
                          loaded == 0 ? xWarn : xNormal);
        if (!m_icons->passSkipped().isEmpty())
            tmfLog().Send(
                QStringLiteral("icons"),
                QStringLiteral("%1: the rest of the set %2 is skipped; the panel keeps its own pictures for it")
                    .arg(m_icons->passSkipped(), QString::fromLatin1(kIconSet)),
                xWarn);

        IconSource::setProvider([set = m_icons.get()](const QString& name) -> QByteArray {
            // Only icons already in the cache: a press on a button never waits for the network.
            if (!set->GotIcon(name))
                return {};
            const txIcon* icon = set->GetIcon(name);
            if (!icon || icon->SVG.isEmpty())
                return {};
            QByteArray svg = icon->SVG.toUtf8();
            // A picture that does not draw would leave the button blank: the program's own
            // stands in for it. So it does for one whose drawing would take too long, at the
            // largest size an icon is drawn. The program's renderer gets only a text that the
            // picture worker drew at that size within its limits.
            QSvgRenderer check;
            return vetSvgText(svg) && loadCappedSvg(check, svg) &&
                    svgDrawsWithin(check, QSize(kMaxIconSide, kMaxIconSide))
                ? svg
                : QByteArray();
        });
        m_iconProvider = true;
        bVolUP->setSvg(IconSource::svg(QStringLiteral("up-svg")));
        bVolDown->setSvg(IconSource::svg(QStringLiteral("down-svg")));
    } catch (...) {
        tmfLog().error(QStringLiteral("icons"), currentExceptionText());
    }
}

void TMF::buildPanel(QWidget* page)
{
    Layout1 = page;
    Layout1->setObjectName(QStringLiteral("Layout1"));
    Layout1->installEventFilter(this);

    img = new PictureView(Layout1);
    img->setObjectName(QStringLiteral("img"));
    img->setSvg(resource(kPanelArt));
    // At its design size until the first show: the scaler records the places from there.
    img->setGeometry(QRect(QPoint(kPanelMargin, kPanelMargin), kPanelSize));

    skPower = symbol(img, QStringLiteral("skPower"), resource(kPowerArt), kPowerPlace);
    // Grey until the first state is read: the power state is not known yet.
    skPower->setColor(QColor::fromRgba(kBlinkGrey));
    connect(skPower, &SvgSymbol::clicked, this, &TMF::skPowerClick);

    CircleInput = new ShapeWidget(ShapeWidget::Kind::Ellipse, img);
    CircleInput->setObjectName(QStringLiteral("CircleInput"));
    CircleInput->setGeometry(kInputPlace);
    CircleInput->setCursor(Qt::PointingHandCursor);
    lbInput = panelLabel(CircleInput, QStringLiteral("lbInput"), QStringLiteral("Input"), 16, true);
    lbInput->setWordWrap(true);
    lbInput->setGeometry(QRect(QPoint(0, 0), kInputPlace.size()).adjusted(6, 6, -6, -6));
    connect(CircleInput, &ShapeWidget::clicked, this, &TMF::CircleInputClick);

    CircleVol = new ShapeWidget(ShapeWidget::Kind::Ellipse, img);
    CircleVol->setObjectName(QStringLiteral("CircleVol"));
    CircleVol->setGeometry(kVolumePlace);
    // The label first, so the buttons lie above it.
    lbVol = panelLabel(CircleVol, QStringLiteral("lbVol"), QStringLiteral("--"), 34, true);
    lbVol->setGeometry(QRect(QPoint(0, 0), kVolumePlace.size()).adjusted(15, 15, -15, -15));
    bVolUP = symbol(CircleVol, QStringLiteral("bVolUP"), IconSource::svg(QStringLiteral("up-svg")),
                    QRect(0, 0, kVolumePlace.width(), 30));
    bVolDown = symbol(CircleVol, QStringLiteral("bVolDown"), IconSource::svg(QStringLiteral("down-svg")),
                      QRect(0, kVolumePlace.height() - 30, kVolumePlace.width(), 30));
    for (SvgSymbol* b : {bVolUP, bVolDown}) {
        connect(b, &SvgSymbol::pressed, this, [this, b](Qt::MouseButton button) { bVolUPMouseDown(b, button); });
        connect(b, &SvgSymbol::released, this, [this, b](Qt::MouseButton button) { bVolUPMouseUp(b, button); });
    }

    skMute = symbol(img, QStringLiteral("skMute"), resource(kMuteArt), kMutePlace);
    skMute->setColor(QColor::fromRgba(kMuteOff));
    connect(skMute, &SvgSymbol::clicked, this, &TMF::skMuteClick);

    Rectangle1 = new ShapeWidget(ShapeWidget::Kind::Rectangle, img);
    Rectangle1->setObjectName(QStringLiteral("Rectangle1"));
    Rectangle1->setGeometry(kDisplayPlace);

    inputs = new QListWidget(Layout1);
    inputs->setObjectName(QStringLiteral("inputs"));
    inputs->setGeometry(408, 323, 200, 289);
    inputs->setFocusPolicy(Qt::NoFocus);
    inputs->setSelectionMode(QAbstractItemView::SingleSelection);
    inputs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    inputs->setStyleSheet(QStringLiteral(
        "QListWidget#inputs { background-color: rgba(0, 0, 0, 230); border: 1px solid #505050; outline: none; }"
        "QListWidget#inputs::item { color: #ffffff; }"
        "QListWidget#inputs::item:selected { color: #008000; background: transparent; }"));
    for (const QString& name : cfg()->inputList.list) {
        auto* item = new QListWidgetItem(name, inputs);
        item->setSizeHint(QSize(0, 25));
    }
    inputs->hide();
    connect(inputs, &QListWidget::itemClicked, this, &TMF::inputsItemSelected);
}

void TMF::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    FormShow();
}

void TMF::FormShow()
{
    guarded(QStringLiteral("Showing the panel"), [this] {
        m_scaler.reset(newObject<txImageScaler>(img));
        txImageScaler* scaler = m_scaler.get();
        img->onResize = [scaler](QWidget* sender) { scaler->doResize(sender); };
        m_fillPanel = true;
        layoutPanel();
        onLogin(nullptr);
    });
    // After the show, so the window is up while the link connects.
    QTimer::singleShot(0, this, [this] {
        guarded(QStringLiteral("Connecting to the amplifier"), [this] { start(); });
        // Without a state to show (no amplifier, or it did not answer), the first window is the
        // picture: taken once the attempt is over.
        if (!m_screenshotFile.isEmpty())
            QTimer::singleShot(0, this, &TMF::saveScreenshot);
    });
}

bool TMF::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Layout1 && event->type() == QEvent::Resize)
        layoutPanel();
    const bool cardLabel = watched == lbDevice || watched == lbDeviceKind || watched == lbDeviceStatus;
    if (cardLabel && event->type() == QEvent::MouseButtonDblClick)
        guarded(QStringLiteral("Reading the amplifier"), [this] { start(); });
    else if (cardLabel && event->type() == QEvent::Resize)
        lbDeviceResize();
    else if (event->type() == QEvent::Resize && (watched == ptop || (AUI() && watched == AUI()->Btn)))
        placeTopRight();
    return QMainWindow::eventFilter(watched, event);
}

void TMF::layoutPanel()
{
    if (!m_fillPanel)
        return;
    // Stretched without keeping the aspect ratio: the overlays follow the artwork exactly.
    const QRect area = Layout1->rect().adjusted(kPanelMargin, kPanelMargin, -kPanelMargin, -kPanelMargin);
    img->setGeometry(QRect(area.topLeft(), area.size().expandedTo(QSize(0, 0))));
}

void TMF::start()
{
    if (!ZV()) {
        createZV();
        tmfLog().Send(QStringLiteral("connected"),
                      QStringLiteral("%1:%2").arg(boundedText(cfg()->host)).arg(cfg()->port));
    }
    tZV* zv = ZV();
    zv->onStateChange = TZVStateEvent(this, &TMF::StateChanged);
    readState();
    zv->Doinfo();
    setCardText(lbDevice, zv->model + QStringLiteral(" - ") + zv->mac);
    setCardText(lbDeviceKind, QStringLiteral("Zelveo"));
    // The amplifier's Plexo identity is its configured host, compared exactly; an empty one
    // would name this computer instead.
    SetPlexoDevice(DeviceMan && !zv->mac.isEmpty() ? DeviceMan->GetDevice(zv->mac) : nullptr);
    mInfo->clear();
}

void TMF::StateChanged(tZVStatus* aState)
{
    if (!aState)
        return;
    // A partial read shows what was answered and keeps the rest as it was shown.
    mStatus->setPlainText(ZV() ? ZV()->LastStateXML : QString());
    if (aState->has(tZVStatus::InputField)) {
        lbInput->setText(aState->InputDisplay);
        for (int i = 0; i < inputs->count(); ++i) {
            QListWidgetItem* item = inputs->item(i);
            item->setSelected(item->text().compare(aState->InputDisplay, Qt::CaseInsensitive) == 0);
        }
    }
    if (aState->has(tZVStatus::VolumeField)) {
        lbVol->setText(QString::number(aState->MasterVolume));
        m_setvol = float(aState->MasterVolume);
    }
    if (aState->has(tZVStatus::PowerField)) {
        m_power = aState->power;
        skPower->setColor(QColor::fromRgba(m_power ? kPowerOn : kPowerOff));
        for (QWidget* w : std::initializer_list<QWidget*> {CircleInput, CircleVol, bVolUP, bVolDown, skMute})
            w->setVisible(m_power);
    }
    if (aState->has(tZVStatus::MuteField)) {
        m_mute = aState->Mute;
        skMute->setColor(QColor::fromRgba(m_mute ? kMuteOn : kMuteOff));
    }
    m_known |= aState->answered;
    CircleInput->setFill(QColor::fromRgba(kBlack));
    CircleVol->setFill(QColor::fromRgba(kBlack));
    setNotAnswering(false);

    if (!m_screenshotFile.isEmpty())
        QTimer::singleShot(0, this, &TMF::saveScreenshot);
}

void TMF::saveScreenshot()
{
    const QString file = std::exchange(m_screenshotFile, QString());
    if (file.isEmpty())
        return;
    const bool ok = writeWindowPicture(windowPicture(this), file);
    if (ok)
        tmfLog().Send(QStringLiteral("screenshot"),
                      QStringLiteral("%1, %2 ms after the window's creation").arg(file).arg(m_made.elapsed()));
    else
        tmfLog().error(QStringLiteral("screenshot"), file);
    qCDebug(lcApp) << "main window: screenshot" << file << (ok ? "written" : "failed");
}

void TMF::skPowerClick()
{
    guarded(QStringLiteral("Power"), [this] {
        const std::optional<bool> on = toggleTarget(tZVStatus::PowerField, QStringLiteral("Power"));
        if (!on || !reached(ZV()->SetPower(*on), QStringLiteral("Power")))
            return;
        FlashSVG = skPower;
        startCycle(UpdateTimer);
    });
}

void TMF::skMuteClick()
{
    guarded(QStringLiteral("Mute"), [this] {
        const std::optional<bool> mute = toggleTarget(tZVStatus::MuteField, QStringLiteral("Mute"));
        if (!mute || !reached(ZV()->SetMute(*mute), QStringLiteral("Mute")))
            return;
        FlashSVG = skMute;
        startCycle(UpdateTimer);
    });
}

void TMF::UpdateTimerTimer()
{
    guarded(QStringLiteral("Reading the amplifier's state"), [this] {
        ++m_updateTicks;
        if (FlashSVG)
            FlashSVG->setColor(QColor::fromRgba(isBlack(FlashSVG->color()) ? kBlinkGrey : kBlack));
        if (m_updateTicks >= kPowerMuteTicks) {
            UpdateTimer->stop();
            m_updateTicks = 0;
            FlashSVG = nullptr;
            readState();
        }
    });
}

void TMF::CircleInputClick(const QPoint& globalPos)
{
    guarded(QStringLiteral("Input list"), [this, globalPos] {
        // At the click, but whole inside the panel page so that no entry is out of reach.
        const QPoint at = Layout1->mapFromGlobal(globalPos);
        const int x = std::clamp(at.x(), 0, std::max(0, Layout1->width() - inputs->width()));
        const int y = std::clamp(at.y(), 0, std::max(0, Layout1->height() - inputs->height()));
        inputs->move(x, y);
        inputs->raise();
        inputs->show();
    });
}

void TMF::inputsItemSelected(QListWidgetItem* item)
{
    inputs->hide();
    if (!item)
        return;
    const QString name = item->text();
    guarded(QStringLiteral("Input"), [this, name] {
        ensureLink();
        if (reached(ZV()->SetInput(name), QStringLiteral("Input")))
            startCycle(InfoTimer);
    });
}

void TMF::InfoTimerTimer()
{
    guarded(QStringLiteral("Reading the amplifier's state"), [this] {
        CircleInput->setFill(QColor::fromRgba(isBlack(CircleInput->fill()) ? kBlinkGrey : kBlack));
        ++m_infoTicks;
        if (m_infoTicks >= kInputTicks) {
            InfoTimer->stop();
            m_infoTicks = 0;
            readState();
        }
    });
}

void TMF::bVolUPMouseDown(SvgSymbol* sender, Qt::MouseButton button)
{
    guarded(QStringLiteral("Volume"), [this, sender, button] {
        const bool up = sender == bVolUP;
        const int dir = up ? 1 : -1;
        if (button == Qt::LeftButton) {
            sender->setSvg(IconSource::svg(up ? QStringLiteral("upg-svg") : QStringLiteral("downg-svg")));
            setVolDir(dir);
            // The press itself is not held to the knob's range; only the repeat is.
            setSetvol(m_setvol + float(dir));
            StartVolTimer(dir);
        } else {
            setVolDir(dir);
            VolTimer->setInterval(kRepeatStartMs);
            setSetvol(m_setvol + float(dir));
            VolTimer->start();
        }
    });
}

void TMF::bVolUPMouseUp(SvgSymbol* sender, Qt::MouseButton)
{
    try {
        sender->setSvg(IconSource::svg(sender == bVolUP ? QStringLiteral("up-svg") : QStringLiteral("down-svg")));
    } catch (const std::exception&) {
        tmfLog().error(QStringLiteral("volume button picture"), currentExceptionText());
    }
    StopVolTimer(false);
}

void TMF::StartVolTimer(int adir)
{
    setVolDir(adir);
    VolTimer->setInterval(kRepeatStartMs);
    VolTimer->start();
}

void TMF::StopVolTimer(bool aCancel)
{
    VolTimer->stop();
    if (!aCancel)
        setVolDir(0);
}

void TMF::VolTimerTimer()
{
    const float x = m_setvol + float(m_volDir);
    if (x >= 0 && x <= kMaxRepeatVolume)
        setSetvol(x);
    if (VolTimer->interval() >= 2 * kRepeatStepMs)
        VolTimer->setInterval(VolTimer->interval() - kRepeatStepMs);
}

void TMF::UpdateVolTimerTimer()
{
    guarded(QStringLiteral("Reading the amplifier's state"), [this] {
        CircleVol->setFill(QColor::fromRgba(isBlack(CircleVol->fill()) ? kBlinkGrey : kBlack));
        ++m_updateVolTicks;
        if (m_updateVolTicks >= kVolumeTicks) {
            UpdateVolTimer->stop();
            m_updateVolTicks = 0;
            readState();
        }
    });
}

void TMF::setSetvol(float v)
{
    m_setvol = v;
    lbVol->setText(QString::number(int(v)));
}

void TMF::setVolDir(int d)
{
    m_volDir = d;
    if (d != 0)
        return;
    guarded(QStringLiteral("Volume"), [this] {
        // The user's value: connecting reads the state, which would show the old volume.
        const float wanted = m_setvol;
        ensureLink();
        setSetvol(wanted);
        if (reached(ZV()->SetVolume(int(wanted)), QStringLiteral("Volume")))
            startCycle(UpdateVolTimer);
    });
}

void TMF::ensureLink()
{
    if (!ZV())
        start();
}

void TMF::readState()
{
    if (!ZV()) {
        start();
        return;
    }
    try {
        ZV()->status();
    } catch (const EZVNotAnswering&) {
        setNotAnswering(true);
        report(QStringLiteral("Reading the amplifier's state"), currentExceptionText());
    }
}

void TMF::buildNotAnsweringMark()
{
    lbNotAnswering = new QLabel(QStringLiteral("not answering"), Rectangle1);
    lbNotAnswering->setObjectName(QStringLiteral("lbNotAnswering"));
    lbNotAnswering->setAlignment(Qt::AlignCenter);
    lbNotAnswering->setAttribute(Qt::WA_TransparentForMouseEvents);
    lbNotAnswering->setGeometry(QRect(QPoint(0, 0), kDisplayPlace.size()));
    QFont f = lbNotAnswering->font();
    f.setPixelSize(22);
    f.setBold(true);
    lbNotAnswering->setFont(f);
    QPalette pal = lbNotAnswering->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(kMuteOn));
    lbNotAnswering->setPalette(pal);
    lbNotAnswering->hide();
}

void TMF::setNotAnswering(bool on)
{
    lbNotAnswering->setVisible(on);
}

void TMF::forgetState(bool answering)
{
    m_known = 0;
    m_power = m_mute = false;
    m_setvol = 0;
    lbInput->setText(QStringLiteral("Input"));
    lbVol->setText(QStringLiteral("--"));
    mStatus->clear();
    skPower->setColor(QColor::fromRgba(kBlinkGrey));
    skMute->setColor(QColor::fromRgba(kMuteOff));
    for (QWidget* w : std::initializer_list<QWidget*> {CircleInput, CircleVol, bVolUP, bVolDown, skMute})
        w->setVisible(true);
    for (int i = 0; i < inputs->count(); ++i)
        inputs->item(i)->setSelected(false);
    setNotAnswering(!answering);
}

std::optional<bool> TMF::toggleTarget(unsigned field, const QString& what)
{
    const auto shown = [this, field]() -> std::optional<bool> {
        if (!(m_known & field))
            return std::nullopt;
        return field == tZVStatus::PowerField ? !m_power : !m_mute;
    };
    // Taken before connecting: the state read on the way is not what the user pressed against.
    std::optional<bool> target = shown();
    if (!ZV())
        start();
    else if (!target)
        readState();
    if (!target)
        target = shown();
    if (!target)
        report(what,
               QStringLiteral(
                   "the amplifier's state is not known, so the press cannot tell on from off; nothing was sent"));
    return target;
}

bool TMF::reached(bool sent, const QString& what)
{
    tZV* zv = ZV();
    // A command that failed on a live connection is left to the state read that follows.
    if (sent || !zv || zv->telnet->connected())
        return true;
    report(what, QStringLiteral("the amplifier cannot be reached (%1); nothing was sent").arg(zv->error));
    return false;
}

void TMF::startCycle(QTimer* timer)
{
    // A cycle already running keeps its count and its rhythm.
    if (!timer->isActive())
        timer->start();
}

void TMF::guarded(const QString& what, const std::function<void()>& action)
{
    try {
        action();
    } catch (const EZVNotAnswering&) {
        setNotAnswering(true);
        report(what, currentExceptionText());
    } catch (const std::exception&) {
        report(what, currentExceptionText());
    } catch (...) {
        report(what, QStringLiteral("unknown error"));
    }
}

void TMF::report(const QString& what, const QString& message)
{
    try {
        // Messages quote settings and peers (a host name, a reply): laid out whole, a long one
        // would hold the UI thread.
        const QString text = boundedText(message);
        tmfLog().error(what, text);
        showNotice(what + QStringLiteral(": ") + text);
    } catch (...) {
        // Reporting must not throw back into the event loop.
    }
}

void TMF::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    // The program ends with its main window, even while a notice (a window of its own) is open.
    if (event->isAccepted())
        QCoreApplication::quit();
}

TMF* MF()
{
    return g_mf;
}

void createMF()
{
    if (!g_mf)
        g_mf = new TMF;
}

void destroyMF()
{
    delete std::exchange(g_mf, nullptr);
}
