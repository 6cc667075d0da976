// The INI reader on arbitrary bytes: no crash, and what it writes reads back the same.
#include "inifile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IniFile ini;
    ini.SetText(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QStringList sections = ini.ReadSections();
    for (const QString& s : sections)
        for (const QString& k : ini.ReadSection(s)) {
            (void)ini.ReadInteger(s, k, 0);
            (void)ini.ReadBool(s, k, false);
            (void)ini.ReadFloat(s, k, 0);
        }
    IniFile again;
    again.SetText(ini.Text());
    if (again.ReadSections() != sections)
        std::abort();
    for (const QString& s : sections)
        if (again.ReadSectionValues(s) != ini.ReadSectionValues(s))
            std::abort();
    return 0;
}
