#pragma once
// JPEG pictures of the live preview, for remote consoles.

#include <QByteArray>
#include <cstdint>

// Compresses a packed RGB24 picture (3 bytes per pixel, rows `stride` bytes apart) into the bytes
// of a JPEG file at `quality` (clamped to 1..100). Empty on bad arguments or a failed compression.
// Any thread; each call uses its own compressor.
QByteArray EncodeJpeg(const std::uint8_t* rgb, int width, int height, int stride, int quality);

// The JPEG quality for a preview scaled down by `scale`: 100 for 1, 50 for 2, 25 for 4, else 10
// (a smaller picture is asked for to save bandwidth, so it is compressed harder too).
int PreviewJpegQuality(int scale);
