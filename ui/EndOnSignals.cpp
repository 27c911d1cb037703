#include "EndOnSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "system/EndSignals.h"

void EndOnSignals()
{
    // The notifier belongs to the application object and watches the signals' pipe from the
    // main thread's event loop, which also runs inside modal dialogs.
    auto* notifier = new QSocketNotifier(EndSignals::Watch(), QSocketNotifier::Read,
                                         QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        if (EndSignals::Take() != 0)
            QCoreApplication::exit(0);
    });
}
