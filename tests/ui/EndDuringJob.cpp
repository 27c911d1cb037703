// Runs the application's start-up and end around a job: creates the windows, starts a job
// from INDIR to OUTDIR as Start does, presses Exit at the job's first Progress and ends the
// way the application does. Usage: end-during-job INDIR OUTDIR
#include <QApplication>
#include <QTimer>

#include "ConvertThread.h"
#include "Forms.h"
#include "Unit1.h"

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc != 3)
        return 2;
    CreateForms();
    DirForm->show();
    DirForm->InDirEdit->setText(QString::fromLocal8Bit(argv[1]));
    DirForm->OutDirEdit->setText(QString::fromLocal8Bit(argv[2]));
    DirForm->NextBitBtn->click();
    QObject::connect(DirForm->ProgressBar1, &QProgressBar::valueChanged, DirForm,
                     [] { DirForm->ExitBitBtn->click(); });
    const int status = QApplication::exec();
    AbandonRunningJob();
    DestroyForms();
    return status;
}
