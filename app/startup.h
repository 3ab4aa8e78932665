#pragma once
// The program's start-up and shut-down steps, called in order from main.
#include <QStringList>

// The program's start, in one fixed order and called once from main after the application
// object exists: first what each module sets up for itself, then the main block up to the
// message loop. No module relies on another's static initialisation.
// `arguments`: the command line without the executable's path.
void initialiseModules(const QStringList& arguments);
void runMainBlock();
// The windows, in their order; the first is the main window, shown at once.
void createWindows();
// Frees the windows once the message loop has ended, before the application object goes.
void destroyWindows();
// Stops and joins the program's threads once the windows are gone.
void stopModules();
