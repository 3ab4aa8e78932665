// zelvo-pictures: the picture worker, which decodes and draws the pictures that peers send, for the program that starts
// it. Started by the program (services/client/icons/pictureworker.h) with "--worker --cpu <seconds>" and one socket as
// its standard input and output; it ends when the program closes its end. The program sets its address-space limit
// before it starts; it sets its own processor-time limit before each job. It draws offscreen whatever display the
// program has.
#include "services/client/icons/picturejob.h"
#include "ui/controls/svgdrawing.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--worker") != 0) {
        std::fprintf(stderr,
                     "zelvo-pictures --worker [--cpu <seconds>]: the program's picture worker; it reads "
                     "its jobs on its standard input, so it is started by the program, not by hand\n");
        return 2;
    }
    const int cpuSeconds = argc >= 4 && std::strcmp(argv[2], "--cpu") == 0 ? qMax(1, std::atoi(argv[3])) : 1;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    initSvgIconDrawing();
    return runPictureWorkerLoop(0, 1, cpuSeconds);
}
