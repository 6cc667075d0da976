// Option texts from outside (profiles, templates) never crash the splitter or the parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool input : {true, false}) {
        try {
            ingest::media::OptionSet set = ingest::media::ParseOptionText(text, input);
            for (const auto& o : set.program)
                (void)ingest::media::MatchStreamSpec(o.specifier, {'v', 0, 0});
        } catch (const ingest::media::MediaError&) {}
    }
    return 0;
}
