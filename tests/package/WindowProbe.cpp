// Loaded into the packaged application with LD_PRELOAD by package_test.sh. When the event
// loop of the application runs and a top-level window has been exposed, it prints one line
// for each visible top-level window (class, title, size, sizes of its icon) and ends the
// application, as closing the main window would. It prints "no window shown" and ends it
// with status 1 if no window is ever exposed.
#include <QApplication>
#include <QStringList>
#include <QWidget>

#include <cstdio>

#include "WindowProbe.h"

namespace {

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

// Runs inside the application object's constructor.
void StartProbe()
{
    window_probe::ReportOnceAWindowIsExposed(ReportShownWindows);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
