#include "surface_reader.h"

#include "station.h"

bool TSurfaceReader::Create(int width, int height)
{
    Close();
    std::string error;
    FSurface = ingest::PreviewSurface::Create(StationNamespace().toStdString(), ingest::PreviewSurface::NewHandle(), width, height, &error);
    if (!FSurface) {
        FError = QString::fromStdString(error);
        return false;
    }
    FPixels.assign(size_t(FSurface->Stride()) * size_t(FSurface->Height()), 0);
    FError.clear();
    return true;
}

void TSurfaceReader::Close()
{
    FImage = QImage();
    FSurface.reset();
    FLastSequence = 0;
}

bool TSurfaceReader::ReadNew()
{
    if (!FSurface || FSurface->Sequence() == FLastSequence)
        return false;
    const quint64 sequence = FSurface->Read(FPixels);
    if (sequence == FLastSequence)
        return false;
    FLastSequence = sequence;
    if (FImage.isNull())
        FImage = QImage(FPixels.data(), FSurface->Width(), FSurface->Height(), FSurface->Stride(), QImage::Format_RGB32);
    return true;
}
