#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Zelvo Remote"));
    window.resize(800, 450);
    window.show();
    return app.exec();
}
