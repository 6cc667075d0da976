/*
 * Reads section "VirtualCards" of the station's TConfig.ini into a capture::VirtualCardsConfig,
 * always stamped with the station's name space, and hands it to the capture layer. When the layer
 * rejects the settings, the defaults are applied instead, under the same name space. The fixed
 * DeckLink lists are built once, on first call, and returned by reference.
 */
#include "capture_station.h"

#include "inifile.h"
#include "station.h"

capture::VirtualCardsConfig StationVirtualCardsConfig()
{
    const IniFile ini(ConfigFileName());
    const QString section = QStringLiteral("VirtualCards");
    capture::VirtualCardsConfig c;
    c.space = StationNamespace().toStdString();
    // Each key that is absent keeps the default the struct already holds.
    c.cards = ini.ReadInteger(section, QStringLiteral("Count"), c.cards);
    c.monitors = ini.ReadInteger(section, QStringLiteral("Monitors"), c.monitors);
    c.timecode = ini.ReadString(section, QStringLiteral("Timecode"), QString()).trimmed().toStdString();
    // "PAL, ,NTSC" gives {"PAL", "NTSC"}: blanks around names are trimmed, and empty entries are
    // dropped.
    const QStringList modes = ini.ReadString(section, QStringLiteral("Modes"), QString()).split(u',', Qt::SkipEmptyParts);
    for (const QString& m : modes)
        if (!m.trimmed().isEmpty())
            c.modes.push_back(m.trimmed().toStdString());
    return c;
}

bool ApplyStationCaptureSettings(QString* error)
{
    const capture::VirtualCardsConfig config = StationVirtualCardsConfig();
    std::string text;
    if (capture::ConfigureVirtualCards(config, &text))
        return true;
    if (error)
        *error = QStringLiteral("TConfig.ini [VirtualCards]: ") + QString::fromStdString(text);
    // Only the name space is carried over, so the defaults still land in this station's space;
    // this second call's result and text are not looked at.
    capture::VirtualCardsConfig fallback;
    fallback.space = config.space;
    capture::ConfigureVirtualCards(fallback, nullptr);
    return false;
}

const QStringList& DeckLinkAudioModes()
{
    static const QStringList modes = {QStringLiteral("48000 Hz,2 Ch,16 bit"), QStringLiteral("48000 Hz,8 Ch,16 bit"),
                                      QStringLiteral("48000 Hz,16 Ch,16 bit")};
    return modes;
}

const QStringList& DeckLinkPixelFormats()
{
    static const QStringList formats = {QStringLiteral("8  Bit YUV"), QStringLiteral("10 Bit YUV")};
    return formats;
}

const QStringList& DeckLinkEditorPixelFormats()
{
    // The editor list is the engine list plus one entry, so indexes 0 and 1 mean the same format
    // in both.
    static const QStringList formats = DeckLinkPixelFormats() + QStringList{QStringLiteral("8 Bit RGB")};
    return formats;
}
