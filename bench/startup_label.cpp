// The reference of the start-up bench: a Qt program with one label, built as the program is,
// that writes its window as a picture (ZELVO_SCREENSHOT) once it is first shown, as the program
// does once it shows its first state (uncompressed and renamed into place without waiting for
// the disk, as the program writes it).
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Zelvo Remote"));
    label.show();
    const QString file = qEnvironmentVariable("ZELVO_SCREENSHOT");
    if (!file.isEmpty()) {
        QTimer::singleShot(0, &label, [&label, file] {
            QTemporaryFile out(file + QStringLiteral(".XXXXXX"));
            const bool ok = out.open() && label.grab().save(&out, "PNG", 100) && out.flush() &&
                std::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(file).constData()) == 0;
            out.setAutoRemove(!ok);
        });
    }
    return app.exec();
}
