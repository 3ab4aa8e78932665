#include "app/zelvoapplication.h"
#include "tests/app/capturelog.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>

#include <stdexcept>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new ZelvoApplication(argc, argv);
}

// Handlers that throw, twice: the loop goes on to its own end, each failure is logged, and one
// non-modal notice shows the latest.
TEST(ZelvoApplication, ExceptionsStayOutOfTheEventLoop)
{
    auto* app = qobject_cast<ZelvoApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    CaptureLog log;
    QTimer::singleShot(0, [] { throw std::runtime_error("first failure"); });
    QTimer::singleShot(10, [] { throw 42; });
    bool noticeShown = false;
    QTimer::singleShot(100, [&] {
        QMessageBox* notice = app->notice();
        noticeShown = notice && notice->isVisible() && !notice->isModal()
                      && notice->text() == QStringLiteral("unknown exception");
        QCoreApplication::exit(7);
    });
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(5000);

    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_TRUE(noticeShown);
    EXPECT_EQ(log.lines(), (QStringList{"error: Unhandled exception = first failure",
                                        "error: Unhandled exception = unknown exception"}));
    const auto notices = QApplication::topLevelWidgets();
    EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                            [](QWidget* w) { return qobject_cast<QMessageBox*>(w) && w->isVisible(); }),
              1);
}
