#pragma once
// The disk strip of the status bar: one glyph per recording drive, blinking green, yellow or red
// by the drive's free space; a click tells the figure.
//
// Drives are reported by the engines ("ChkDsk:" + a destination path) and named by their root
// (DriveRoot: "D:\" for drive texts, the mount point for native paths). Free space is read off
// the interface thread, one query per drive at a time: a drive whose query has not answered
// within the time-out (a hung network mount) shows red and never stops the clock.
//
// The widget lives on the interface thread; the queries run on short-lived worker threads that
// only touch the shared TDiskQuery of their drive.

#include <QColor>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QHBoxLayout;

// Free bytes at a native path, or -1 when the file system cannot be asked. Called on a worker
// thread; may block.
using TFreeSpaceFunction = std::function<qint64(const QString& nativePath)>;
// statvfs: bytes available to unprivileged users.
qint64 FreeSpaceOf(const QString& nativePath);

struct TDiskQuery;    // shared with the worker threads
struct TRootLookups;  // likewise

// One drive glyph. Its caption is the glyph character "³" (U+00B3); it paints a drive symbol.
class TDiskLabel : public QLabel {
public:
    TDiskLabel(const QString& root, const QString& nativePath, QWidget* parent);
    const QString& Root() const { return FRoot; }
    const QString& NativeRoot() const { return FNativePath; }
    QColor StateColor() const { return FStateColor; }  // green, yellow or red
    QColor ShownColor() const { return FShownColor; }  // the state colour, or black when blinking off
    void SetColors(const QColor& state, const QColor& shown);
    std::function<void(TDiskLabel*)> OnClick;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString FRoot;
    QString FNativePath;
    QColor FStateColor;
    QColor FShownColor;
};

class TfrDisksStatus : public QWidget {
public:
    explicit TfrDisksStatus(QWidget* parent = nullptr, TFreeSpaceFunction freeSpace = FreeSpaceOf);
    ~TfrDisksStatus() override;

    // The thresholds in GB: at or below alarm yellow, at or below error red.
    void Init(int diskSpaceAlarm, int diskSpaceError);
    // Adds the drive of a path unless its root is there already (a "\\" network path is ignored).
    // A native path's mount point is looked up off the interface thread; its glyph appears on
    // the next tick.
    void AddDisk(const QString& driveLetter);

    int DiskCount() const { return int(FDisks.size()); }
    TDiskLabel* Disk(int i) const { return FDisks[size_t(i)].Label; }
    // The last free space read of drive i in GB (negative: unknown or not answering).
    double FreeGB(int i) const;

    // One tick of the strip's clock (every second): colours from the last answers, new queries.
    void Tick();
    // How long a query may take before its drive shows red (default 3000 ms).
    void SetQueryTimeout(int ms) { FQueryTimeoutMs = ms; }
    QTimer& Timer() { return FTimer; }

    // The colour of a free figure: green, yellow, red.
    QColor ColorFor(double freeGB) const;

private:
    struct TDisk {
        TDiskLabel* Label;
        std::shared_ptr<TDiskQuery> Query;
    };
    void Clicked(TDiskLabel* label);
    void AddRoot(const QString& root);

    TFreeSpaceFunction FFreeSpace;
    int FAlarm = 20;
    int FError = 10;
    int FQueryTimeoutMs = 3000;
    std::shared_ptr<TRootLookups> FLookups;
    std::vector<TDisk> FDisks;
    QHBoxLayout* FLayout;
    QTimer FTimer;
};
