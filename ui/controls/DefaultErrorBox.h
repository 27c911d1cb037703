// The default error box, and the one place where the windows connect their handlers.
//
// Handlers catch nothing themselves. ConnectHandler wraps each handler so that an exception
// escaping it is shown in the default error box (critical icon, the application title as
// caption, one OK button, the message with a full stop added when its last character sorts
// after "."), after which event processing simply goes on. Tests replace the box by a
// recorder with SetErrorBoxForTesting.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <utility>

class QMessageBox;
class QWidget;

// The application title "Quillmere Image convertor": the caption of the main window and of the
// error boxes. It is deliberately not Qt's application display name, which Qt would append to
// every window's caption ("About — Quillmere Image convertor").
QString ApplicationTitle();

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

// Connects signal of sender to a handler of receiver. The handler runs with the signal's
// arguments dropped; any exception escaping it goes to the default error box.
template <typename Sender, typename Signal, typename Receiver, typename Handler>
QMetaObject::Connection ConnectHandler(Sender* sender, Signal signal, Receiver* receiver,
                                       Handler handler)
{
    return QObject::connect(sender, signal, receiver, [receiver, handler](auto&&...) {
        try {
            std::invoke(handler, receiver);
        } catch (...) {
            DefaultErrorBox::ShowCurrentException();
        }
    });
}

// Runs a piece of main-thread code under the same rule, for events that are not signals.
template <typename Function>
void RunHandler(Function&& function)
{
    try {
        std::forward<Function>(function)();
    } catch (...) {
        DefaultErrorBox::ShowCurrentException();
    }
}
