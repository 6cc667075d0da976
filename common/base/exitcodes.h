#pragma once
// Exit statuses of Recorder and Ingest. 0 is only an operator's end (and --help); every start-up
// failure has a code of its own, so that a supervisor restarts it (Restart=on-failure) and a
// script can tell why. The reason also goes to standard error. Recorder --help lists them.

enum TExitCode : int {
    ExitOperatorEnd = 0,
    ExitUsage = 2,             // the command line is wrong
    ExitNameHeld = 10,         // another process holds the name (another engine of the channel)
    ExitRuntimeFolder = 11,    // the station's runtime folder or the mailbox socket is refused
    ExitStatusArea = 12,       // the status area (shared memory) cannot be created or is foreign
    ExitLibraryMismatch = 13,  // the FFmpeg libraries are not the required build
    ExitBadPort = 14,          // RemotePort + channel is not a TCP port
    ExitSettings = 15,         // TConfig.ini cannot be used
    ExitRestart = 75,          // the engine asked to be started again (supervised)
};
