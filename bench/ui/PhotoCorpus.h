// Generates photo-like 24-bit BMP files (smooth gradients, shapes and fine noise, so that JPEG
// spends on them what it spends on a photograph) into a directory, unless they are there.
#pragma once

#include <QString>

// Makes DIR/photoNNN.bmp for NNN below count, each width x height; files already present with
// the right size are kept. Returns false when a file cannot be written.
bool MakePhotoCorpus(const QString& dir, int count, int width, int height);
