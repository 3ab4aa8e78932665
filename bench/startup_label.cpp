// The reference of the start-up bench: a Qt program with one label, built as the program is,
// that writes its window as a picture (ZELVO_SCREENSHOT) once it is first shown, as the program
// does once it shows its first state (uncompressed, as the program writes it).
#include <QApplication>
#include <QLabel>
#include <QSaveFile>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Zelvo Remote"));
    label.show();
    const QString file = qEnvironmentVariable("ZELVO_SCREENSHOT");
    if (!file.isEmpty()) {
        QTimer::singleShot(0, &label, [&label, file] {
            QSaveFile out(file);
            if (out.open(QIODevice::WriteOnly) && label.grab().save(&out, "PNG", 100))
                out.commit();
        });
    }
    return app.exec();
}
