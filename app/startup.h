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
// Asks the program's threads to stop, without waiting, as soon as the message loop has ended:
// what they are doing (a download) ends while the windows are freed, and nothing they would
// start afterwards (an update's swap or restart) happens once the user has left.
void requestModulesStop();
// Frees the windows once the message loop has ended, before the application object goes.
void destroyWindows();
// Stops and joins the program's threads once the windows are gone.
void stopModules();
