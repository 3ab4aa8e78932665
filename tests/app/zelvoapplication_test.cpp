/*
 * Drives the ZelvoApplication that the factory below builds, through QCoreApplication::instance
 * and its notice() window. The first test queues timer handlers that throw and checks both the
 * captured log and the single visible notice. The second raises a notice from a plain std::thread
 * and pumps events until it appears on the UI thread.
 */
#include "app/zelvoapplication.h"
#include "logging/frontend/notice.h"
#include "tests/app/capturelog.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QDeadlineTimer>
#include <QTimer>

#include <stdexcept>
#include <thread>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    // Both tests cast the instance back to ZelvoApplication and fail at once if this returns any
    // other class.
    return new ZelvoApplication(argc, argv);
}

// Handlers that throw, twice: the loop goes on to its own end, each failure is logged, and one
// non-modal notice shows the latest.
TEST(ZelvoApplication, ExceptionsStayOutOfTheEventLoop)
{
    auto* app = qobject_cast<ZelvoApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    CaptureLog log;
    // A std::exception and then a thrown int: the expected log lines show the first logged with
    // its what() text and the second as "unknown exception".
    QTimer::singleShot(0, [] { throw std::runtime_error("first failure"); });
    QTimer::singleShot(10, [] { throw 42; });
    bool noticeShown = false;
    // Runs after both throws and exits with 7, so exec() returning 7 proves the loop survived them
    // and reached this handler.
    QTimer::singleShot(100, [&] {
        QMessageBox* notice = app->notice();
        noticeShown = notice && notice->isVisible() && !notice->isModal() &&
            notice->text() == QStringLiteral("unknown exception");
        QCoreApplication::exit(7);
    });
    // Exits with 99 after five seconds, so a loop that never reaches the checking handler fails
    // the test instead of hanging it.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(5000);

    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_TRUE(noticeShown);
    EXPECT_EQ(
        log.lines(),
        (QStringList {"error: Unhandled exception = first failure", "error: Unhandled exception = unknown exception"}));
    // Exactly one visible message box: the second failure reuses the window instead of opening
    // another.
    const auto notices = QApplication::topLevelWidgets();
    EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                            [](QWidget* w) { return qobject_cast<QMessageBox*>(w) && w->isVisible(); }),
              1);
}

// The log front end's notices, raised on any thread, land in the same non-modal window on the
// UI thread.
TEST(ZelvoApplication, LogNoticesFromAnotherThread)
{
    auto* app = qobject_cast<ZelvoApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // Closes a notice left by the earlier test so the wait below only ends on a fresh show.
    if (app->notice())
        app->notice()->close();
    QCoreApplication::processEvents();

    std::thread other([] { showNotice(QStringLiteral("This should never happen")); });
    other.join();
    // The notice from the other thread shows only once events are processed here; poll in 20 ms
    // slices for up to five seconds.
    QDeadlineTimer deadline(5000);
    while (!(app->notice() && app->notice()->isVisible()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_NE(app->notice(), nullptr);
    EXPECT_TRUE(app->notice()->isVisible());
    EXPECT_FALSE(app->notice()->isModal());
    EXPECT_EQ(app->notice()->text(), QStringLiteral("This should never happen"));
    EXPECT_EQ(app->notice()->thread(), app->thread());
}
