#pragma once
#include <QApplication>
#include <QMessageBox>
#include <QPointer>



// The program's application object. An exception that a handler, slot or timer let escape is
// caught here before it can cross the event loop: it is logged as an error and shown in a
// non-modal notice, and the program goes on.
class ZelvoApplication : public QApplication {
    Q_OBJECT
public:
    ZelvoApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The notice currently shown; nullptr when none is open.
    QMessageBox* notice() const { return m_notice; }

private:
    void report(const QString& what);

    QPointer<QMessageBox> m_notice;
};
