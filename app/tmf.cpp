/*
 * Keeps the single main window in a file-level pointer that createMF fills once and destroyMF
 * deletes and clears.
 */
#include "app/tmf.h"

namespace {
TMF* g_mf = nullptr;
}

TMF::TMF(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MF"));
    setWindowTitle(QStringLiteral("Zelvo Remote"));
    resize(800, 450);
}

TMF* MF()
{
    return g_mf;
}

void createMF()
{
    if (!g_mf)
        g_mf = new TMF;
}

void destroyMF()
{
    delete g_mf;
    g_mf = nullptr;
}
