// Writes the photo-like corpus. Usage: make-photo-corpus DIR COUNT WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>

#include "Corpus.h"

int main(int argc, char* argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: make-photo-corpus DIR COUNT WIDTH HEIGHT\n");
        return 2;
    }
    return bench_corpus::MakePhotoCorpus(argv[1], std::atoi(argv[2]), std::atoi(argv[3]),
                                         std::atoi(argv[4]))
               ? 0
               : 1;
}
