#pragma once
// TfMLConfig ("Config"): the player's output setup: the renderer (output card or stream), the
// video format and the audio format, each a position in its list (-1: none chosen).
//
// Interface thread only.

#include <QDialog>

class QComboBox;

class TfMLConfig : public QDialog {
public:
    // `streams`: network stream URLs offered after the output cards.
    explicit TfMLConfig(QWidget* parent = nullptr, const QStringList& streams = {});
    void Init() {}
    // Sets the lists from the values, shows the dialog modally; on OK the values become the lists'
    // positions and the result is true.
    bool DoActive(int& ADeviceID, int& AVideoFormatID, int& AAudioFormatID);

    QComboBox* cbDevice;
    QComboBox* cbVideoFormat;
    QComboBox* cbAudioFormat;
};
