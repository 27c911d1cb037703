// How responsive the main window stays while a job converts a set of photographs: the real
// windows run a real job, and a 10 ms timer on the main thread records how late it fires.
// The largest lateness is the figure (target: at most 50 ms). The job's time, from the press
// of Start until Start is enabled again, is printed too, for bench/ui/window-vs-tool.sh.
//
// Usage: ui-responsiveness [--count N] [--width W] [--height H] [CORPUS_DIR]
//        ui-responsiveness --existing DIR
//   defaults: 100 files of 1920x1080 in bench/corpus/photos-WxH; --existing converts a set
//   that is already there (the tiny sets of bench/job/limits.sh, say) and makes nothing
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Corpus.h"
#include "Forms.h"
#include "Unit1.h"
#include "job/JobPlan.h"
#include "system/SourceScan.h"

int main(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program starts (ui/Project1.cpp), before QApplication starts any thread.
    PrepareProcessForJobs();
    QApplication application(argc, argv);

    QCommandLineParser parser;
    parser.addOptions({{"count", "number of files", "N", "100"},
                       {"width", "picture width", "W", "1920"},
                       {"height", "picture height", "H", "1080"},
                       {"existing", "a set of .bmp files already made", "DIR"}});
    parser.addPositionalArgument("corpus", "directory of the generated photographs");
    parser.addHelpOption();
    parser.process(application);
    int count = parser.value("count").toInt();
    const int width = parser.value("width").toInt();
    const int height = parser.value("height").toInt();
    QString corpus = parser.positionalArguments().value(
        0, QStringLiteral(QUILLMERE_BENCH_CORPUS "/photos-%1x%2").arg(width).arg(height));

    if (parser.isSet("existing")) {
        corpus = parser.value("existing");
        // The files the job will find, by its own scan.
        count =
            static_cast<int>(ScanBmpFiles(QFile::encodeName(corpus).toStdString()).sources.size());
        std::printf("corpus: %d files in %s\n", count, qPrintable(corpus));
        if (count == 0) {
            std::fprintf(stderr, "no .bmp files in %s\n", qPrintable(corpus));
            return 2;
        }
    } else {
        std::printf("corpus: %d files of %dx%d in %s\n", count, width, height, qPrintable(corpus));
        if (count <= 0 || width <= 0 || height <= 0 ||
            !bench_corpus::MakePhotoCorpus(QFile::encodeName(corpus).toStdString(), count, width,
                                           height)) {
            std::fprintf(stderr, "cannot make the corpus\n");
            return 2;
        }
    }
    std::fflush(stdout);
    QTemporaryDir out;

    CreateForms();
    DirForm->show();
    DirForm->InDirEdit->setText(corpus);
    DirForm->OutDirEdit->setText(out.path());

    std::vector<qint64> lateness;  // milliseconds past the 10 ms period, per tick
    QElapsedTimer clock;
    QElapsedTimer job;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    qint64 last = 0;
    int barUpdates = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        lateness.push_back(std::max<qint64>(0, now - last - 10));
        last = now;
    });
    QObject::connect(DirForm->ProgressBar1, &QProgressBar::valueChanged, [&] { ++barUpdates; });
    QTimer::singleShot(0, [&] {
        clock.start();
        job.start();
        ticker.start();
        DirForm->NextBitBtn->click();
        // The job is over when Start is enabled again.
        auto* watch = new QTimer(&application);
        QObject::connect(watch, &QTimer::timeout, [&, watch] {
            if (DirForm->NextBitBtn->isEnabled()) {
                watch->stop();
                ticker.stop();
                QApplication::quit();
            }
        });
        watch->start(1);
    });
    QApplication::exec();
    const qint64 jobMs = job.elapsed();
    DestroyForms();

    const qint64 worst = lateness.empty() ? 0 : *std::max_element(lateness.begin(), lateness.end());
    std::sort(lateness.begin(), lateness.end());
    const qint64 p99 = lateness.empty() ? 0 : lateness[lateness.size() * 99 / 100];
    const int written = QDir(out.path()).entryList({"*.jpg"}, QDir::Files).size();
    std::printf("job: %lld ms, %d of %d files written, %d bar updates\n",
                static_cast<long long>(jobMs), written, count, barUpdates);
    std::printf(
        "10 ms timer on the main thread: %zu ticks, largest delay %lld ms, 99th percentile %lld ms (target: at most 50 ms)\n",
        lateness.size(), static_cast<long long>(worst), static_cast<long long>(p99));
    return written == count ? 0 : 1;
}
