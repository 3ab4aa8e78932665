#pragma once
// What ties the main window's top bar to the windows its buttons open.
//
// The settings button shows the settings window and the device button the device-registration
// window, both not modal; the sign-in button prepares the sign-in window, lets it tell the main
// window whenever its user changes (the sign-in button then shows that user's picture) and
// shows it modally. Windows that were not made are left out.
void linkTopBarWindows();
