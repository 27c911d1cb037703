// The small pictures of the drive selector and the directory list.
//
// Folders are drawn by the program itself, so that open, current and closed folders look
// different whatever the style; drives use the style's standard icons where it has one for the
// kind, and a drawn memory chip for RAM drives, which no style provides. The drawn icons hold
// a picture for each device pixel ratio up to 3, drawn at that size.
#pragma once

#include "controls/Drives.h"

#include <QIcon>

class QStyle;

enum class FolderKind { Open, Current, Closed };

QIcon FolderIcon(FolderKind kind);
QIcon DriveIcon(Drives::DriveKind kind, const QStyle* style);
