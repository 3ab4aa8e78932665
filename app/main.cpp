/*
 * Starts the application by initialising its modules, running the main block and creating the
 * windows; an exception there is logged and printed, the modules are stopped and the process
 * returns 1. Otherwise the event loop runs, then the modules are asked to stop, the windows are
 * destroyed and the modules stopped.
 */
#include "app/startup.h"
#include "app/zelvoapplication.h"
#include "core/exceptiontext.h"
#include "core/logger.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    ZelvoApplication app(argc, argv);
    try {
        initialiseModules(app.arguments().mid(1));
        runMainBlock();
        createWindows();
    } catch (const std::exception&) {
        // A failed start cannot go on; say why instead of aborting without a word.
        vyrnFor(QStringLiteral("main")).error(QStringLiteral("start-up failed"), currentExceptionText());
        std::fprintf(stderr, "start-up failed: %s\n", qPrintable(currentExceptionText()));
        stopModules();
        return 1;
    } catch (...) {
        vyrnFor(QStringLiteral("main")).error(QStringLiteral("start-up failed"), QStringLiteral("unknown exception"));
        std::fprintf(stderr, "start-up failed\n");
        stopModules();
        return 1;
    }
    const int rc = app.exec();
    requestModulesStop();
    destroyWindows();
    stopModules();
    return rc;
}
