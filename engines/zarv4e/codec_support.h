// Shared by the encoders of the engine library: FFmpeg headers and codec set-up.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "engines/zarv4e/Zarv4E.h"
#include "engines/zarv4e/guarded.h"

namespace zarv4e {

// The codec's statistics and warnings are moved down to the verbose level so
// that they do not reach the application's standard error (failures come back
// as status words); its error messages still do.
inline void QuietCodecMessages(AVCodecContext* codec) { codec->log_level_offset = AV_LOG_VERBOSE - AV_LOG_WARNING; }

}  // namespace zarv4e
