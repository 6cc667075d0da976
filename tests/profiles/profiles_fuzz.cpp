// Channel files of arbitrary content: listing and loading never crash, and every loaded
// profile's filter text reads back to the same text.
#include "profiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    IniFile ini;
    ini.SetText(text);
    std::vector<TProfile> profiles;
    LoadAllProfiles(ini, profiles);
    for (const TProfile& p : profiles) {
        const QString filters = FiltersToText(p.Filters);
        TFilter back;
        if (!TextToFilters(filters, back) || FiltersToText(back) != filters)
            std::abort();
    }
    TFilter any;
    (void)TextToFilters(text, any);
    (void)ProfileListsEqual(profiles, profiles);
    return 0;
}
