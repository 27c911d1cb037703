// What assistive technologies (AT-SPI on Linux) are told about the windows where Qt's own
// accessible interfaces say too little:
// - the main window is a frame named by its caption, the application title (a plain widget
//   would be a "filler");
// - the drive selector is named by its accessible name, "Drive", and its selected entry is
//   its value (Qt names a drop-down list by its entry on Linux).
// Call once, before the windows are shown.
#pragma once

void InstallAccessibleInterfaces();
