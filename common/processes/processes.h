#pragma once
// Starting and ending engine processes.

#include <QString>
#include <sys/types.h>

// The folder of FFmpeg libraries that engines load before the system's: the first existing of
// ProgramDir() + "LibAV/", the folder named by the environment variable "LibAV",
// /usr/lib/ingest/LibAV/, and the program folder's parent + "LibAV/". Empty when none exists, in
// which case the system's FFmpeg libraries serve. Computed once per process.
QString LocateLibAV();

// Starts the engine of channel n: the sibling program "Recorder" (or `program` when given) with
// the four arguments n, handle, width and height in decimal. The engine is detached: it is not
// a child of the caller, outlives it, inherits no descriptor but standard output and error
// (standard input is /dev/null; with `output` both go to that file, appended, instead of the
// caller's), and finds LocateLibAV() first in its library search path.
// Returns the new process id, or -1 when it could not be started (the caller notices a missing
// engine by its silence, so nothing is reported here).
pid_t LaunchRecorder(int n, qint64 handle, int width, int height, const QString& program = QString(), const QString& output = QString());

// Ends a process at once. True when the process was signalled; false when it is gone, access is
// denied, or pid is not a single process (0 or negative ids are refused, never broadcast).
bool KillProcess(qint64 pid);
