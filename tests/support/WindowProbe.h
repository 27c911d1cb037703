// The part every probe shares that is loaded into the real application with LD_PRELOAD: once
// the application's event loop runs and one of its top-level windows has been exposed, it
// calls report and ends the application, as closing the main window would. If no window is
// ever exposed, it prints "no window shown" and ends the application with status 1.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <functional>

namespace window_probe {

constexpr int kPollMilliseconds = 100;
constexpr int kGiveUpPolls = 600;  // a minute: generous for a loaded machine

inline bool AnyWindowExposed()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowHandle() && widget->windowHandle()->isExposed())
            return true;
    return false;
}

inline void Poll(const std::function<void()>& report, int pollsLeft)
{
    if (AnyWindowExposed()) {
        report();
        std::fflush(stdout);
        QCoreApplication::quit();
    } else if (pollsLeft == 0) {
        std::printf("no window shown\n");
        std::fflush(stdout);
        QCoreApplication::exit(1);
    } else {
        QTimer::singleShot(kPollMilliseconds, qApp,
                           [report, pollsLeft] { Poll(report, pollsLeft - 1); });
    }
}

// Call from a Q_COREAPP_STARTUP_FUNCTION, which runs inside the application object's
// constructor; the first poll waits for the event loop.
inline void ReportOnceAWindowIsExposed(std::function<void()> report)
{
    QTimer::singleShot(0, qApp, [report = std::move(report)] { Poll(report, kGiveUpPolls); });
}

}  // namespace window_probe
