// Screenshot helper (a developer tool, not part of the application): runs two real jobs in the
// real main window and saves each end-of-job box to PNG while it is open:
//   WARNING_PNG  a job that is done with a warning: two sources of one name in two folders,
//                so that the second output replaces the first (Holiday/Beach/sea.bmp and
//                Holiday/Harbour/sea.bmp both become sea.jpg)
//   FAILURE_PNG  a job that fails: a file named .bmp that is no bitmap, after one good picture
// The pictures lie in the folder quillmere-example of the temporary directory, made anew and
// removed afterwards, so that the boxes show the same paths at every run.
// Usage: screenshot-end-boxes WARNING_PNG FAILURE_PNG
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Corpus.h"
#include "Forms.h"
#include "Unit1.h"
#include "controls/WindowFont.h"
#include "job/ConvertThread.h"

namespace {

constexpr int kPhotoWidth = 64;
constexpr int kPhotoHeight = 48;
// Time for a box that has just opened to be painted.
constexpr int kPaintMs = 200;
constexpr int kPollMs = 20;

// Runs a job from in to out; when its box opens, saves the box to png and closes it, then
// calls next.
void RunJobAndGrabBox(const QString& in, const QString& out, const QString& png, bool& saved,
                      std::function<void()> next)
{
    DirForm->InDirEdit->setText(in);
    DirForm->OutDirEdit->setText(out);
    auto* poll = new QTimer(DirForm);
    QObject::connect(poll, &QTimer::timeout, DirForm, [=, &saved] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        QTimer::singleShot(kPaintMs, box, [=, &saved] {
            saved = box->grab().save(png);
            box->done(QMessageBox::Ok);
            QTimer::singleShot(0, DirForm, next);
        });
    });
    poll->start(kPollMs);
    DirForm->NextBitBtn->click();
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    LoadWindowFonts();
    if (argc != 3) {
        std::fprintf(stderr, "usage: screenshot-end-boxes WARNING_PNG FAILURE_PNG\n");
        return 2;
    }
    const QString warningPng = QString::fromLocal8Bit(argv[1]);
    const QString failurePng = QString::fromLocal8Bit(argv[2]);
    const QDir work(QDir::tempPath() + QStringLiteral("/quillmere-example"));
    const std::filesystem::path root = QFile::encodeName(work.path()).toStdString();
    std::filesystem::remove_all(root);
    for (const char* dir :
         {"Holiday/Beach", "Holiday/Harbour", "Scans", "JPEG/Holiday", "JPEG/Scans"})
        std::filesystem::create_directories(root / dir);
    try {
        bench_corpus::WritePhotoLikeBmp(root / "Holiday/Beach/sea.bmp", kPhotoWidth, kPhotoHeight,
                                        1);
        bench_corpus::WritePhotoLikeBmp(root / "Holiday/Harbour/sea.bmp", kPhotoWidth, kPhotoHeight,
                                        2);
        bench_corpus::WritePhotoLikeBmp(root / "Scans/page1.bmp", kPhotoWidth, kPhotoHeight, 3);
        std::ofstream(root / "Scans/page2.bmp") << "This is a text file, not a bitmap.\n";
    } catch (const std::exception& error) {
        std::fprintf(stderr, "screenshot-end-boxes: %s\n", error.what());
        std::filesystem::remove_all(root);
        return 1;
    }

    CreateForms();
    DirForm->show();
    bool warningSaved = false;
    bool failureSaved = false;
    QTimer::singleShot(300, DirForm, [&] {
        RunJobAndGrabBox(work.filePath("Holiday"), work.filePath("JPEG/Holiday"), warningPng,
                         warningSaved, [&] {
                             RunJobAndGrabBox(work.filePath("Scans"), work.filePath("JPEG/Scans"),
                                              failurePng, failureSaved, [] { DirForm->close(); });
                         });
    });
    QApplication::exec();
    AbandonRunningJob();
    DestroyForms();
    std::filesystem::remove_all(root);
    return warningSaved && failureSaved ? 0 : 1;
}
