// Shows a folder, or a file in its folder, in the desktop's file manager: through
// org.freedesktop.FileManager1 on the session bus (ShowFolders, ShowItems), which Nautilus,
// Nemo, Caja, Thunar and Dolphin serve, started on demand; where no file manager serves it (or
// without a session bus), `xdg-open` of the folder. Paths are bytes of the file system and
// travel as percent-encoded file: addresses, so any name arrives intact. Nothing waits.
#pragma once

#include <QString>

#include <string>

namespace FileManager {

// The file: address of an absolute path, every byte outside the unreserved ones
// percent-encoded.
QString FileUri(const std::string& path);

// Opens folder in the file manager. startupId is the activation token or startup id of the
// user's action, or empty.
void ShowFolder(const std::string& folder, const QString& startupId = {});
// Opens the folder of file with file selected; the fallback opens the folder alone.
void ShowFile(const std::string& file, const QString& startupId = {});

}  // namespace FileManager
