// Runs the application's start-up and end around a job: creates the windows, starts a job
// from INDIR to OUTDIR as Start does, and at the job's first Progress either presses Exit or,
// with --signal, prints "converting" and waits for a signal from outside to end it; then it
// ends the way the application does. Usage: end-during-job INDIR OUTDIR [--signal]
#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "EndOnSignals.h"
#include "Forms.h"
#include "Unit1.h"
#include "job/ConvertThread.h"

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const bool bySignal = argc == 4 && QByteArray(argv[3]) == "--signal";
    if (argc != 3 && !bySignal)
        return 2;
    if (bySignal)
        EndOnSignals();
    CreateForms();
    DirForm->show();
    DirForm->InDirEdit->setText(QString::fromLocal8Bit(argv[1]));
    DirForm->OutDirEdit->setText(QString::fromLocal8Bit(argv[2]));
    DirForm->NextBitBtn->click();
    QObject::connect(DirForm->ProgressBar1, &QProgressBar::valueChanged, DirForm, [bySignal] {
        if (!bySignal) {
            DirForm->ExitBitBtn->click();
        } else {
            std::puts("converting");
            std::fflush(stdout);
        }
    });
    const int status = QApplication::exec();
    AbandonRunningJob();
    DestroyForms();
    return status;
}
