#pragma once
// ZelvoApplication: the program's QApplication, which keeps exceptions out of the event loop and shows
// notices.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>

// The program's application object. An exception that a handler, slot or timer let escape is
// caught here before it can cross the event loop: it is logged as an error and shown in a
// non-modal notice, and the program goes on. The log front end's notices use the same window
// while the object exists.
class ZelvoApplication : public QApplication {
    Q_OBJECT
public:
    ZelvoApplication(int& argc, char** argv);
    ~ZelvoApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows `text` in the one non-modal notice, from any thread (the window itself is made on
    // the UI thread).
    void showNotice(const QString& text);
    // The notice currently shown; nullptr when none is open.
    QMessageBox* notice() const { return m_notice; }

private:
    void report(const QString& what);
    void showNoticeNow(const QString& text);

    QPointer<QMessageBox> m_notice;
};
