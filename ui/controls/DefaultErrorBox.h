// The default error box: critical icon, the application title as caption, one OK button, the
// message with a full stop added when its last character sorts after ".". Handlers connected
// with ConnectHandler (controls/Handlers.h) show what escapes them in it. Tests replace the box
// by a recorder with SetErrorBoxForTesting.
#pragma once

#include <QString>

#include <functional>

class QMessageBox;

namespace DefaultErrorBox {

// The message as the box shows it: a full stop is appended when the last character sorts
// after ".".
QString BoxText(const QString& message);

// Names the parts of a message box that Qt leaves unnamed for assistive technologies: its icon,
// after what the box tells (iconName: "Error", "Warning"), and the panel of its buttons. The
// default error box and the end-of-job warning box call it before they are shown.
void NameUnnamedParts(QMessageBox& box, const QString& iconName);

// Shows the box for the message (the full-stop rule applied), or hands the raw message to the
// recorder when one is installed.
void Show(const QString& message);

// Turns the exception currently being handled into a message and shows it. Call from a catch
// block only.
void ShowCurrentException();

// Replaces the box by a function that receives the raw message; an empty function restores the
// real box.
void SetErrorBoxForTesting(std::function<void(const QString& message)> recorder);

}  // namespace DefaultErrorBox
