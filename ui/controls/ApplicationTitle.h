// The application title "Quillmere Image convertor": the caption of the main window and of the
// error and warning boxes, and the application's name in its desktop notifications. It is
// deliberately not Qt's application display name, which Qt would append to every window's
// caption ("About — Quillmere Image convertor").
#pragma once

#include <QString>

QString ApplicationTitle();
