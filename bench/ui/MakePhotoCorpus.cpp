// Writes the photo-like corpus. Usage: make-photo-corpus DIR COUNT WIDTH HEIGHT
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

#include "PhotoCorpus.h"

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: make-photo-corpus DIR COUNT WIDTH HEIGHT\n");
        return 2;
    }
    return MakePhotoCorpus(QString::fromLocal8Bit(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]),
                           std::atoi(argv[4]))
               ? 0
               : 1;
}
