// The encoder's parameters as the program gives them to libjpeg, in one place: the JPEG image
// object and the parallel encoder of a large picture (ParallelJpeg.h) must set exactly the same,
// or their streams differ.
#pragma once

struct jpeg_compress_struct;

// The picture's size and its pixels' layout (24-bit blue, green, red rows), libjpeg's defaults,
// the float DCT, the quality with baseline-compatible tables, then greyscale and, after the
// colour space so that the scan script fits the number of components, progressive scans.
void ApplyEncoderParameters(jpeg_compress_struct& cinfo, int width, int height, int quality,
                            bool greyscale, bool progressive);
