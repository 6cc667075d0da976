#pragma once
// The console side of local preview painting: a panel's preview surface, created at the size of
// its picture area, whose handle the engine paints into. The panel reads the picture only when
// the surface says a new one was painted.
//
// Interface thread only.

#include "preview_surface.h"

#include <QImage>
#include <QString>
#include <memory>
#include <vector>

class TSurfaceReader {
public:
    // Creates a new surface (a new handle) of the size; the old one goes. False with Error() set
    // when it cannot be created.
    bool Create(int width, int height);
    void Close();
    bool IsOpen() const { return FSurface != nullptr; }
    // The handle engines are given ("PVW", the command line); 0 without a surface.
    quint64 Handle() const { return FSurface ? FSurface->Handle() : 0; }
    int Width() const { return FSurface ? FSurface->Width() : 0; }
    int Height() const { return FSurface ? FSurface->Height() : 0; }
    const QString& Error() const { return FError; }

    // Copies the picture into Image() when one was painted since the last call; true then.
    // No allocation after the first picture.
    bool ReadNew();
    // The last picture read (null before the first). Its pixels belong to this object.
    const QImage& Image() const { return FImage; }
    // Pictures painted so far (the surface's count).
    quint64 Sequence() const { return FLastSequence; }

private:
    std::unique_ptr<ingest::PreviewSurface> FSurface;
    std::vector<std::uint8_t> FPixels;
    QImage FImage;
    quint64 FLastSequence = 0;
    QString FError;
};
