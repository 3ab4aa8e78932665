// svgcheck <file>...: prints "VALID <w>x<h> <file>" for each file QSvgRenderer can render, else
// "INVALID <file>"; exits 0 only when every file was valid.
#include <QGuiApplication>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int bad = 0;
    for (int i = 1; i < argc; ++i) {
        const QString file = QString::fromLocal8Bit(argv[i]);
        QSvgRenderer r(file);
        if (r.isValid() && !r.defaultSize().isEmpty()) {
            std::printf("VALID %dx%d %s\n", r.defaultSize().width(), r.defaultSize().height(), argv[i]);
        } else {
            std::printf("INVALID %s\n", argv[i]);
            ++bad;
        }
    }
    return bad == 0 && argc > 1 ? 0 : 1;
}
