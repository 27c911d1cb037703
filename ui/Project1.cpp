// Start-up of Quillmere Image convertor: the application object, the four windows, the
// message loop. No command-line argument and no settings file are read: the application
// object is given the program's name alone, so Qt's own options (-qwindowtitle, -platform,
// -style and the like) are not honoured either. Qt's environment variables (QT_QPA_PLATFORM,
// QT_SCALE_FACTOR, ...) still set it up, as a desktop expects.
#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

#include "Activation.h"
#include "Desktop.h"
#include "EndOnSignals.h"
#include "Forms.h"
#include "Session.h"
#include "Unit1.h"
#include "controls/WindowFont.h"
#include "job/ConvertThread.h"
#include "job/JobPlan.h"

namespace {

char kProgramName[] = "quillmere-convertor";

// The window icon: the 32x32 picture, and the icon theme's other sizes, so that a caption bar,
// a task switcher or a scaled screen draws it from the size that fits instead of stretching
// the 32x32 one.
QIcon ApplicationIcon()
{
    QIcon icon(QStringLiteral(":/quillmere/icon.png"));
    for (int size : {16, 24, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/quillmere/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Without a window system Qt would abort, advising to reinstall the program.
    if (!HasWindowSystem()) {
        std::fputs(kNoWindowSystemMessage, stderr);
        return EXIT_FAILURE;
    }
    // Before QApplication starts any thread.
    PrepareProcessForJobs();
    // QApplication keeps references to both for its whole life.
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : kProgramName, nullptr};
    const LaunchToken launch = LaunchToken::FromEnvironment();
    QApplication application(qtArgc, qtArgv);
    // One program per session: a second start brings the first one's window up and ends.
    if (Activation::ClaimBusName(launch) == Activation::Start::HandedOver)
        return 0;
    EndOnSignals();
    QApplication::setApplicationName(QStringLiteral("quillmere-convertor"));
    // No application display name: Qt would append it to the caption of every window. The
    // title lives in ApplicationTitle (the main window's caption and the error boxes').
    QApplication::setApplicationVersion(QStringLiteral(QUILLMERE_VERSION));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(Desktop::kDesktopEntry));
    QApplication::setWindowIcon(ApplicationIcon());
    LoadToolkitTranslations();
    LoadDesktopTranslations();

    LoadWindowFonts();
    CreateForms();
    DirForm->show();
    const int status = QApplication::exec();
    // A job still running is neither stopped nor waited for: its thread ends with the process.
    AbandonRunningJob();
    DestroyForms();
    return status;
}
