// How the desktop starts the program and hands it a folder: D-Bus activation.
//
// The program owns the session bus name of its application id (org.quillmere.Convertor) and
// serves org.freedesktop.Application at the object path that launchers of D-Bus activatable
// desktop entries derive from that name (/org/quillmere/Convertor). A file manager that opens a
// folder with the program (GIO's and KIO's D-Bus launchers, `gapplication launch`) calls Open; a
// launcher calls Activate. The program never reads its command line: folders come in only this way.
//
// - Activate brings the main window up (or the dialog that is open in front of it).
// - Open with a file: address while no job runs puts the folder (a file's folder) into the
//   input edit, as a typed text would be, bytes and all, and brings the window up; during a job
//   the window only comes up. Other addresses are refused: the caller gets an error, standard
//   error gets a line, and the windows show nothing new.
// - ActivateAction: the program has no actions; the caller gets an error.
// A second program started in the same session finds the name taken, calls Activate on the
// program that has it, passing on its own launch token, and ends. Without a session bus the
// program runs as it always has.
#pragma once

#include <QString>

#include <string>

#include "LaunchToken.h"

namespace Activation {

// The bus name, the application's id, and the object path derived from it (both set by the
// build, ui/CMakeLists.txt).
inline constexpr const char* kBusName = QUILLMERE_APP_ID;
inline constexpr const char* kObjectPath = QUILLMERE_OBJECT_PATH;

// Brings the main window up with token, and the modal dialog in front of it where one is open.
void BringUpMainWindow(const LaunchToken& token);

// What became of the bus name at start-up.
enum class Start {
    Alone,       // no session bus: the program runs without it
    Owned,       // this program has the name and serves org.freedesktop.Application
    HandedOver,  // another program of the session has it and was activated: end now
};

// Claims the name, serving org.freedesktop.Application from then on (calls wait for the event
// loop, and find the windows made by then). When the name is taken, calls Activate on its
// owner with launch and returns HandedOver; if the owner does not answer within a few seconds
// (a hung or stopped program), the program runs Alone. Main thread, once the application object
// exists.
Start ClaimBusName(const LaunchToken& launch);

// The folder an Open call's address gives the input edit; empty, with why set, when the
// address is refused.
std::string FolderOfUri(const QString& uri, QString& why);

}  // namespace Activation
