/*
 * Holds the process-wide slots and stream descriptions through which encoders pass packet timing
 * and codec details to the multiplexer, and lowers libavutil's log level.
 */
#include "engines/mpeg12/Handoff.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstring>

namespace zv::mpeg12 {

void QuietFfmpegLog() {
    static const bool once = [] {
        // Only ever lowers the level, so a quieter host setting stays.
        if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)once;
}

std::shared_ptr<const StreamInfo> DescribeEncoder(const AVCodecContext& encoder) {
    auto info = std::make_shared<StreamInfo>();
    info->parameters.reset(avcodec_parameters_alloc());
    if (!info->parameters || avcodec_parameters_from_context(info->parameters.get(), &encoder) < 0)
        return nullptr;
    info->timeBase = encoder.time_base;
    for (int i = 0; i < encoder.nb_coded_side_data; ++i) {
        // The bytes are copied, so the description can outlive the encoder.
        const AVPacketSideData& side = encoder.coded_side_data[i];
        if (side.type == AV_PKT_DATA_CPB_PROPERTIES)
            info->cpbProperties.assign(side.data, side.data + side.size);
    }
    return info;
}

HandoffSlot& Handoff(StreamKind kind) {
    // Both slots are made on the first call, whichever kind it asks for.
    static HandoffSlot video, audio;
    return kind == StreamKind::Video ? video : audio;
}

std::shared_ptr<const StreamInfo>& PublishedStream(StreamKind kind) {
    static std::shared_ptr<const StreamInfo> video, audio;
    return kind == StreamKind::Video ? video : audio;
}

}  // namespace zv::mpeg12
