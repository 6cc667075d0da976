#pragma once
// A real Recorder process on a station of its own, with the console's mailbox "Ch" + n held by
// the test so that every report the engine sends is collected.

#include "mailslot_component.h"
#include "test_station.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class EngineHarness {
public:
    explicit EngineHarness(int channel);
    ~EngineHarness();

    TestStation Station;
    const int Channel;
    std::vector<std::unique_ptr<QProcess>> Engines;
    QStringList Messages;  // status messages as sent, in arrival order

    void WriteConfig(const QByteArray& text) const { Station.WriteFile(QStringLiteral("TConfig.ini"), text); }
    void WriteChannel(const QByteArray& text) const { Station.WriteFile(QStringLiteral("Channels/Rec%1.ini").arg(Channel), text); }
    // Starts one more engine process for the channel.
    QProcess& StartEngine(const QStringList& extraArgs = {});
    void Send(const QString& text);
    // Runs the event loop until pred holds or the time-out (which only bounds a hang) passes.
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 30000);
    // Waits for a message starting with the status prefix "New?type?word" (e.g. "1?0?Openned:").
    bool WaitForMessage(const QString& prefix, int timeoutMs = 30000);
    int Count(const QString& prefix) const;
    QStringList WithPrefix(const QString& prefix) const;
    // Recorder processes of this station still running (by their environment).
    std::vector<qint64> RunningEngines() const;

private:
    TMailSlotComponent FPanel;
};

// Starts one more engine of h with the stall shim preloaded (tests/support/stall_shim.cpp): under
// dir its syncs (and its opens, when opens) wait while the file control exists, as on a disk or a
// mount that stopped answering.
QProcess& StartEngineOnHungDisk(EngineHarness& h, const QString& dir, const QString& control, bool opens);

// Frame numbers burnt into the pictures of a recorded file by the virtual cards, in file order,
// each decoded picture once (-1 for a picture without a readable number).
std::vector<long long> RecordedFrameNumbers(const QString& file);
// ffprobe's value of one entry of a stream (e.g. "nb_read_frames", "duration").
QString ProbeStream(const QString& file, const QString& streamSelector, const QString& entry);

// A port free for TCP and UDP, with its neighbours within 8, for this test (see the definition).
int FreePort();

// Runs the event loop for ms milliseconds (lets the engine work meanwhile).
void Pause(EngineHarness& h, int ms);
// A station recording a virtual card (test modes 320x240 at 25 and at 29.97 fps) with the
// h264/mp4 row; extraProfile goes into the profile section, destinations after the encoder,
// settings into the channel's section "Settings" (RecordMode, Scheduler, ...).
void CardStation(EngineHarness& h, const QString& extraProfile, const QString& destinations, const QString& settings = QString());
// The .mp4 files of a folder in name order, with the folder in front.
QStringList Files(const QString& dir);
// Settings of destination j of encoder 0, titled "Dj", writing HH-NN-SS files into root.
QString TitledDestination(int j, const QString& root);
// The lines of the recorded-file list of encoder 0's destination with this title.
QStringList ListLines(const EngineHarness& h, const QString& destinationTitle);
// The burnt-in frame numbers of the files, in order, must run on: none lost, none twice.
void ExpectContiguous(const QStringList& files);
// Starts the recording of an engine whose encoder streams to url (a udp:// address sent with
// "?pkt_size=1316"), receives 3 s of it into file with ffmpeg and stops the recording.
void ReceiveStream(EngineHarness& h, const QString& url, const QString& file);

// A small tmpfs that fills up at once, unmounted whatever the test's outcome.
class FullDisk {
public:
    explicit FullDisk(const QString& folder);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    bool Mounted() const { return FMounted; }

private:
    QByteArray FFolder;
    bool FMounted = false;
};
