#pragma once
// The executable's path and folder, and the base folder every local file lives below.
#include <QString>

// The executable's full path and folder, taken once: after an update has swapped the
// executable on disk, the running program must keep using the path it was started from.
// Start-up calls captureExecutablePath() first thing; any earlier use captures it as well.
void captureExecutablePath();
QString executablePath(); // "/opt/zelvo/zelvo-remote"
QString executableFolder(); // "/opt/zelvo" (no trailing "/")

// The folder every local file of the program lives in or under: the executable's folder, or
// the environment variable ZELVO_HOME when that is set (tests, read-only installs). ZELVO_HOME
// is looked at on each call so a test can give each case its own folder. Always with "/" and
// without a trailing "/".
QString baseFolder();
