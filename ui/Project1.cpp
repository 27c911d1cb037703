// Start-up of Quillmere Image convertor: the application object, the four windows, the
// message loop. No command-line argument and no settings file are read.
#include <QApplication>
#include <QIcon>

#include "ConvertThread.h"
#include "EndOnSignals.h"
#include "Forms.h"
#include "Unit1.h"
#include "controls/WindowFont.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    EndOnSignals();
    QApplication::setApplicationName(QStringLiteral("quillmere-convertor"));
    // No application display name: Qt would append it to the caption of every window. The
    // title lives in ApplicationTitle (the main window's caption and the error boxes').
    QApplication::setApplicationVersion(QStringLiteral("1.1.0.12"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quillmere.Convertor"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quillmere/icon.png")));

    LoadWindowFonts();
    CreateForms();
    DirForm->show();
    const int status = QApplication::exec();
    // A job still running is neither stopped nor waited for: its thread ends with the process.
    AbandonRunningJob();
    DestroyForms();
    return status;
}
