// The engine's program-stream multiplexer over libavformat.
//
// Parameters arrive after qdn_BeginMultiplex, so the stream is described and
// its header written only when the first packet comes in. Every byte leaves
// through the multiplex output callback, sized in bits, from inside the
// call that delivered the packet or ended the multiplex.
//
// Multiplex parameters (id: meaning):
//   0  stream kind: 1 MPEG-1 system stream, 2 MPEG-2 program stream,
//      3 VCD, 4 DVD with navigation packs, 6 SVCD
//   3  video stream id (224 = 0xE0, the only one written)
//   4  1 constant multiplex rate, 0 variable: kept and reported back; the
//      packs' rate is the kind's standard one, else the streams' peak rates
//   7, 10, 11, 12, 13  kept and reported back; the muxer of the kind
//      decides what those streams need
#pragma once

#include "api/EngineInterface.h"
#include "engines/mpeg12/Ffmpeg.h"
#include "engines/mpeg12/Handoff.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace zv::mpeg12 {

enum MultiplexResult : std::int32_t {
    kMuxOk = 0,
    kMuxRefused = -1,  // not begun, ended, failed, or an unknown parameter value
};

enum MultiplexParameter : std::int32_t {
    kMuxStreamKind = 0,
    kMuxVideoStreamId = 3,
    kMuxConstantRate = 4,
};

enum MultiplexKind : std::int32_t {
    kKindMpeg1System = 1,
    kKindMpeg2Program = 2,
    kKindVcd = 3,
    kKindDvd = 4,
    kKindSvcd = 6,
};

class MultiplexContext {
public:
    MultiplexContext();
    ~MultiplexContext();
    MultiplexContext(const MultiplexContext&) = delete;
    MultiplexContext& operator=(const MultiplexContext&) = delete;

    std::int32_t Begin();
    std::int32_t AddOutput(QdnMultiplexOutputFn fn, void* user);
    std::int32_t RemoveOutput(QdnMultiplexOutputFn fn, void* user);
    std::int32_t SetParameter(std::int32_t id, std::int32_t value);
    std::int32_t GetParameter(std::int32_t id, std::int32_t* value) const;
    void SetErrorCallback(ZvErrorCallback fn, void* user) { errorFn_ = fn, errorUser_ = user; }
    // Forgets every callback, so what follows calls nobody.
    void Abandon() { outputFn_ = nullptr, errorFn_ = nullptr; }
    // Takes bytes that an encoder handed out; 0 when accepted.
    std::int32_t Write(StreamKind kind, const std::uint8_t* data, std::int32_t bytes);
    std::int32_t End();
    std::int64_t BytesOut() const { return bytesOut_; }

private:
    struct Track {
        int index = -1;
        AVRational timeBase{1, 1};
        std::int64_t lastDts = AV_NOPTS_VALUE;
        std::int64_t lastDuration = 0;
        std::vector<std::uint8_t> unmatched;  // bytes that came without a packet
    };

    bool OpenMuxer(StreamKind first, const std::shared_ptr<const StreamInfo>& firstInfo);
    bool AddStream(StreamKind kind, const StreamInfo& info);
    std::int32_t WritePacket(Track& track, PacketPtr packet, AVRational timeBase);
    void WriteUnmatched(StreamKind kind);
    void CloseMuxer();
    std::int32_t Fail();
    static int WriteOut(void* opaque, std::uint8_t* data, int size);
    bool Deliver(const std::uint8_t* data, std::size_t size);
    void EndSectorStream();
    Track& TrackOf(StreamKind kind) { return kind == StreamKind::Video ? video_ : audio_; }

    std::map<std::int32_t, std::int32_t> parameters_;
    QdnMultiplexOutputFn outputFn_ = nullptr;
    void* outputUser_ = nullptr;
    ZvErrorCallback errorFn_ = nullptr;
    void* errorUser_ = nullptr;
    bool begun_ = false;
    bool ended_ = false;
    bool failed_ = false;
    AVFormatContext* format_ = nullptr;  // owned; CloseMuxer frees it
    Track video_, audio_;
    std::int64_t bytesOut_ = 0;
    // Disc kinds of whole sectors hold their last pack back, so that the end
    // code can go inside it.
    int heldPackBytes_ = 0;
    std::vector<std::uint8_t> held_;
};

}  // namespace zv::mpeg12
