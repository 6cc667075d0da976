#pragma once
// The station's capture settings, read from TConfig.ini for the capture layer (which reads no
// files itself). Both programs and ingest-ctl call ApplyStationCaptureSettings before they list
// or open cards, so that they all see the same cards in the same order.
//
// Section "VirtualCards" of TConfig.ini:
//   Count=2       capture cards "Virtual Card 1" … (0 … 16)
//   Monitors=0    output-only cards "Virtual Monitor 1" … listed after them
//   Modes=        display-mode names, comma-separated, in list order; empty: every mode
//                 ("PAL,NTSC,HD 720p 50,HD 1080i 50,HD 1080p 25,HD 1080i 59.94,HD 1080p 29.97,
//                 Test 320x240 25,Test 320x240 29.97")
//   Timecode=     what the capture cards deliver as timecode with each picture: empty none,
//                 "clock" the time of day, "HH:MM:SS:FF" a free-running code from that value

#include "virtual_cards.h"

#include <QString>
#include <QStringList>

// The virtual-card settings of the station (name space included).
capture::VirtualCardsConfig StationVirtualCardsConfig();
// Configures the capture layer from the station. On a bad setting, reports it in `error`, falls
// back to the defaults and returns false.
bool ApplyStationCaptureSettings(QString* error);

// The fixed lists both programs show, in the order of the channel settings' indexes
// (`DeckAudio`, `DeckPixelFormat`); the spacing inside the texts is part of them.
const QStringList& DeckLinkAudioModes();          // "48000 Hz,2 Ch,16 bit", … 8 Ch, … 16 Ch
const QStringList& DeckLinkPixelFormats();        // engine: "8  Bit YUV", "10 Bit YUV"
const QStringList& DeckLinkEditorPixelFormats();  // channel editor: the engine's + "8 Bit RGB"
