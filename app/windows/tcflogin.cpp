/*
 * Signs a Plexo user in through pages of a tab widget whose tab bar is hidden: an e-mail page, a
 * PIN page with an on-screen keypad, the signed-in user's card and a FAIL page. Next, or Enter
 * caught by the event filter, moves from the e-mail page to the PIN page and, when doLogin passes
 * against UserMan, on to the user card. pcChange sets the buttons' visibility and the focus for
 * the page now shown. setUser fills the card under the Plexo lists' lock and calls onLogin on
 * sign-in and logout alike.
 */
#include "app/windows/tcflogin.h"

#include "app/plexo/plexoread.h"
#include "app/plexo/tcuserman.h"
#include "app/windows/tmf.h"
#include "core/exceptiontext.h"
#include "core/logger.h"
#include "logging/frontend/notice.h"
#include "services/client/icons/pictureworker.h"
#include "services/client/icons/txicons.h"
#include "ui/controls/bitmapview.h"
#include "ui/controls/pictureview.h"
#include "ui/controls/svgsymbol.h"

#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <mutex>

// The resource file lives in this static library; naming it keeps the linker from dropping it.
static void initWindowResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this helper sits outside the
    // anonymous one.
    Q_INIT_RESOURCE(zelvo_windows);
}

namespace {

// A field whose prompt stays visible while it is empty, focused or not: a centred field hides
// its prompt while it has the focus, which on the PIN page is exactly when the user is asked to
// type. While the prompt shows, the field draws no text cursor, which would stand in the middle
// of the centred prompt; the first digit brings it back.
class PromptEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Every case but a focused, empty, horizontally centred field with a prompt takes the
        // ordinary painting.
        if (!text().isEmpty() || placeholderText().isEmpty() || !hasFocus() || !(alignment() & Qt::AlignHCenter)) {
            QLineEdit::paintEvent(event);
            return;
        }
        QStyleOptionFrame option;
        initStyleOption(&option);
        QPainter p(this);
        // Only the field's panel is drawn, then the prompt in the placeholder colour inside the
        // contents rectangle.
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &p, this);
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(style()->subElementRect(QStyle::SE_LineEditContents, &option, this), int(alignment()),
                   placeholderText());
    }
};

// The single dialog; the destructor clears it, so cfLogin never returns a deleted dialog.
TcfLogin* g_login = nullptr;

TLogger& loginLog()
{
    return vyrnFor(QStringLiteral("TcfLogin"));
}

QFont pixelFont(const QFont& base, int pixelSize, bool bold = false)
{
    QFont f = base;
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// The icon's SVG text, when the picture worker drew it within its limits: only then does the
// program's own renderer get it.
QByteArray svgOf(const txIcon* icon)
{
    const QByteArray svg = icon ? icon->SVG.toUtf8() : QByteArray();
    // An icon with empty SVG and one that fails vetSvgText both give an empty array.
    return !svg.isEmpty() && vetSvgText(svg) ? svg : QByteArray();
}

} // namespace

TcfLogin::TcfLogin(QWidget* parent) : QDialog(parent)
{
    initWindowResources();
    setObjectName(QStringLiteral("cfLogin"));
    // A single border with the system menu only: no resizing, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(405, 381);
    setWindowTitle(QStringLiteral("Plexo Login"));

    auto* column = new QVBoxLayout(this);
    pc = new QTabWidget(this);
    pc->setObjectName(QStringLiteral("pc"));
    pLogin = buildLoginPage();
    pPin = buildPinPage();
    pUser = buildUserPage();
    pFail = buildFailPage();
    // The tab titles are the pages' object names; they never show, since FormCreate hides the tab
    // bar.
    for (QWidget* page : {pLogin, pPin, pUser, pFail})
        pc->addTab(page, page->objectName());
    column->addWidget(pc, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    bBack = new QPushButton(QStringLiteral("Back"), this);
    bBack->setObjectName(QStringLiteral("bBack"));
    bNext = new QPushButton(QStringLiteral("Next"), this);
    bNext->setObjectName(QStringLiteral("bNext"));
    // Enter on the button is the window's own "Next", never a dialog's default button.
    bNext->setAutoDefault(false);
    bBack->setAutoDefault(false);
    buttons->addWidget(bBack);
    buttons->addWidget(bNext);
    column->addLayout(buttons);

    // The page builders must have run first: they create bLogout, eUser and ePIN, which these
    // connections and filters use.
    connect(bNext, &QPushButton::clicked, this, [this] { bNextClick(); });
    connect(bBack, &QPushButton::clicked, this, [this] { bBackClick(); });
    connect(bLogout, &QPushButton::clicked, this, [this] { bLogoutClick(); });
    connect(pc, &QTabWidget::currentChanged, this, [this] { pcChange(); });
    for (QObject* o : std::initializer_list<QObject*> {eUser, ePIN, bNext})
        o->installEventFilter(this);

    // Called last, once every page and button exists.
    FormCreate();
}

TcfLogin::~TcfLogin()
{
    if (g_login == this)
        g_login = nullptr;
}

QWidget* TcfLogin::buildLoginPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pLogin"));
    auto* column = new QVBoxLayout(page);
    imgLogin = new PictureView(page);
    imgLogin->setObjectName(QStringLiteral("imgLogin"));
    imgLogin->setKeepAspect(true);
    // If the resource cannot be opened, the picture stays empty.
    QFile art(QStringLiteral(":/zelvo/windows/signin.svg"));
    if (art.open(QIODevice::ReadOnly))
        imgLogin->setSvg(art.readAll());
    column->addWidget(imgLogin, 1);
    eUser = new QLineEdit(page);
    eUser->setObjectName(QStringLiteral("eUser"));
    eUser->setFont(pixelFont(eUser->font(), 22));
    eUser->setPlaceholderText(QStringLiteral("e-mail"));
    column->addWidget(eUser);
    return page;
}

QWidget* TcfLogin::buildPinPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pPin"));
    auto* column = new QVBoxLayout(page);
    ePIN = new PromptEdit(page);
    ePIN->setObjectName(QStringLiteral("ePIN"));
    ePIN->setFont(pixelFont(ePIN->font(), 22));
    // The centring is what makes PromptEdit keep its prompt while the field has the focus.
    ePIN->setAlignment(Qt::AlignCenter);
    ePIN->setEchoMode(QLineEdit::Password);
    ePIN->setPlaceholderText(QStringLiteral("PIN"));
    ePIN->setFrame(false);
    ePIN->setStyleSheet(QStringLiteral("QLineEdit#ePIN { background: transparent; }"));
    column->addWidget(ePIN);

    kb = new QWidget(page);
    kb->setObjectName(QStringLiteral("kb"));
    auto* keys = new QGridLayout(kb);
    // Each key inserts its digit at the PIN field's cursor, which stays there because the key
    // takes no focus.
    const auto key = [this](const QString& digit) {
        auto* b = new QPushButton(digit, kb);
        b->setObjectName(QStringLiteral("kb") + digit);
        // The keypad never takes the focus: its keys type into the PIN field.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        b->setFont(pixelFont(b->font(), 18));
        b->setMinimumHeight(34);
        connect(b, &QPushButton::clicked, this, [this, digit] { ePIN->insert(digit); });
        return b;
    };
    // Row r, column c holds rows[r][c]: r = 0, c = 2 puts "9" top right, as on a calculator
    // keypad.
    const char* rows[] = {"789", "456", "123"};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            keys->addWidget(key(QString(QChar::fromLatin1(rows[r][c]))), r, c);
    // The "0" key spans columns 0 and 1 of the fourth row.
    keys->addWidget(key(QStringLiteral("0")), 3, 0, 1, 2);
    column->addWidget(kb, 1);
    return page;
}

QWidget* TcfLogin::buildUserPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pUser"));
    auto* column = new QVBoxLayout(page);

    auto* top = new QHBoxLayout;
    imgUser = new BitmapView(page);
    imgUser->setObjectName(QStringLiteral("imgUser"));
    imgUser->setFixedSize(100, 84);
    top->addWidget(imgUser, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    lbemail = new QLabel(page);
    lbemail->setObjectName(QStringLiteral("lbemail"));
    lbemail->setFont(pixelFont(lbemail->font(), 16, true));
    lbName = new QLabel(page);
    lbName->setObjectName(QStringLiteral("lbName"));
    names->addWidget(lbemail);
    names->addWidget(lbName);
    auto* badges = new QHBoxLayout;
    skAdmin = new SvgSymbol(page);
    skAdmin->setObjectName(QStringLiteral("skAdmin"));
    skAdmin->setToolTip(QStringLiteral("Admin"));
    skOrg = new SvgSymbol(page);
    skOrg->setObjectName(QStringLiteral("skOrg"));
    skOrg->setToolTip(QStringLiteral("Org User"));
    for (SvgSymbol* s : {skAdmin, skOrg}) {
        s->setFixedSize(24, 24);
        badges->addWidget(s);
    }
    badges->addStretch(1);
    names->addLayout(badges);
    names->addStretch(1);
    top->addLayout(names, 1);
    column->addLayout(top);

    auto* org = new QHBoxLayout;
    imgOrg = new BitmapView(page);
    imgOrg->setObjectName(QStringLiteral("imgOrg"));
    imgOrg->setFixedSize(38, 33);
    lbInfo = new QLabel(page);
    lbInfo->setObjectName(QStringLiteral("lbInfo"));
    org->addWidget(imgOrg);
    org->addWidget(lbInfo, 1);
    column->addLayout(org);
    column->addStretch(1);

    auto* actions = new QHBoxLayout;
    bLogout = new QPushButton(QStringLiteral("Logout"), page);
    bLogout->setObjectName(QStringLiteral("bLogout"));
    bLogout->setAutoDefault(false);
    bChangePIN = new QPushButton(QStringLiteral("Change PIN"), page);
    bChangePIN->setObjectName(QStringLiteral("bChangePIN"));
    // Change PIN stays disabled and is connected to nothing.
    bChangePIN->setEnabled(false);
    bChangePIN->setAutoDefault(false);
    actions->addWidget(bLogout);
    actions->addWidget(bChangePIN);
    actions->addStretch(1);
    column->addLayout(actions);
    return page;
}

QWidget* TcfLogin::buildFailPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pFail"));
    auto* column = new QVBoxLayout(page);
    auto* fail = new QLabel(QStringLiteral("FAIL"), page);
    fail->setAlignment(Qt::AlignCenter);
    column->addWidget(fail);
    imgNoUser = new BitmapView(page);
    imgNoUser->setObjectName(QStringLiteral("imgNoUser"));
    column->addWidget(imgNoUser, 1);
    return page;
}

void TcfLogin::FormCreate()
{
    // Resets the user directly, without setUser, so onLogin is not called during construction.
    m_user.reset();
    pc->tabBar()->hide();
    pc->setCurrentWidget(pLogin);
    pcChange();
}

void TcfLogin::init()
{
    // InitDOne is set only after every step has run, so a throw leaves it false and the next call
    // tries again.
    if (InitDOne)
        return;
    // Without the user manager (not made yet) the pictures are set up at a later opening.
    if (!UserMan)
        return;
    try {
        skAdmin->setSvg(svgOf(UserMan->icAdmin));
        skOrg->setSvg(svgOf(UserMan->icOrg));
        // No icon store means a null collection for all three views.
        BitmapCollection* container = UserMan->icons() ? UserMan->icons()->bc : nullptr;
        for (BitmapView* v : {imgUser, imgOrg, imgNoUser})
            v->setBitmaps(container);
        imgNoUser->setBitmapName(UserMan->icBlankUser ? UserMan->icBlankUser->getBN() : QString());
        InitDOne = true;
    } catch (...) {
        loginLog().error(QStringLiteral("init"), currentExceptionText());
    }
}

void TcfLogin::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TcfLogin::FormShow()
{
    // Reopening shows the card when someone is signed in, otherwise the e-mail page, never the PIN
    // page.
    pc->setCurrentWidget(m_user ? pUser : pLogin);
    pcChange();
}

void TcfLogin::pcChange()
{
    QWidget* page = pc->currentWidget();
    if (page == pLogin) {
        bBack->setVisible(false);
        bNext->setVisible(true);
        eUser->setFocus();
    } else if (page == pPin) {
        bBack->setVisible(true);
        bNext->setVisible(true);
        ePIN->setFocus();
    } else if (page == pUser) {
        bBack->setVisible(false);
        bNext->setVisible(false);
    }
}

void TcfLogin::slideIn(QWidget* page)
{
    // The page is current at once (and takes keys at once); only its picture slides in.
    auto* slide = new QPropertyAnimation(page, "pos", page);
    // For example, a page 380 pixels wide starts at x = 380 and moves to x = 0 over 150 ms; the
    // animation is a child of the page and deletes itself when done.
    slide->setDuration(150);
    slide->setStartValue(QPoint(page->width(), page->y()));
    slide->setEndValue(QPoint(0, page->y()));
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void TcfLogin::bNextClick()
{
    QWidget* page = pc->currentWidget();
    if (page == pLogin) {
        pc->setCurrentWidget(pPin);
        slideIn(pPin);
    } else if (page == pPin) {
        // A refused PIN keeps the PIN page and its text, and puts the focus back in the field.
        if (doLogin())
            pc->setCurrentWidget(pUser);
        else
            ePIN->setFocus();
    }
    // Called here as well as through currentChanged, so the focus is set again even when the page
    // did not change.
    pcChange();
}

void TcfLogin::bBackClick()
{
    // Steps back by tab index, for example from the PIN page (1) to the e-mail page (0); the index
    // change calls pcChange through the signal.
    const int i = pc->currentIndex();
    if (i > 0)
        pc->setCurrentIndex(i - 1);
}

void TcfLogin::bLogoutClick()
{
    setUser(nullptr);
    pc->setCurrentWidget(pLogin);
    // The explicit call covers logout while the e-mail page is already current, when
    // currentChanged does not fire.
    pcChange();
}

void TcfLogin::ePINDblClick()
{
    // Each double-click swaps between hidden and shown digits.
    ePIN->setEchoMode(ePIN->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
}

bool TcfLogin::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == eUser || watched == ePIN || watched == bNext)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Both the main Return key and the keypad Enter count; returning true keeps the watched
        // widget from handling the key as well.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            bNextClick();
            return true;
        }
    }
    if (watched == ePIN && event->type() == QEvent::MouseButtonDblClick) {
        ePINDblClick();
        // Consumed, so the double-click does not also select the field's text.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool TcfLogin::doLogin()
{
    // Without users only the log hears of it; the user sees the PIN page stay.
    if (!UserMan) {
        loginLog().error(QStringLiteral("doLogin"), QStringLiteral("there are no Plexo users to check against"));
        return false;
    }
    const QString email = eUser->text();
    try {
        // Only the address goes to the log: the typed PIN never does.
        if (!UserMan->checkPW(email, ePIN->text())) {
            loginLog().Send(QStringLiteral("doLogin refused"), email);
            return false;
        }
        const std::shared_ptr<tcuser> found = UserMan->GetUser(email);
        // A passed check whose user cannot be found is refused without a log line.
        if (!found)
            return false;
        setUser(found);
        loginLog().Send(QStringLiteral("doLogin"), email);
        // True only when setUser has left a user in place.
        return bool(m_user);
    } catch (...) {
        // A throw from the check or the lookup is logged and shown as a notice, and the PIN page
        // stays.
        const QString why = currentExceptionText();
        loginLog().error(QStringLiteral("doLogin"), why);
        showNotice(QStringLiteral("Signing in: ") + why);
        return false;
    }
}

void TcfLogin::showIcon(BitmapView* view, const txIcon* icon, const txIcon* fallback)
{
    // The collection is set again on each call, since UserMan's icons may come after init.
    if (UserMan && UserMan->icons())
        view->setBitmaps(UserMan->icons()->bc);
    // The user's own icon wins; with neither icon the view gets an empty name.
    const txIcon* shown = icon ? icon : fallback;
    view->setBitmapName(shown ? shown->getBN() : QString());
}

void TcfLogin::setUser(const std::shared_ptr<tcuser>& u)
{
    m_user = u;
    if (u) {
        setWindowTitle(QStringLiteral("Logged in"));
        // A refresh of the lists changes records in place: read them under the lists' lock.
        std::lock_guard lock(plexoLock());
        lbemail->setText(u->email);
        lbName->setText(u->firstname + u' ' + u->lastname);
        const bool orgUser = u->getisOrgUser();
        if (orgUser) {
            // Only an org user's aCustomer is read.
            lbInfo->setText(QStringLiteral("Org: ") + u->aCustomer->orgname);
            showIcon(imgOrg, u->aCustomer->icon, UserMan ? UserMan->icBlankCustomer : nullptr);
        } else {
            lbInfo->setText(QStringLiteral("Individual user"));
            // An individual user has no organisation: none of an earlier user's stays shown.
            imgOrg->setBitmapName(QString());
        }
        skOrg->setVisible(orgUser);
        // The badge shows only for isadmin exactly 1.
        skAdmin->setVisible(u->isadmin == 1);
        showIcon(imgUser, u->icon, UserMan ? UserMan->icBlankUser : nullptr);
        // The PIN has done its work; it does not wait in the field for the next opening.
        ePIN->clear();
    } else {
        eUser->clear();
        ePIN->clear();
        setWindowTitle(QStringLiteral("Plexo Login"));
    }
    // Called with this dialog on sign-in and logout alike.
    if (onLogin)
        onLogin(this);
}

TcfLogin* cfLogin()
{
    return g_login;
}

void createCfLogin()
{
    // Owned by the main window when there is one: the modal window opens centred over it.
    if (!g_login)
        g_login = new TcfLogin(MF());
}

void destroyCfLogin()
{
    // The global is null before the delete, so the destructor's check finds nothing to clear.
    delete std::exchange(g_login, nullptr);
}
