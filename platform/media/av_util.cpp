/*
 * Converts FFmpeg error codes into readable text for error messages.
 */
#include "av_util.h"

namespace ingest::media {

std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace ingest::media
