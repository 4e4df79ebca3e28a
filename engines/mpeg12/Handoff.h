// How a coded packet finds its way from an encoder into the multiplexer.
//
// The encoders hand their bytes to the front's output callback only; the
// front then passes the very same bytes to the multiplexer's entry point
// (or to the application, or to its file). While the callback runs, the
// encoder's packet waits in its stream's handoff slot, and the multiplexer
// recognises it by address and size and takes its timestamps from it.
// Everything happens on the caller's thread inside one engine call.
#pragma once

#include "engines/mpeg12/Ffmpeg.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zv::mpeg12 {

enum class StreamKind { Video, Audio };

// What a multiplexer needs to know of an encoder's stream to describe it.
struct StreamInfo {
    CodecParametersPtr parameters;
    AVRational timeBase{1, 90000};
    std::vector<std::uint8_t> cpbProperties;  // AVCPBProperties bytes, empty when none
};

// Describes an open encoder; null when allocation fails.
std::shared_ptr<const StreamInfo> DescribeEncoder(const AVCodecContext& encoder);

struct HandoffSlot {
    const AVPacket* packet = nullptr;
    AVRational timeBase{1, 1};
    std::shared_ptr<const StreamInfo> stream;

    bool Holds(const std::uint8_t* data, std::int32_t bytes) const {
        return packet != nullptr && packet->data == data && packet->size == bytes;
    }
};

// The slot of a stream, process-wide like the engine's contexts.
HandoffSlot& Handoff(StreamKind kind);

// The newest open encoder of each kind, for the multiplexer's stream list.
std::shared_ptr<const StreamInfo>& PublishedStream(StreamKind kind);

// Fills the slot for the duration of one output callback.
class ScopedHandoff {
public:
    ScopedHandoff(StreamKind kind, const AVPacket& packet, AVRational timeBase,
                  std::shared_ptr<const StreamInfo> stream)
        : slot_(Handoff(kind)) {
        slot_.packet = &packet;
        slot_.timeBase = timeBase;
        slot_.stream = std::move(stream);
    }
    ~ScopedHandoff() { slot_ = HandoffSlot{}; }
    ScopedHandoff(const ScopedHandoff&) = delete;
    ScopedHandoff& operator=(const ScopedHandoff&) = delete;

private:
    HandoffSlot& slot_;
};

}  // namespace zv::mpeg12
