#include "engines/mpeg12/Multiplexer.h"

#include <algorithm>
#include <cstring>

namespace zv::mpeg12 {
namespace {

constexpr int kIoBufferBytes = 32768;

// The muxer of each stream kind. The DVD muxer writes the navigation packs;
// it gets the DVD multiplex rate while the streams fit into it, and a VCD
// the rate of its disc (75 sectors a second) while the video and audio are
// those of a VCD. VCD and SVCD packs fill a 2,324-byte sector. A DVD stream
// ends with its last whole pack; the others end with the program end code,
// which libavformat leaves out.
struct KindEntry {
    std::int32_t kind;
    const char* muxer;
    int packBytes;  // 0: libavformat's 2,048
    std::int64_t standardRate;
    std::int64_t videoPeakLimit, audioRateLimit;  // 0: any audio
    bool endCode;
};
constexpr KindEntry kKinds[] = {
    {kKindMpeg1System, "mpeg", 0, 0, 0, 0, true},
    {kKindMpeg2Program, "vob", 0, 0, 0, 0, true},
    {kKindVcd, "vcd", 2324, 1411200, 1150000, 224000, true},
    {kKindDvd, "dvd", 0, 10080000, 9800000, 0, false},
    {kKindSvcd, "svcd", 2324, 0, 0, 0, true},
};
constexpr std::uint32_t kProgramEndCode = 0x000001B9;

// Offset of the padding packet that is a pack's last, or -1 when the pack
// ends otherwise. Packs of MPEG-1 have a 12-byte header, of MPEG-2 14 bytes
// and their stuffing; every packet after it gives its own length. A VCD pack
// ends with 20 zero bytes after its packets.
std::ptrdiff_t LastPadding(const std::vector<std::uint8_t>& pack) {
    constexpr std::uint8_t kPackStart[] = {0, 0, 1, 0xBA};
    if (pack.size() < 14 || !std::equal(kPackStart, kPackStart + 4, pack.begin())) return -1;
    std::size_t at = (pack[4] & 0xC0) == 0x40 ? 14 + (pack[13] & 7u) : 12;
    std::ptrdiff_t padding = -1;
    while (at + 6 <= pack.size() && pack[at] == 0 && pack[at + 1] == 0 && pack[at + 2] == 1) {
        padding = pack[at + 3] == 0xBE ? static_cast<std::ptrdiff_t>(at) : -1;
        at += 6 + ((static_cast<std::size_t>(pack[at + 4]) << 8) | pack[at + 5]);
    }
    if (at > pack.size() || !std::all_of(pack.begin() + static_cast<std::ptrdiff_t>(at), pack.end(),
                                         [](std::uint8_t b) { return b == 0; }))
        return -1;
    return padding;
}

const KindEntry* FindKind(std::int32_t kind) {
    for (const KindEntry& entry : kKinds)
        if (entry.kind == kind) return &entry;
    return nullptr;
}

std::int64_t PeakRate(const StreamInfo& info) {
    std::int64_t peak = info.parameters->bit_rate;
    if (info.cpbProperties.size() >= sizeof(AVCPBProperties)) {
        AVCPBProperties props;
        std::memcpy(&props, info.cpbProperties.data(), sizeof props);
        peak = std::max<std::int64_t>(peak, props.max_bitrate);
    }
    return peak;
}

}  // namespace

MultiplexContext::MultiplexContext() {
    QuietFfmpegLog();
    parameters_[kMuxStreamKind] = kKindMpeg1System;
}

MultiplexContext::~MultiplexContext() {
    // A multiplex that was never ended still ends its stream.
    if (begun_ && !ended_) End();
    CloseMuxer();
}

std::int32_t MultiplexContext::Begin() {
    if (begun_ && !ended_) return kMuxOk;
    CloseMuxer();
    begun_ = true;
    ended_ = failed_ = false;
    video_ = Track{};
    audio_ = Track{};
    bytesOut_ = 0;
    return kMuxOk;
}

std::int32_t MultiplexContext::AddOutput(QdnMultiplexOutputFn fn, void* user) {
    if (!fn) return kMuxRefused;
    outputFn_ = fn;
    outputUser_ = user;
    return kMuxOk;
}

std::int32_t MultiplexContext::RemoveOutput(QdnMultiplexOutputFn fn, void* user) {
    if (fn != outputFn_ || user != outputUser_) return kMuxRefused;
    outputFn_ = nullptr;
    outputUser_ = nullptr;
    return kMuxOk;
}

std::int32_t MultiplexContext::SetParameter(std::int32_t id, std::int32_t value) {
    if (ended_) return kMuxRefused;
    // The kind decides the muxer, which exists from the first packet on.
    if (id == kMuxStreamKind && (!FindKind(value) || format_)) return kMuxRefused;
    parameters_[id] = value;
    return kMuxOk;
}

std::int32_t MultiplexContext::GetParameter(std::int32_t id, std::int32_t* value) const {
    const auto found = parameters_.find(id);
    if (!value || found == parameters_.end()) return kMuxRefused;
    *value = found->second;
    return kMuxOk;
}

bool MultiplexContext::Deliver(const std::uint8_t* data, std::size_t size) {
    bytesOut_ += static_cast<std::int64_t>(size);
    if (!outputFn_ || size == 0) return true;
    return outputFn_(data, static_cast<std::int64_t>(size) * 8, outputUser_) >= 0;
}

int MultiplexContext::WriteOut(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<MultiplexContext*>(opaque);
    if (self->heldPackBytes_ == 0) return self->Deliver(data, static_cast<std::size_t>(size)) ? size : AVERROR(EIO);
    std::vector<std::uint8_t>& held = self->held_;
    held.insert(held.end(), data, data + size);
    const std::size_t keep = static_cast<std::size_t>(self->heldPackBytes_);
    if (held.size() <= keep) return size;
    const std::size_t out = held.size() - keep;
    const bool delivered = self->Deliver(held.data(), out);
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(out));
    return delivered ? size : AVERROR(EIO);
}

// The end code goes into the last pack, in place of the end of its padding
// packet, so the stream stays whole sectors; a last pack without room is
// followed by it.
void MultiplexContext::EndSectorStream() {
    static constexpr std::uint8_t kEndCode[] = {0, 0, 1, 0xB9};
    const std::ptrdiff_t padding =
        held_.size() == static_cast<std::size_t>(heldPackBytes_) ? LastPadding(held_) : -1;
    const std::size_t length = padding < 0 ? 0 : (static_cast<std::size_t>(held_[padding + 4]) << 8) | held_[padding + 5];
    bool delivered = false;
    if (length >= sizeof kEndCode) {
        const std::size_t end = static_cast<std::size_t>(padding) + 6 + length;
        held_[padding + 4] = static_cast<std::uint8_t>((length - sizeof kEndCode) >> 8);
        held_[padding + 5] = static_cast<std::uint8_t>(length - sizeof kEndCode);
        std::copy(kEndCode, kEndCode + sizeof kEndCode, held_.begin() + static_cast<std::ptrdiff_t>(end - sizeof kEndCode));
        delivered = Deliver(held_.data(), held_.size());
    } else {
        delivered = Deliver(held_.data(), held_.size()) && Deliver(kEndCode, sizeof kEndCode);
    }
    held_.clear();
    if (!delivered) Fail();
}

bool MultiplexContext::AddStream(StreamKind kind, const StreamInfo& info) {
    AVStream* stream = avformat_new_stream(format_, nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, info.parameters.get()) < 0) return false;
    stream->time_base = info.timeBase;
    if (!info.cpbProperties.empty()) {
        std::uint8_t* side =
            av_stream_new_side_data(stream, AV_PKT_DATA_CPB_PROPERTIES, info.cpbProperties.size());
        if (!side) return false;
        std::memcpy(side, info.cpbProperties.data(), info.cpbProperties.size());
    }
    TrackOf(kind).index = stream->index;
    return true;
}

bool MultiplexContext::OpenMuxer(StreamKind first, const std::shared_ptr<const StreamInfo>& firstInfo) {
    const KindEntry* kind = FindKind(parameters_[kMuxStreamKind]);
    if (!kind || avformat_alloc_output_context2(&format_, nullptr, kind->muxer, nullptr) < 0)
        return false;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, WriteOut, nullptr) : nullptr;
    if (!io) {
        av_free(buffer);
        return false;
    }
    format_->pb = io;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;

    // The streams are those of the encoders open now; an encoder that has
    // already ended is known from the packet that opened the multiplex.
    auto infoOf = [&](StreamKind k) {
        return k == first && firstInfo ? firstInfo : PublishedStream(k);
    };
    const auto video = infoOf(StreamKind::Video);
    const auto audio = infoOf(StreamKind::Audio);
    if ((video && !AddStream(StreamKind::Video, *video)) ||
        (audio && !AddStream(StreamKind::Audio, *audio)) || format_->nb_streams == 0)
        return false;

    AVDictionary* options = nullptr;
    const bool audioFits = !kind->audioRateLimit || !audio || PeakRate(*audio) <= kind->audioRateLimit;
    if (kind->standardRate && video && PeakRate(*video) <= kind->videoPeakLimit && audioFits)
        av_dict_set_int(&options, "muxrate", kind->standardRate, 0);
    if (kind->packBytes) format_->packet_size = static_cast<unsigned>(kind->packBytes);
    heldPackBytes_ = kind->packBytes && kind->endCode ? kind->packBytes : 0;
    held_.clear();
    const int r = avformat_write_header(format_, &options);
    av_dict_free(&options);
    if (r < 0) return false;
    for (Track* track : {&video_, &audio_})
        if (track->index >= 0) track->timeBase = format_->streams[track->index]->time_base;
    return true;
}

std::int32_t MultiplexContext::Write(StreamKind kind, const std::uint8_t* data, std::int32_t bytes) {
    if (!begun_ || ended_ || failed_ || bytes < 0 || (!data && bytes > 0)) return kMuxRefused;
    const HandoffSlot& slot = Handoff(kind);
    Track& track = TrackOf(kind);
    if (!slot.Holds(data, bytes)) {
        // Bytes that did not come from this engine's encoders have no
        // timestamps; they travel with the stream's next packet.
        if (bytes > 0) track.unmatched.insert(track.unmatched.end(), data, data + bytes);
        return kMuxOk;
    }
    if (!format_ && !OpenMuxer(kind, slot.stream)) return Fail();
    if (track.index < 0) return kMuxOk;  // a stream this multiplex does not carry

    PacketPtr packet = NewPacket();
    if (!packet) return Fail();
    if (track.unmatched.empty()) {
        if (av_packet_ref(packet.get(), slot.packet) < 0) return Fail();
    } else {
        const auto held = static_cast<int>(track.unmatched.size());
        if (av_new_packet(packet.get(), held + bytes) < 0) return Fail();
        std::memcpy(packet->data, track.unmatched.data(), track.unmatched.size());
        std::memcpy(packet->data + held, data, static_cast<std::size_t>(bytes));
        av_packet_copy_props(packet.get(), slot.packet);
        track.unmatched.clear();
    }
    return WritePacket(track, std::move(packet), slot.timeBase);
}

std::int32_t MultiplexContext::WritePacket(Track& track, PacketPtr packet, AVRational timeBase) {
    packet->stream_index = track.index;
    av_packet_rescale_ts(packet.get(), timeBase, track.timeBase);
    // The muxer needs rising decoding times within a stream.
    if (packet->dts != AV_NOPTS_VALUE && track.lastDts != AV_NOPTS_VALUE &&
        packet->dts <= track.lastDts) {
        packet->dts = track.lastDts + 1;
        if (packet->pts != AV_NOPTS_VALUE && packet->pts < packet->dts) packet->pts = packet->dts;
    }
    if (packet->dts != AV_NOPTS_VALUE) track.lastDts = packet->dts;
    track.lastDuration = packet->duration;
    if (av_interleaved_write_frame(format_, packet.get()) < 0) return Fail();
    return kMuxOk;
}

void MultiplexContext::WriteUnmatched(StreamKind kind) {
    Track& track = TrackOf(kind);
    if (track.unmatched.empty() || track.index < 0 || track.lastDts == AV_NOPTS_VALUE) return;
    PacketPtr packet = NewPacket();
    if (!packet || av_new_packet(packet.get(), static_cast<int>(track.unmatched.size())) < 0) return;
    std::memcpy(packet->data, track.unmatched.data(), track.unmatched.size());
    track.unmatched.clear();
    packet->dts = packet->pts = track.lastDts + std::max<std::int64_t>(track.lastDuration, 1);
    WritePacket(track, std::move(packet), track.timeBase);
}

std::int32_t MultiplexContext::End() {
    if (!begun_ || ended_) return kMuxRefused;
    ended_ = true;
    if (format_ && !failed_) {
        WriteUnmatched(StreamKind::Video);
        WriteUnmatched(StreamKind::Audio);
        if (av_write_trailer(format_) < 0) {
            Fail();
        } else {
            const KindEntry* kind = FindKind(parameters_[kMuxStreamKind]);
            if (kind && kind->endCode && heldPackBytes_ == 0) avio_wb32(format_->pb, kProgramEndCode);
            avio_flush(format_->pb);
            if (format_->pb->error < 0) Fail();
            else if (heldPackBytes_ != 0) EndSectorStream();
        }
    }
    CloseMuxer();
    return failed_ ? kMuxRefused : kMuxOk;
}

void MultiplexContext::CloseMuxer() {
    if (!format_) return;
    AVIOContext* io = format_->pb;
    avformat_free_context(format_);
    format_ = nullptr;
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
}

std::int32_t MultiplexContext::Fail() {
    failed_ = true;
    if (errorFn_) errorFn_(kMuxRefused, errorUser_);
    return kMuxRefused;
}

}  // namespace zv::mpeg12
