// Screenshot helper (a developer tool, not part of the application): shows the real main
// window, starts a job over CORPUS_DIR and saves the window to PNG_FILE while the bar stands
// part way, between 30 % and 70 %. Usage: screenshot-converting CORPUS_DIR PNG_FILE
#include <QApplication>
#include <QIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "Forms.h"
#include "Unit1.h"
#include "controls/WindowFont.h"
#include "job/ConvertThread.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    LoadWindowFonts();
    if (argc != 3) {
        std::fprintf(stderr, "usage: screenshot-converting CORPUS_DIR PNG_FILE\n");
        return 2;
    }
    const QString corpus = QString::fromLocal8Bit(argv[1]);
    const QString png = QString::fromLocal8Bit(argv[2]);
    QTemporaryDir out;

    CreateForms();
    DirForm->InDirEdit->setText(corpus);
    DirForm->OutDirEdit->setText(out.path());
    DirForm->show();
    int status = 1;
    QObject::connect(DirForm->ProgressBar1, &QProgressBar::valueChanged, DirForm, [&](int value) {
        if (value < 30 || value > 70 || status == 0)
            return;
        // Let the new position be painted, then take the picture.
        QTimer::singleShot(50, DirForm, [&] {
            status = DirForm->grab().save(png) ? 0 : 1;
            DirForm->close();
        });
        status = 0;
    });
    QTimer::singleShot(300, DirForm, [] { DirForm->NextBitBtn->click(); });
    QApplication::exec();
    AbandonRunningJob();
    DestroyForms();
    return status;
}
