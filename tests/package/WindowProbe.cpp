// Loaded into the packaged application with LD_PRELOAD by package_test.sh. When the event
// loop of the application runs and a top-level window has been exposed, it prints one line
// for each visible top-level window (class, title, size, sizes of its icon) and ends the
// application, as closing the main window would. It prints "no window shown" and ends it
// with status 1 if no window is ever exposed.
#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {

constexpr int kPollMilliseconds = 100;
constexpr int kGiveUpPolls = 600;  // a minute: generous for a loaded machine

bool AnyWindowExposed()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowHandle() && widget->windowHandle()->isExposed())
            return true;
    return false;
}

void ReportShownWindows()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible())
            continue;
        QStringList iconSizes;
        for (const QSize& size : widget->windowIcon().availableSizes())
            iconSizes << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        std::printf("shown: %s \"%s\" %dx%d, icon %s\n", widget->metaObject()->className(),
                    widget->windowTitle().toUtf8().constData(), widget->width(), widget->height(),
                    iconSizes.isEmpty() ? "none" : iconSizes.join(' ').toUtf8().constData());
    }
    std::fflush(stdout);
}

void Poll(int pollsLeft)
{
    if (AnyWindowExposed()) {
        ReportShownWindows();
        QCoreApplication::quit();
    } else if (pollsLeft == 0) {
        std::printf("no window shown\n");
        std::fflush(stdout);
        QCoreApplication::exit(1);
    } else {
        QTimer::singleShot(kPollMilliseconds, qApp, [pollsLeft] { Poll(pollsLeft - 1); });
    }
}

// Runs inside the application object's constructor; the first poll waits for the event loop.
void StartProbe()
{
    QTimer::singleShot(0, qApp, [] { Poll(kGiveUpPolls); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
