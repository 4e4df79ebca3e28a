// Sample entries with their ES descriptors, and the initial object
// descriptor, in the forms the MP4 file format gives them.
#include <optional>

#include "engines/zarv4e/box_writer.h"
#include "engines/zarv4e/movie_model.h"

namespace zarv4e::movie {

namespace {

// Turns decoder parameters into MP4 sample entries and a movie's ID list into its initial object
// descriptor. BuildSampleEntry brings the decoder configuration into descriptor form, nests it in
// an ES descriptor and places that in a box chosen by stream type. On the way it reads the picture
// size or the channel count and rate out of the configuration through BitReader. Data that cannot
// be parsed does not fail the build; the fields keep their defaults.
constexpr uint8_t kESDescriptorTag = 0x03;
constexpr uint8_t kDecoderConfigTag = 0x04;
constexpr uint8_t kDecoderSpecificInfoTag = 0x05;
constexpr uint8_t kSLConfigTag = 0x06;
constexpr uint8_t kESIDIncTag = 0x0E;
constexpr uint8_t kMP4InitialObjectDescriptorTag = 0x10;
constexpr uint8_t kSLConfigPredefinedMP4 = 2;

constexpr uint32_t kVisualStream = 4;
constexpr uint32_t kAudioStream = 5;

// Most significant bit first; reads past the end give zeros and set `overrun`.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    // Fits up to 32 bits in the result. Longer reads are used only to skip, where the position
    // alone matters.
    uint32_t Bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t bit = 0;
            if (_pos < _size * 8) bit = (_data[_pos / 8] >> (7 - _pos % 8)) & 1;
            else overrun = true;
            ++_pos;
            v = (v << 1) | bit;
        }
        return v;
    }
    // Stays set once raised, so a parser can read a whole header and check it a single time at the
    // end.
    bool overrun = false;

private:
    const uint8_t* _data;
    size_t _size;
    size_t _pos = 0;
};

// A view that does not own its bytes; the buffer behind it must outlive it.
struct Span {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The payload of a whole descriptor with the given tag, when bytes are one.
std::optional<Span> DescriptorPayload(const uint8_t* bytes, size_t size, uint8_t tag) {
    // For tag 5, the bytes 05 02 12 10 give the payload 12 10. The padded form 05 80 80 80 02 12
    // 10 gives the same.
    if (size < 2 || bytes[0] != tag) return std::nullopt;
    size_t length = 0;
    size_t pos = 1;
    for (int i = 0; i < 4; ++i) {
        if (pos >= size) return std::nullopt;
        const uint8_t b = bytes[pos++];
        length = (length << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
        // The size field has at most four bytes, so a fourth that announces another means these
        // bytes are not a descriptor.
        if (i == 3) return std::nullopt;
    }
    // The length must end exactly at the end of the input. This keeps raw configuration bytes that
    // happen to start with the tag from being taken for a descriptor in most cases.
    if (pos + length != size) return std::nullopt;
    return Span{bytes + pos, length};
}

// Width and height from an MPEG-4 Visual VOL header; 0 when not found.
void ParseVisualSize(Span config, uint32_t* width, uint32_t* height) {
    for (size_t i = 0; i + 4 <= config.size; ++i) {
        const uint8_t* p = config.data + i;
        // Looks for the start code 00 00 01 followed by 20 to 2F, since other headers may come
        // before the VOL.
        if (p[0] != 0 || p[1] != 0 || p[2] != 1 || (p[3] & 0xF0) != 0x20) continue;
        BitReader bits(p + 4, config.size - i - 4);
        bits.Bits(1);  // random_accessible_vol
        bits.Bits(8);  // video_object_type_indication
        // Stays 1 when the header carries no version; the shape extension below is read only for
        // other versions.
        uint32_t verid = 1;
        if (bits.Bits(1)) {
            verid = bits.Bits(4);
            bits.Bits(3);
        }
        if (bits.Bits(4) == 15) bits.Bits(16);  // extended pixel aspect ratio
        if (bits.Bits(1)) {                     // vol_control_parameters
            bits.Bits(3);
            // Skipped in one read; the fields after it would be misread if the count were off.
            if (bits.Bits(1)) bits.Bits(79);    // vbv parameters
        }
        const uint32_t shape = bits.Bits(2);
        if (shape == 3 && verid != 1) bits.Bits(4);
        bits.Bits(1);
        const uint32_t resolution = bits.Bits(16);
        bits.Bits(1);
        if (bits.Bits(1)) {
            // The width of the next field depends on the resolution: the smallest n, from 1 to 16,
            // with 2^n not below it. A resolution of 25 gives 5 bits and 30000 gives 15.
            int n = 1;
            while (n < 16 && (1u << n) < resolution) ++n;
            bits.Bits(n);
        }
        // Only shape 0, the rectangular one, has its width and height at this place.
        if (shape != 0) return;
        // The single bits around the two sizes are markers and carry no value.
        bits.Bits(1);
        const uint32_t w = bits.Bits(13);
        bits.Bits(1);
        const uint32_t h = bits.Bits(13);
        // A truncated header would yield zeros for the bits that are gone, so the outputs are left
        // at 0 instead.
        if (bits.overrun) return;
        *width = w;
        *height = h;
        return;
    }
}

// Channel count and rate from an AudioSpecificConfig.
void ParseAudioConfig(Span config, uint32_t* channels, uint32_t* rate) {
    static constexpr uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
    BitReader bits(config.data, config.size);
    // Type 31 is an escape, followed by six more bits. The type itself is not needed, only the
    // position after it.
    if (bits.Bits(5) == 31) bits.Bits(6);
    const uint32_t index = bits.Bits(4);
    uint32_t r = 0;
    // Index 15 means the rate follows in 24 bits; 13 and 14 have no rate and leave 0. The bytes 12
    // 10 read as type 2, index 4 and configuration 2: 44100 Hz, two channels.
    if (index == 15) r = bits.Bits(24);
    else if (index < 13) r = kRates[index];
    const uint32_t configuration = bits.Bits(4);
    if (bits.overrun) return;
    *rate = r;
    // The configuration equals the channel count up to 6, and 7 stands for 8 channels. Other
    // values leave the caller's default.
    if (configuration >= 1 && configuration <= 6) *channels = configuration;
    else if (configuration == 7) *channels = 8;
}

// Built from the inside out, because each descriptor's size must be known before its header is
// written. An empty dsiDescriptor adds nothing.
std::vector<uint8_t> ESDescriptorBytes(const SampleEntryParams& p, Span dsiDescriptor) {
    ByteWriter config;
    config.U8(p.objectTypeIndication);
    // Stream type 5 gives 0x15 and type 4 gives 0x11.
    config.U8((p.streamType << 2) | 1);  // upStream 0, reserved 1
    config.U24(p.bufferSizeDB);
    config.U32(p.maxBitrate);
    config.U32(p.avgBitrate);
    config.Bytes(dsiDescriptor.data, dsiDescriptor.size);

    ByteWriter es;
    es.U16(0);  // ES_ID: the track ID stands for it in a file
    es.U8(0);   // no dependence, URL or OCR stream; priority 0
    WriteDescriptor(es, kDecoderConfigTag, config.Data());
    WriteDescriptor(es, kSLConfigTag, {kSLConfigPredefinedMP4});

    ByteWriter out;
    WriteDescriptor(out, kESDescriptorTag, es.Data());
    return out.Take();
}

void WriteEsds(ByteWriter& out, const std::vector<uint8_t>& esDescriptor) {
    const size_t esds = out.BeginFullBox(MP4_FOURCC('e', 's', 'd', 's'), 0, 0);
    out.Bytes(esDescriptor);
    out.EndBox(esds);
}

}  // namespace

// Both outputs must be valid pointers and are set on every call; they stay 0 unless a visual
// configuration yields a size.
std::vector<uint8_t> BuildSampleEntry(const SampleEntryParams& p, uint32_t* width, uint32_t* height) {
    *width = 0;
    *height = 0;
    // The decoder configuration comes as a whole descriptor; raw bytes are wrapped into one.
    std::vector<uint8_t> wrapped;
    // From here on, dsi is what goes into the file, a whole descriptor, and payload is what the
    // parsers read, the bytes inside it.
    Span dsi{p.decoderSpecificInfo, p.decoderSpecificInfoSize};
    Span payload;
    if (dsi.size > 0) {
        if (auto inner = DescriptorPayload(dsi.data, dsi.size, kDecoderSpecificInfoTag)) {
            payload = *inner;
        } else {
            ByteWriter w;
            WriteDescriptor(w, kDecoderSpecificInfoTag, std::vector<uint8_t>(dsi.data, dsi.data + dsi.size));
            wrapped = w.Take();
            // Must come before dsi is pointed at the wrapped copy. That copy is declared outside
            // this block because dsi is read after it ends.
            payload = Span{dsi.data, dsi.size};
            dsi = Span{wrapped.data(), wrapped.size()};
        }
    }
    const std::vector<uint8_t> esDescriptor = ESDescriptorBytes(p, dsi);

    ByteWriter out;
    if (p.streamType == kVisualStream) {
        ParseVisualSize(payload, width, height);
        const size_t entry = out.BeginBox(MP4_FOURCC('m', 'p', '4', 'v'));
        out.Zeros(6);
        out.U16(p.dataReferenceIndex);
        out.Zeros(16);  // pre_defined, reserved, pre_defined[3]
        out.U16(*width);
        out.U16(*height);
        out.U32(0x00480000);  // 72 dpi
        out.U32(0x00480000);
        out.U32(0);
        out.U16(1);  // frame_count
        out.Zeros(32);  // compressorname
        out.U16(0x0018);
        out.U16(0xFFFF);
        WriteEsds(out, esDescriptor);
        out.EndBox(entry);
    } else if (p.streamType == kAudioStream) {
        // Defaults for a configuration that is absent or too short.
        uint32_t channels = 2;
        uint32_t rate = 0;
        ParseAudioConfig(payload, &channels, &rate);
        const size_t entry = out.BeginBox(MP4_FOURCC('m', 'p', '4', 'a'));
        out.Zeros(6);
        out.U16(p.dataReferenceIndex);
        out.Zeros(8);
        out.U16(channels);
        out.U16(16);  // sample size
        out.U16(0);
        out.U16(0);
        // The rate is 16.16 fixed point: 44100 becomes 0xAC440000. A rate above 65535, such as
        // 96000, does not fit the integer half and is written as 0.
        out.U32(rate <= 0xFFFF ? rate << 16 : 0);
        WriteEsds(out, esDescriptor);
        out.EndBox(entry);
    } else {
        // Other stream types get the generic entry, with no media fields before the ES descriptor.
        const size_t entry = out.BeginBox(MP4_FOURCC('m', 'p', '4', 's'));
        out.Zeros(6);
        out.U16(p.dataReferenceIndex);
        WriteEsds(out, esDescriptor);
        out.EndBox(entry);
    }
    return out.Take();
}

std::vector<uint8_t> BuildInitialObjectDescriptor(const MP4MovieRecord& movie) {
    ByteWriter iod;
    // ObjectDescriptorID (10 bits), URL_Flag 0, includeInlineProfileLevelFlag 0, reserved 1111.
    iod.U16(((movie.iodID & 0x3FF) << 6) | 0x0F);
    for (uint8_t profile : movie.profiles) iod.U8(profile);
    // One small descriptor per listed track, holding its 32-bit ID, in the order the tracks were
    // added.
    for (uint32_t id : movie.iodTrackIDs) {
        ByteWriter inc;
        inc.U32(id);
        WriteDescriptor(iod, kESIDIncTag, inc.Data());
    }
    ByteWriter out;
    WriteDescriptor(out, kMP4InitialObjectDescriptorTag, iod.Data());
    return out.Take();
}

bool PackLanguage(const char* code, uint16_t* packed) {
    if (!code) return false;
    uint16_t v = 0;
    for (int i = 0; i < 3; ++i) {
        // The terminator of a short string fails this range test, so nothing past it is read.
        if (code[i] < 'a' || code[i] > 'z') return false;
        // Five bits a letter with a as 1: "und" is 21, 14, 4 and packs to 0x55C4.
        v = static_cast<uint16_t>((v << 5) | (code[i] - 0x60));
    }
    // Exactly three letters are accepted, and *packed is untouched on failure.
    if (code[3] != 0) return false;
    *packed = v;
    return true;
}

}  // namespace zarv4e::movie
