// The one place where the windows connect their handlers.
//
// Handlers catch nothing themselves. ConnectHandler wraps each handler so that an exception
// escaping it is shown in the default error box, after which event processing simply goes on;
// RunHandler does the same for main-thread code that runs on events other than signals.
#pragma once

#include <QObject>

#include <functional>
#include <utility>

#include "controls/DefaultErrorBox.h"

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
