#pragma once
// The table of output formats, the expansion of their option templates, and the names of pixel
// and sample formats. An encoder of a profile names a row of the table and keeps a parameter text
// per row; a recording expands the row's template with those parameters into the output options.
//
// The table is filled once per process at start-up (built-in rows, then the extra rows of the
// console file) on the main thread and only read afterwards.

#include <QString>
#include <vector>

class IniFile;

struct TFormats {
    QString Name;
    QString Value;  // option template with "#placeholders#" and AudioSplitterFilterComplex
    QString Ext;
};

// The table: the built-in rows, in order, then whatever AddFormat/LoadExtraFormats appended.
std::vector<TFormats>& Formats();
// Row name and template; callers pass indices chosen from the table.
QString FormatName(int index);
QString FormatValue(int index);
void AddFormat(const QString& name, const QString& ext, const QString& value);
// Appends the rows of section "Formats": name = extension ":" template (no ":": no extension).
void LoadExtraFormats(const IniFile& config);
// Restores the built-in rows only (tests, and a console that reloads its settings).
void ResetFormats();

// The filter that splits the audio input (input 1) into mono tracks, for 2, 8 or 16 channels;
// empty for any other count.
QString AudioSplitterFilter(int channels);
// Expands a template with a parameter text ("value;value;...;") and the input's audio channel
// count. An empty value deletes the placeholder's option. A placeholder without a removal rule
// that gets no value is deleted by itself; a lone "#" without a partner stays as text and ends
// the expansion. Always ends.
QString ExpandTemplate(const QString& templ, const QString& params, int channels);

// The option text of a recording as the muxer should get it, so that a file cut short by a crash
// or a power cut keeps what was recorded up to its last moments: every packet leaves the muxer's
// buffer at once ("-flush_packets 1"), and an MP4 or MOV output (by its "-f" option, else by the
// file extension ext) that does not choose its own layout with "-movflags" is written as
// fragments (one per GOP, at most a second each), each readable once written. Options the text
// already sets are left to it.
// "delay_moov" writes the header with the first fragment, when the tracks' start offsets are
// known, so a finished file keeps the edit lists (A/V offset, audio priming) of a regular one.
QString ResilientOutputOptions(const QString& options, const QString& ext);
// Whether the options (with the file extension ext) write an MP4 or MOV container.
bool WritesMp4(const QString& options, const QString& ext);

// FFmpeg pixel-format number to its lower-case name ("uyvy422"), "unknown pix_fmt" otherwise.
QString PixelFormatName(int format);
// FFmpeg sample-format number to PCM codec, sample-format name and bits (empty / 0 when unknown).
QString SampleCodecName(int format);
QString SampleFormatName(int format);
int BitsPerSample(int format);
