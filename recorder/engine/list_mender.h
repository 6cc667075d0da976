#pragma once
// Mending of a recorded-file list when an engine starts. A file listed with the size "0" was
// being written when its engine ended without closing it (a kill, a power cut, the kernel's
// out-of-memory end): once no process writes it any more (see RecordingLocked), it gets its real
// size, or loses its line when it is empty (then deleted) or gone. A finishing step cut short
// leaves a temporary file beside its recording; it is removed here.

#include <QString>
#include <QStringList>
#include <functional>

// Mends the list lines ("name=size", oldest first) in place and returns the sum of the sizes of
// the files kept. mended is called once for each "0" line mended, with the size now listed (0:
// the line was removed). Lines with a positive size whose file is gone are removed silently, and
// an empty file is deleted, as at every start.
qint64 MendRecordedList(QStringList& lines, const std::function<void(const QString& name, qint64 size)>& mended);
