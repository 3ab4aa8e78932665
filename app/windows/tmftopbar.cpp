// The main window's top bar: the device card with the amplifier's Plexo status, the update,
// settings and sign-in buttons, and the Plexo managers the card and the sign-in read.
#include "app/windows/tmf.h"

#include "app/diagnostics.h"
#include "app/plexo/plexorecords.h"
#include "app/plexo/tcdeviceman.h"
#include "app/plexo/tcuserman.h"
#include "app/tservicescfg.h"
#include "app/update/txappupdateui.h"
#include "app/windows/darkencolor.h"
#include "core/boundedtext.h"
#include "core/exceptiontext.h"
#include "core/io/httptransfer.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "services/client/icons/icondecoder.h"
#include "services/client/icons/pictureworker.h"
#include "services/client/icons/txicons.h"
#include "services/client/icons/bitmapcollection.h"
#include "ui/controls/bitmappicture.h"
#include "ui/controls/iconsource.h"
#include "ui/controls/svgdrawing.h"
#include "ui/controls/svgtext.h"
#include "ui/controls/txbutton.h"
#include "ui/controls/txlabel.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QSvgRenderer>
#include <QToolButton>

#include <algorithm>
#include <memory>

namespace {

TLogger& topBarLog()
{
    return vyrnFor(QStringLiteral("TMF"));
}

// The top right group: its distance from the bar's right edge and top, its height and padding.
constexpr int kGroupRight = 5;
constexpr int kGroupTop = 8;
constexpr int kGroupHeight = 48;
constexpr int kGroupPadding = 4;
// The sign-in button's margins (left and right, top and bottom).
constexpr int kLoginMarginX = 12;
constexpr int kLoginMarginY = 3;

QLabel* cardLabel(QWidget* card, const QString& name, const QPoint& at, int pixelSize, bool bold)
{
    auto* label = new QLabel(card);
    label->setObjectName(name);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    label->setFont(f);
    label->move(at);
    label->adjustSize();
    return label;
}

} // namespace

void TMF::buildTopBar()
{
    ptop = new QWidget;
    ptop->setObjectName(QStringLiteral("ptop"));
    ptop->setFixedHeight(127);
    ptop->installEventFilter(this);

    rDevice = new QFrame(ptop);
    rDevice->setObjectName(QStringLiteral("rDevice"));
    rDevice->setGeometry(kCardPlace);
    rDevice->setStyleSheet(QStringLiteral(
        "QFrame#rDevice { background-color: rgba(135, 206, 235, 175); border: 1px solid rgba(0, 0, 0, 128);"
        " border-radius: 6px; }"));
    lbDevice = cardLabel(rDevice, QStringLiteral("lbDevice"), {4, 4}, 18, true);
    lbDeviceKind = cardLabel(rDevice, QStringLiteral("lbDeviceKind"), {4, 28}, 14, false);
    lbDeviceStatus = cardLabel(rDevice, QStringLiteral("lbDeviceStatus"), {4, 47}, 14, false);
    for (QLabel* label : {lbDevice, lbDeviceKind, lbDeviceStatus}) {
        // A double click reads the amplifier again; a new text refits the card.
        label->installEventFilter(this);
        label->setToolTip(QStringLiteral("Double-click to read the amplifier again"));
    }
    setCardText(lbDevice, QStringLiteral("Amplifier"));

    lotb = new QWidget(ptop);
    lotb->setObjectName(QStringLiteral("lotb"));
    lotb->setFixedHeight(kGroupHeight);
}

void TMF::createPlexoManagers()
{
    const tServicesCFG* services = servicesCfg();
    if (!services) {
        topBarLog().Send(QStringLiteral("Plexo"),
                         QStringLiteral("no service settings in force: the Plexo tables are not read"), xWarn);
        return;
    }
    if (UserMan || DeviceMan) {
        // Made by someone else (a test, or an earlier window): used as they are.
        return;
    }
    // The window's first service call.
    qCDebug(lcApp) << "main window: Plexo tables from" << services->tableService;
    try {
        QElapsedTimer t;
        t.start();
        // The managers' own limits are per call and per client (table reads, the file
        // service, the Plexo pictures); together they could hold the window for many times
        // that. One budget ends them all.
        const HttpThreadDeadline budget {QDeadlineTimer(qMax(0, services->plexoStartBudgetMs))};
        std::unique_ptr<tcUserMan> users(newService<tcUserMan>());
        users->GetAllOnConnect = true;
        UserMan = users.release();
        m_ownsPlexo = true;
        // Setting the address reads the users, customers and links at once.
        UserMan->SetURI(services->tableService);

        std::unique_ptr<tcDeviceMan> devices(newService<tcDeviceMan>());
        devices->GetAllOnConnect = true;
        DeviceMan = devices.release();
        DeviceMan->SetURI(services->tableService);
        topBarLog().Send(QStringLiteral("Plexo"),
                         QStringLiteral("%1 users, %2 devices from %3 in %4 ms")
                             .arg(UserMan->getUsers()->Count())
                             .arg(DeviceMan->getdevices()->Count())
                             .arg(boundedText(services->tableService))
                             .arg(t.elapsed()));
    } catch (...) {
        topBarLog().error(QStringLiteral("Plexo"), currentExceptionText());
    }
}

txIcon* TMF::windowIcon(const QString& name)
{
    if (m_icons && m_icons->GotIcon(name)) {
        // Listed is not loaded: an icon whose picture did not arrive, or does not draw, would
        // leave its button blank.
        txIcon* cached = m_icons->GetIcon(name);
        // The program's renderer gets only a text the picture worker drew within its limits.
        QSvgRenderer check;
        if (cached && !cached->SVG.isEmpty() && vetSvgText(cached->SVG.toUtf8()) &&
            loadCappedSvg(check, cached->SVG.toUtf8()) && svgDrawsWithin(check, QSize(kMaxIconSide, kMaxIconSide)))
            return cached;
    }
    const QByteArray own = IconSource::svg(name);
    if (own.isEmpty())
        return nullptr;
    std::unique_ptr<txIcon> icon(newObject<txIcon>());
    icon->name = name;
    icon->SVG = QString::fromUtf8(own);
    m_ownIcons.push_back(std::move(icon));
    return m_ownIcons.back().get();
}

void TMF::buildTopBarButtons()
{
    const int inner = kGroupHeight - 2 * kGroupPadding;

    btnSettings = newObject<txButton>(lotb);
    btnSettings->setObjectName(QStringLiteral("btnSettings"));
    btnSettings->SetTransParant(true);
    btnSettings->SetIconColor(kSettingsIcon);
    btnSettings->IconHotColor = kSettingsHot;
    btnSettings->IconDownColor = kSettingsDown;
    btnSettings->setStaysDown(false);
    btnSettings->setIcon(windowIcon(QStringLiteral("settings-svg")));
    btnSettings->resize(inner, inner);
    btnSettings->setToolTip(QStringLiteral("Settings"));
    connect(btnSettings, &txButton::clicked, this, &TMF::cfgClick);

    btnDevice = newObject<txButton>(rDevice);
    btnDevice->setObjectName(QStringLiteral("btnDevice"));
    btnDevice->SetTransParant(true);
    btnDevice->setStaysDown(false);
    btnDevice->SetIconColor(kDeviceUnowned);
    btnDevice->IconHotColor = DarkenColor(kDeviceUnowned, kHotFactor);
    btnDevice->IconDownColor = DarkenColor(kDeviceUnowned, kDownFactor);
    btnDevice->setIcon(windowIcon(QStringLiteral("device-svg")));
    btnDevice->resize(kCardButtonSize, kCardButtonSize);
    btnDevice->setToolTip(QStringLiteral("Register this amplifier"));
    connect(btnDevice, &txButton::clicked, this, &TMF::DeviceClick);

    txAppUpdateUI* aui = createAUI();
    txButton* update = aui->createButton(lotb);
    update->lbl->SetFontColor(0xFF000000);
    // The button sizes itself to its text; the group follows.
    update->installEventFilter(this);

    blogin = new QToolButton(lotb);
    blogin->setObjectName(QStringLiteral("blogin"));
    blogin->setAutoRaise(true);
    blogin->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const int side = inner - 2 * kLoginMarginY;
    blogin->setFixedSize(side, side);
    blogin->setIconSize(QSize(side, side));
    blogin->setStyleSheet(
        QStringLiteral("QToolButton#blogin { border: none; border-radius: %1px; background: transparent; }"
                       "QToolButton#blogin:hover { background-color: #F9FBFC; }")
            .arg(side / 2));
    blogin->setToolTip(QStringLiteral("Sign in"));
    connect(blogin, &QToolButton::clicked, this, &TMF::doLogin);

    placeTopRight();
    lbDeviceResize();
}

void TMF::placeTopRight()
{
    if (!lotb || !ptop)
        return;
    // Right to left: sign-in, settings, update, each centred in the group's height.
    const int inner = kGroupHeight - 2 * kGroupPadding;
    int x = kGroupPadding;
    QList<QWidget*> row;
    txAppUpdateUI* aui = AUI();
    if (aui && aui->Btn && aui->Btn->parentWidget() == lotb && !aui->Btn->isHidden())
        row << aui->Btn;
    if (btnSettings)
        row << btnSettings;
    int width = kGroupPadding;
    for (QWidget* w : row)
        width += w->width();
    if (blogin)
        width += blogin->width() + 2 * kLoginMarginX;
    width += kGroupPadding;
    for (QWidget* w : row) {
        w->move(x, kGroupPadding + (inner - w->height()) / 2);
        x += w->width();
    }
    if (blogin)
        blogin->move(x + kLoginMarginX, kGroupPadding + kLoginMarginY);
    lotb->setGeometry(ptop->width() - kGroupRight - width, kGroupTop, width, kGroupHeight);
}

void TMF::setCardText(QLabel* label, const QString& text)
{
    // The card quotes the amplifier's address from its settings.
    label->setText(boundedText(text));
    // Labels are as wide as their text; the resize refits the card.
    label->adjustSize();
    lbDeviceResize();
}

void TMF::lbDeviceResize()
{
    if (!rDevice)
        return;
    // Only the labels decide the width: the button is placed after, from the new width, so
    // refitting the same texts again gives the same card.
    int textRight = 0;
    int lowerRight = 0;
    for (QLabel* label : {lbDevice, lbDeviceKind, lbDeviceStatus}) {
        if (!label)
            continue;
        const int right = label->x() + label->width();
        textRight = std::max(textRight, right);
        if (label != lbDevice)
            lowerRight = std::max(lowerRight, right);
    }
    int width = textRight + kCardRightRoom;
    // The lower lines share their height with the button: they end left of it.
    if (btnDevice)
        width = std::max(width, lowerRight + kCardButtonInset + btnDevice->width() + kCardButtonInset);
    rDevice->resize(width, kCardPlace.height());
    if (btnDevice)
        btnDevice->move(width - btnDevice->width() - kCardButtonInset,
                        rDevice->height() - btnDevice->height() - kCardButtonInset);
}

void TMF::SetPlexoDevice(std::shared_ptr<tcDevice> device)
{
    m_plexoDevice = std::move(device);
    QRgb colour = kDeviceUnowned;
    QString status;
    if (!m_plexoDevice) {
        status = QStringLiteral("Not in system");
    } else if (m_plexoDevice->getstatus() == tcOwned) {
        status = QStringLiteral("Registered, owned");
        colour = kDeviceOwned;
    } else {
        status = QStringLiteral("In system, no owner");
    }
    if (btnDevice) {
        btnDevice->SetIconColor(colour);
        btnDevice->IconHotColor = DarkenColor(colour, kHotFactor);
        btnDevice->IconDownColor = DarkenColor(colour, kDownFactor);
    }
    setCardText(lbDeviceStatus, status);
    topBarLog().Send(QStringLiteral("Plexo status"), status);
}

void TMF::cfgClick()
{
    topBarLog().Send(QStringLiteral("cfgClick"));
    emit settingsRequested();
}

void TMF::DeviceClick()
{
    topBarLog().Send(QStringLiteral("DeviceClick"));
    emit deviceRegistrationRequested();
}

void TMF::doLogin()
{
    topBarLog().Send(QStringLiteral("doLogin"));
    emit signInRequested();
}

void TMF::onLogin(const tcuser* user)
{
    if (!blogin)
        return;
    const txIcon* icon = user && user->icon ? user->icon : (UserMan ? UserMan->icBlankUser : nullptr);
    const BitmapCollection* bc = UserMan && UserMan->icons() ? UserMan->icons()->bc : nullptr;
    QPixmap picture = icon ? bitmapPicture(bc, icon->getBN(), blogin->iconSize()) : QPixmap();
    if (picture.isNull()) {
        // Without the Plexo pictures the program's own person stands in.
        BitmapItem own {QStringLiteral("user-svg"), IconSource::svg(QStringLiteral("user-svg")), "svg", {}};
        own.own = true;
        picture = bitmapPicture(&own, blogin->iconSize());
    }
    blogin->setUpdatesEnabled(false);
    blogin->setIcon(QIcon(picture));
    blogin->setToolTip(user ? user->email : QStringLiteral("Sign in"));
    blogin->setUpdatesEnabled(true);
}
