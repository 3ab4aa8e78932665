// The sign-in window offscreen, typed into with QTest, against the Plexo user manager as it
// reads the table-service fixture and the icon fixture: a sign-in by address in other case and
// the right PIN shows the user card with its hints and pictures, wrong PINs fail on the PIN
// page, Back and Logout, Enter in each field, the PIN field emptied after a sign-in, an
// individual user after an organisation's user without the organisation's picture, and no
// typed PIN in any log record. The device-registration window's fixed parts.
#include "tests/app/plexo/plexofixture.h"

#include "app/windows/tcflogin.h"
#include "app/windows/tcfregdevice.h"
#include "app/windows/tmf.h"
#include "app/windows/windowlinks.h"
#include "amplifier/tzv.h"
#include "amplifier/tzvcfg.h"
#include "tests/support/pictures.h"
#include "tests/support/refusingport.h"
#include "ui/controls/bitmapview.h"
#include "ui/controls/svgsymbol.h"
#include "ui/controls/txbutton.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

// The test runner builds its application through this hook; a plain QApplication is enough here,
// since every window is a widget rendered offscreen.
QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

// How many pixels of the widget's picture are within a few steps of `rgb`.
int pixelsNear(QWidget& w, QRgb rgb)
{
    // The whole widget is rendered once and every pixel is tested, so the count covers the
    // widget's full area and nothing outside it.
    const QImage img = renderWidget(w);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            // A pixel counts when each channel is less than 24 away from `rgb` and it is nearly
            // opaque. For qRgb(200, 40, 40), the pixel (215, 30, 50) counts and (230, 40, 40) does
            // not, since 230 − 200 = 30. The comparison adds 1 or 0.
            n += qAbs(qRed(p) - qRed(rgb)) < 24 && qAbs(qGreen(p) - qGreen(rgb)) < 24 &&
                qAbs(qBlue(p) - qBlue(rgb)) < 24 && qAlpha(p) > 200;
        }
    return n;
}

class SignInTest : public PlexoTest {
protected:
    void SetUp() override
    {
        PlexoTest::SetUp();
        // A fatal failure in the fixture's own set-up leaves nothing to build the manager on, so
        // the rest is skipped.
        if (HasFatalFailure())
            return;
        // release() takes the manager out of its unique_ptr, so UserMan holds it as a raw pointer
        // from here on.
        UserMan = manager<tcUserMan>(fixture().httpsBase()).release();
        // The fixture holds four users; the tests rely on GetUser(1) being Anna and GetUser(2)
        // being Bert.
        ASSERT_EQ(UserMan->getUsers()->Count(), 4);
        login = std::make_unique<TcfLogin>();
        // Each report from the window is collected, including the empty user sent on Logout, so
        // tests can count and check what was told.
        login->onLogin = [this](QObject* sender) {
            EXPECT_EQ(sender, login.get());
            told << login->user();
        };
        // init() runs before show(); the window reports this through InitDOne.
        login->init();
        login->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(login.get()));
    }
    void TearDown() override
    {
        // The window goes first, while the fixture it signed in against still stands.
        login.reset();
        PlexoTest::TearDown();
    }

    // The page the window shows is the current widget of its page control `pc`.
    QWidget* page() const { return login->pc->currentWidget(); }
    QWidget* focused() const { return login->focusWidget(); }
    // isHidden() rather than isVisible(): a widget on a page that is not current is not visible,
    // yet it is not hidden either.
    static bool shown(const QWidget* w) { return !w->isHidden(); }

    // Address, Enter, PIN, Enter: as a user types them.
    void typeSignIn(const QString& email, const QString& pin)
    {
        // The address field is emptied first, because keyClicks appends and the helper is called
        // several times in a row.
        login->eUser->clear();
        QTest::keyClicks(login->eUser, email);
        QTest::keyClick(login->eUser, Qt::Key_Return);
        // The PIN page must follow the address; a failed ASSERT here returns only from this
        // helper, so callers check the page again themselves.
        ASSERT_EQ(page(), login->pPin);
        QTest::keyClicks(login->ePIN, pin);
        QTest::keyClick(login->ePIN, Qt::Key_Return);
    }

    std::unique_ptr<TcfLogin> login;
    QList<std::shared_ptr<tcuser>> told;
};

} // namespace

TEST_F(SignInTest, OpensOnTheAddressPageWithItsButtonsAndFocus)
{
    EXPECT_EQ(login->windowTitle(), QStringLiteral("Plexo Login"));
    // The window has a fixed size of 405 × 381 pixels.
    EXPECT_EQ(login->size(), QSize(405, 381));
    EXPECT_FALSE(shown(login->pc->tabBar())) << "the pages have no tab headers";
    EXPECT_EQ(page(), login->pLogin);
    EXPECT_FALSE(shown(login->bBack));
    EXPECT_TRUE(shown(login->bNext));
    EXPECT_EQ(focused(), login->eUser);
    EXPECT_EQ(login->eUser->placeholderText(), QStringLiteral("e-mail"));
    EXPECT_EQ(login->ePIN->placeholderText(), QStringLiteral("PIN"));
    EXPECT_EQ(login->ePIN->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(login->bChangePIN->isEnabled());
    EXPECT_TRUE(login->InitDOne);
    // Before anyone signs in, the empty-user picture is the manager's blank-user icon.
    EXPECT_EQ(login->imgNoUser->bitmapName(), UserMan->icBlankUser->getBN());
    EXPECT_TRUE(login->imgNoUser->hasPicture());
    EXPECT_FALSE(login->skAdmin->isEmpty()) << "the badges draw the Plexo icons";
    EXPECT_FALSE(login->skOrg->isEmpty());
}

TEST_F(SignInTest, ThePinPageShowsItsPromptWhileTheFieldWaitsForThePin)
{
    QTest::keyClicks(login->eUser, QStringLiteral("anna@acme.test"));
    QTest::keyClick(login->eUser, Qt::Key_Return);
    ASSERT_EQ(page(), login->pPin);
    // The focus reaches the PIN field after the page changes, so it is polled for up to 5 s
    // instead of checked at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return login->ePIN->hasFocus(); }, 5000));
    QTest::qWait(600); // the slide ends
    // Grey prompt pixels inside the field, drawn while it has the focus and is empty.
    const auto promptInk = [&] {
        const QImage img = renderWidget(*login);
        // The picture is of the whole window, so the field's rectangle is mapped into window
        // coordinates before it is scanned.
        const QRect field(login->ePIN->mapTo(login.get(), QPoint(0, 0)), login->ePIN->size());
        int n = 0;
        for (int y = field.top(); y <= field.bottom(); ++y)
            for (int x = field.left(); x <= field.right(); ++x) {
                const int g = qGray(img.pixel(x, y));
                // Grey between 60 and 200 counts as prompt ink: lighter than the dark cursor,
                // darker than the field's background.
                n += g > 60 && g < 200;
            }
        return n;
    };
    const int shown = promptInk();
    savePicture(renderWidget(*login), QStringLiteral("pin-page"));
    // More than 40 such pixels show that the prompt "PIN" is drawn.
    EXPECT_GT(shown, 40) << "the prompt \"PIN\" is drawn";
    // No text cursor is drawn over the centred prompt: no pixel as dark as the cursor in the field
    // over more than one blink of the cursor.
    int cursorInk = 0;
    // Fourteen frames 100 ms apart span about 1.4 s, longer than one cursor blink; the largest
    // count of dark pixels is kept, so a cursor seen in any frame fails the test.
    for (int i = 0; i < 14; ++i) {
        const QImage img = renderWidget(*login);
        const QRect field(login->ePIN->mapTo(login.get(), QPoint(0, 0)), login->ePIN->size());
        int n = 0;
        for (int y = field.top(); y <= field.bottom(); ++y)
            for (int x = field.left(); x <= field.right(); ++x)
                n += qGray(img.pixel(x, y)) <= 60;
        cursorInk = std::max(cursorInk, n);
        QTest::qWait(100);
    }
    EXPECT_EQ(cursorInk, 0) << "a text cursor is drawn over the prompt";
    QTest::keyClicks(login->ePIN, QStringLiteral("1"));
    // Once a digit is typed, the prompt ink must fall below half of what was counted before.
    EXPECT_LT(promptInk(), shown / 2) << "a typed digit replaces the prompt";
    login->ePIN->clear();
}

TEST_F(SignInTest, AddressInOtherCaseWithTheRightPinShowsTheUserCard)
{
    // The address is matched without regard to case; the PIN is not (see the rows of the wrong-PIN
    // test).
    typeSignIn(QStringLiteral("ANNA@acme.TEST"), kAnnaPin);
    ASSERT_EQ(page(), login->pUser);
    const auto anna = UserMan->GetUser(1);
    EXPECT_EQ(login->user(), anna);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0], anna);
    EXPECT_EQ(login->windowTitle(), QStringLiteral("Logged in"));
    // The card shows the address as the user record spells it, not as it was typed.
    EXPECT_EQ(login->lbemail->text(), QStringLiteral("Anna@Acme.test"));
    EXPECT_EQ(login->lbName->text(), QStringLiteral("Anna Adler"));
    EXPECT_EQ(login->lbInfo->text(), QStringLiteral("Org: Acme"));
    EXPECT_TRUE(shown(login->skAdmin)) << "an administrator";
    EXPECT_EQ(login->skAdmin->toolTip(), QStringLiteral("Admin"));
    EXPECT_TRUE(shown(login->skOrg)) << "an organisation's user";
    EXPECT_EQ(login->skOrg->toolTip(), QStringLiteral("Org User"));
    EXPECT_FALSE(shown(login->bBack));
    EXPECT_FALSE(shown(login->bNext));
    // After a sign-in the PIN field is emptied, while the typed address stays as typed.
    EXPECT_TRUE(login->ePIN->text().isEmpty()) << "the PIN does not wait in the field";
    EXPECT_EQ(login->eUser->text(), QStringLiteral("ANNA@acme.TEST"));

    // The pictures: Anna's own (red, from the icon service) and, her organisation having none,
    // the blank-organisation icon.
    ASSERT_TRUE(anna->icon);
    EXPECT_EQ(login->imgUser->bitmapName(), anna->icon->getBN());
    EXPECT_NE(anna->icon, UserMan->icBlankUser);
    EXPECT_EQ(login->imgOrg->bitmapName(), UserMan->icBlankCustomer->getBN());
    // Anna's own picture is mostly red; the blank-organisation icon is brown. Each must fill more
    // than 100 pixels of its view.
    EXPECT_GT(pixelsNear(*login->imgUser, qRgb(200, 40, 40)), 100);
    EXPECT_GT(pixelsNear(*login->imgOrg, qRgb(0xa0, 0x60, 0x20)), 100);
    savePicture(renderWidget(*login), QStringLiteral("signed-in"));
}

TEST_F(SignInTest, AWrongPinStaysOnThePinPage)
{
    struct Row {
        const char* name;
        QString email, pin;
    };
    // Each row fails in a different way: another user's PIN, a change of case, a trailing space,
    // and an unknown address.
    const std::vector<Row> rows {
        {"another user's PIN", QStringLiteral("anna@acme.test"), kBertPin},
        {"the PIN in other case", QStringLiteral("anna@acme.test"), kAnnaPin.toUpper()},
        {"the PIN with a space after it", QStringLiteral("anna@acme.test"), kAnnaPin + u' '},
        {"an address no user has", QStringLiteral("nobody@acme.test"), kAnnaPin},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Back returns to the address page, because typeSignIn starts there and asserts that Enter
        // leads to the PIN page.
        login->bBackClick();
        // After a failed attempt the typed PIN stays in the field, so it is emptied here before
        // keyClicks appends the next one.
        login->ePIN->clear();
        typeSignIn(row.email, row.pin);
        EXPECT_EQ(page(), login->pPin);
        EXPECT_EQ(focused(), login->ePIN);
        EXPECT_EQ(login->ePIN->text(), row.pin) << "the typed PIN stays for correcting";
        EXPECT_FALSE(login->user());
        EXPECT_EQ(login->windowTitle(), QStringLiteral("Plexo Login"));
        EXPECT_TRUE(shown(login->bBack));
    }
    // No row signs anyone in, so onLogin is never called.
    EXPECT_TRUE(told.isEmpty());
    EXPECT_FALSE(shown(login->pFail));
}

TEST_F(SignInTest, BackKeepsTheAddressAndLogoutEmptiesBothFields)
{
    QTest::keyClicks(login->eUser, QStringLiteral("bert@solo.test"));
    // Here the Next button is clicked rather than pressing Enter.
    QTest::mouseClick(login->bNext, Qt::LeftButton);
    ASSERT_EQ(page(), login->pPin);
    EXPECT_EQ(focused(), login->ePIN);
    EXPECT_TRUE(shown(login->bBack));
    QTest::mouseClick(login->bBack, Qt::LeftButton);
    EXPECT_EQ(page(), login->pLogin);
    EXPECT_EQ(login->eUser->text(), QStringLiteral("bert@solo.test"));
    EXPECT_FALSE(shown(login->bBack));
    EXPECT_EQ(focused(), login->eUser);

    typeSignIn(QStringLiteral("bert@solo.test"), kBertPin);
    ASSERT_EQ(page(), login->pUser);
    // Opening the window again while signed in shows the card at once.
    login->hide();
    login->show();
    EXPECT_EQ(page(), login->pUser);

    QTest::mouseClick(login->bLogout, Qt::LeftButton);
    EXPECT_EQ(page(), login->pLogin);
    EXPECT_FALSE(login->user());
    EXPECT_TRUE(login->eUser->text().isEmpty());
    EXPECT_TRUE(login->ePIN->text().isEmpty());
    EXPECT_EQ(login->windowTitle(), QStringLiteral("Plexo Login"));
    EXPECT_EQ(focused(), login->eUser);
    // Two reports: Bert's sign-in and then an empty user for the Logout.
    ASSERT_EQ(told.size(), 2);
    EXPECT_FALSE(told[1]) << "signing out is told too";
    EXPECT_TRUE(UserMan->GetUser(2)) << "the record stays in the user manager";
    login->hide();
    login->show();
    // After Logout, opening the window again starts on the address page.
    EXPECT_EQ(page(), login->pLogin);
}

TEST_F(SignInTest, EnterInEachFieldIsNext)
{
    // Enter on the address, on the PIN and on the focused Next button.
    QTest::keyClicks(login->eUser, QStringLiteral("anna@acme.test"));
    // Key_Enter is the keypad's Enter; Key_Return is used elsewhere, so both keys count as Next.
    QTest::keyClick(login->eUser, Qt::Key_Enter);
    ASSERT_EQ(page(), login->pPin);
    QTest::keyClicks(login->ePIN, kAnnaPin);
    // The focus is moved to Next so that the key press goes to the button and not to the field.
    login->bNext->setFocus();
    QTest::keyClick(login->bNext, Qt::Key_Return);
    ASSERT_EQ(page(), login->pUser);
    QTest::mouseClick(login->bLogout, Qt::LeftButton);

    QTest::keyClicks(login->eUser, QStringLiteral("anna@acme.test"));
    login->bNext->setFocus();
    QTest::keyClick(login->bNext, Qt::Key_Enter);
    ASSERT_EQ(page(), login->pPin);
    QTest::keyClicks(login->ePIN, kAnnaPin);
    QTest::keyClick(login->ePIN, Qt::Key_Return);
    EXPECT_EQ(page(), login->pUser);
    EXPECT_TRUE(login->ePIN->text().isEmpty());
}

TEST_F(SignInTest, TheKeypadTypesIntoThePinAndDoubleClickShowsIt)
{
    QTest::keyClicks(login->eUser, QStringLiteral("cleo@none.test"));
    QTest::keyClick(login->eUser, Qt::Key_Return);
    ASSERT_EQ(page(), login->pPin);
    // Keypad keys are found by object name; each click must type a digit into the PIN field.
    for (const char* k : {"kb7", "kb0", "kb3"}) {
        auto* key = login->kb->findChild<QPushButton*>(QLatin1String(k));
        ASSERT_NE(key, nullptr) << k;
        // With NoFocus a key click cannot take the focus from the PIN field, which is what the
        // later focus check depends on.
        EXPECT_EQ(key->focusPolicy(), Qt::NoFocus);
        QTest::mouseClick(key, Qt::LeftButton);
    }
    EXPECT_EQ(login->ePIN->text(), QStringLiteral("703"));
    EXPECT_EQ(focused(), login->ePIN) << "the keypad never takes the focus";
    auto* zero = login->kb->findChild<QPushButton*>(QStringLiteral("kb0"));
    // The 0 key must be wider than 1.5 times the 1 key: if kb1 is 40 px wide, kb0 must be over 60
    // px.
    EXPECT_GT(zero->width(), login->kb->findChild<QPushButton*>(QStringLiteral("kb1"))->width() * 3 / 2)
        << "the 0 key is double width";

    // A double-click on the PIN field switches it from hidden to plain text, and a second
    // double-click switches it back.
    QTest::mouseDClick(login->ePIN, Qt::LeftButton);
    EXPECT_EQ(login->ePIN->echoMode(), QLineEdit::Normal);
    QTest::mouseDClick(login->ePIN, Qt::LeftButton);
    EXPECT_EQ(login->ePIN->echoMode(), QLineEdit::Password);
}

TEST_F(SignInTest, AnIndividualUserAfterAnOrganisationsUserShowsNoOrganisationPicture)
{
    typeSignIn(QStringLiteral("anna@acme.test"), kAnnaPin);
    ASSERT_EQ(page(), login->pUser);
    ASSERT_TRUE(login->imgOrg->hasPicture());
    QTest::mouseClick(login->bLogout, Qt::LeftButton);

    // Bert's customer is no organisation (isOrg 2), and he has no picture of his own.
    typeSignIn(QStringLiteral("bert@solo.test"), kBertPin);
    ASSERT_EQ(page(), login->pUser);
    EXPECT_EQ(login->lbInfo->text(), QStringLiteral("Individual user"));
    EXPECT_FALSE(login->imgOrg->hasPicture());
    EXPECT_TRUE(login->imgOrg->bitmapName().isEmpty());
    // No brown pixel at all shows that Anna's organisation picture did not stay after her Logout.
    EXPECT_EQ(pixelsNear(*login->imgOrg, qRgb(0xa0, 0x60, 0x20)), 0);
    EXPECT_FALSE(shown(login->skOrg));
    EXPECT_FALSE(shown(login->skAdmin));
    EXPECT_EQ(login->imgUser->bitmapName(), UserMan->icBlankUser->getBN());
    EXPECT_GT(pixelsNear(*login->imgUser, qRgb(0x80, 0x80, 0x80)), 100);
}

TEST_F(SignInTest, WithoutUserRecordsEverySignInFails)
{
    // The table service refuses: the user manager holds no users.
    delete std::exchange(UserMan, nullptr);
    RefusingPort refusing;
    // The refusing port accepts no connection, so the table service gives the manager no users.
    UserMan = manager<tcUserMan>(QStringLiteral("https://127.0.0.1:%1").arg(refusing.port())).release();
    ASSERT_EQ(UserMan->getUsers()->Count(), 0);
    typeSignIn(QStringLiteral("anna@acme.test"), kAnnaPin);
    EXPECT_EQ(page(), login->pPin);
    EXPECT_FALSE(login->user());
}

TEST(RegisterDeviceWindow, HasItsTitleLabelsAndButtonsWithoutActions)
{
    // A plain test without the sign-in fixture: the registration window stands alone.
    TcfRegDevice w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Register Device"));
    EXPECT_EQ(w.size(), QSize(499, 177));
    EXPECT_EQ(w.img->size(), QSize(100, 100));
    EXPECT_FALSE(w.img->hasPicture());
    EXPECT_TRUE(w.lbDeviceName->font().bold());
    // The device name is bold at a pixel size of 18.
    EXPECT_EQ(w.lbDeviceName->font().pixelSize(), 18);
    EXPECT_EQ(w.bRegisterToMe->text(), QStringLiteral("Register to me"));
    EXPECT_EQ(w.bRegisterToCompany->text(), QStringLiteral("Register to company"));
    EXPECT_TRUE(w.bRegisterToMe->isFlat());
    EXPECT_TRUE(w.bRegisterToCompany->isFlat());
}

TEST_F(SignInTest, TheMainWindowsSignInButtonOpensTheWindowAndShowsTheUser)
{
    // The process's windows as start-up makes and links them, over the fixture's user manager.
    login.reset();
    createMF();
    createCfLogin();
    createCfRegDevice();
    linkTopBarWindows();
    ASSERT_NE(MF()->blogin, nullptr);
    // The sign-in window is modal, so the click returns only once it closes. The zero-delay timer
    // queued before the click runs inside that window's loop, does the body, then accept() closes
    // the window so the click can return.
    const auto signInOnce = [](const std::function<void()>& inside) {
        QTimer::singleShot(0, [inside] {
            inside();
            cfLogin()->accept();
        });
        QTest::mouseClick(MF()->blogin, Qt::LeftButton);
    };

    signInOnce([] {
        ASSERT_TRUE(cfLogin()->isVisible());
        EXPECT_TRUE(cfLogin()->isModal());
        EXPECT_TRUE(cfLogin()->InitDOne) << "prepared before it opened";
        QTest::keyClicks(cfLogin()->eUser, QStringLiteral("anna@ACME.test"));
        QTest::keyClick(cfLogin()->eUser, Qt::Key_Return);
        QTest::keyClicks(cfLogin()->ePIN, kAnnaPin);
        QTest::keyClick(cfLogin()->ePIN, Qt::Key_Return);
    });
    // The window the button opened holds Anna, the same record that GetUser(1) returns.
    EXPECT_EQ(cfLogin()->user(), UserMan->GetUser(1));
    // The button's tooltip takes the address as the record spells it, not as it was typed.
    EXPECT_EQ(MF()->blogin->toolTip(), QStringLiteral("Anna@Acme.test")) << "the sign-in button shows who is signed in";
    EXPECT_FALSE(MF()->blogin->icon().isNull());

    // Opened again, the window starts on the user card; Logout gives the button back its blank user.
    signInOnce([] {
        EXPECT_EQ(cfLogin()->pc->currentWidget(), cfLogin()->pUser);
        QTest::mouseClick(cfLogin()->bLogout, Qt::LeftButton);
    });
    EXPECT_FALSE(cfLogin()->user());
    EXPECT_EQ(MF()->blogin->toolTip(), QStringLiteral("Sign in"));

    // The device button opens the registration window, not modal.
    QTest::mouseClick(MF()->btnDevice, Qt::LeftButton);
    EXPECT_TRUE(cfRegDevice()->isVisible());
    EXPECT_FALSE(cfRegDevice()->isModal());

    // The windows are destroyed in the reverse order of their creation, and the settings object
    // last.
    destroyCfRegDevice();
    destroyCfLogin();
    destroyMF();
    destroyCfg();
}
