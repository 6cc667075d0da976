#pragma once
// TfrPlayer: the player cell of the console's grid. It plays recorded files through TMLPlaylist
// to its picture area and the configured output, follows a file that is still growing, and goes
// on with the next file of the same channel's recorded-file list. The output setup (TfMLConfig) is
// kept in section "Player" of TConfig.ini.
//
// Interface thread only.

#include "player_panel.h"

#include <QDateTime>
#include <QStringList>
#include <memory>

class QLabel;
class QTimer;
class QToolButton;
class QGridLayout;
class TMLPlaylist;
class TMyTrackBar;
class TTimeCode;
class TfMLConfig;
class TfGoToTime;
namespace ingest {
class PreviewSurface;
}

// The two-line title of a file: its folder and its name ("Ch1\n0830.mxf"); "\" and "/" both
// separate.
QString PlayerTitleText(const QString& fileName);
// Tick spacing of the position bar for a length in milliseconds.
int PlayerTickFrequency(qint64 durationMs);
// The file after `fileName` in a recorded-file list ("path=size" lines); empty when it is the
// last or not in the list. A line names the file when its text or its native path matches.
QString NextRecordedFile(const QStringList& lines, const QString& fileName);

// A channel whose files the player can follow: its panel's mailbox name, its recorded-file list
// and the destination roots of its current profile.
struct TPlayerChannel {
    QString Channel, RecLogFN;
    QStringList Roots;
};
// The channels of the station's settings files (Channels/RecN.ini, N = 1 … count): one entry
// per destination of each encoder of the active profile, with that destination's list.
std::vector<TPlayerChannel> StationPlayerChannels(int count);
// The channel of a dropped file: the first whose destination root (as a native folder) holds it;
// null when none.
const TPlayerChannel* MatchDroppedFile(const std::vector<TPlayerChannel>& channels, const QString& path);

class TfrPlayer : public TPlayerPanel {
public:
    explicit TfrPlayer(QWidget* parent = nullptr);
    ~TfrPlayer() override;

    void Init(TConsoleConfig& config) override;
    void PreviewEnable(bool audio, bool video) override;
    void Open(const QString& channel, const QString& recLogFN, const QString& fileName) override;
    // Plays a file of a channel from offsetMs on, chaining through the channel's list.
    void OpenAt(const QString& channel, const QString& recLogFN, const QString& fileName, qint64 offsetMs);
    // "Go to time": plays channel ("Ch<n>") from the moment ms (since the epoch, UTC), as its time
    // index finds it; says why not when no recording holds the moment.
    void GoToTime(const QString& channel, qint64 ms);

    void Load();
    void AddFile(const QString& FN) { slFiles << FN; }
    // Dropped paths: the first one is opened with the channel whose destination holds it.
    void DropFiles(const QStringList& paths);

    QWidget* pgm;
    TMyTrackBar* tbPos;
    QToolButton* sbPlayPause;
    QToolButton* sbStop;
    QToolButton* sbFilter;
    QToolButton* sbGoTo;
    QLabel* lTitle;
    QLabel* lChannel;
    QWidget* gpTimes;
    TTimeCode* lTime = nullptr;
    TTimeCode* ltotalTime = nullptr;
    QTimer* Timer1;

    int DeviceID = -1, VideoFormatID = -1, AudioFormatID = -1;
    bool Loaded = false;
    TMLPlaylist* MLPlayer = nullptr;
    double FPS = 25;
    QString FileName;
    QDateTime LastWriteDT;
    bool NextFileLoaded = false;
    qint64 Duration = 0;
    qint64 OldFileDuration = 0;
    QStringList slFiles;
    QString Channel, RecLogFN;

    void OnPlayerOpen(double AFPS, qint64 ADuration);
    void OnPlayerPosition(qint64 APos);
    void OnPlayerSwitch();
    void sbPlayPauseClick();
    void sbStopClick();
    void sbFilterClick();
    void sbGoToClick();
    void Timer1Timer();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void LoadRecLog();
    // Network stream URLs offered as renderers after the output cards ("[Player] Streams=", comma-separated).
    QStringList Streams() const;
    void ShowTotal();
    void SetPlaying(bool playing);
    void PaintPreview();

    TConsoleConfig* FConfig = nullptr;
    TfMLConfig* FConfigDialog = nullptr;
    TfGoToTime* FGoToDialog = nullptr;
    std::unique_ptr<ingest::PreviewSurface> FSurface;
    QTimer* FPreviewTimer;
    std::uint64_t FPreviewSequence = 0;
};
