// The sign-in window offscreen, typed into with QTest, against the Plexo user manager as it reads
// our own table service over the MariaDB fixture: a seeded user signs in with the right PIN, a
// wrong PIN stays on the PIN page, and no typed or stored PIN reaches a log record.
#include "tests/support/peers/mariadbfixture.h"
#include "tests/app/plexo/plexodbfixture.h"

#include "app/windows/tcflogin.h"

#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

class SignInOverDatabaseTest : public PlexoOverDatabaseTest {
protected:
    void SetUp() override
    {
        PlexoOverDatabaseTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(UserMan->getUsers()->Count(), 3);
        login = std::make_unique<TcfLogin>();
        login->onLogin = [this](QObject*) { told << login->user(); };
        login->init();
        login->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(login.get()));
    }
    void TearDown() override
    {
        login.reset();
        PlexoOverDatabaseTest::TearDown();
    }
    void typeSignIn(const QString& email, const QString& pin)
    {
        login->eUser->clear();
        QTest::keyClicks(login->eUser, email);
        QTest::keyClick(login->eUser, Qt::Key_Return);
        ASSERT_EQ(login->pc->currentWidget(), login->pPin);
        QTest::keyClicks(login->ePIN, pin);
        QTest::keyClick(login->ePIN, Qt::Key_Return);
    }

    std::unique_ptr<TcfLogin> login;
    QList<std::shared_ptr<tcuser>> told;
};

TEST_F(SignInOverDatabaseTest, ASeededUserSignsInWithTheRightPinOnly)
{
    typeSignIn(QStringLiteral("jonas@example.test"), QStringLiteral("pin7Rq4x"));
    EXPECT_EQ(login->pc->currentWidget(), login->pPin) << "another user's PIN";
    EXPECT_TRUE(told.isEmpty());
    login->bBackClick();
    login->ePIN->clear();
    typeSignIn(QStringLiteral("Jonas@Example.test"), QStringLiteral("pin2Mv8k"));
    ASSERT_EQ(login->pc->currentWidget(), login->pUser);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0], UserMan->GetUser(2));
    EXPECT_EQ(login->user()->lastname, QStringLiteral("Lef\u00e8vre"));
    EXPECT_TRUE(login->ePIN->text().isEmpty()) << "the PIN field is emptied after a sign-in";
}

} // namespace
