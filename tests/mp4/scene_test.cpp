// The scene source: its one access unit for the streams a movie holds, and
// its BIFSConfig decoder configuration.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "MP4Sink/SceneSourceComponent.h"

namespace {

// Numbers are read into an unsigned because extracting into a uint8_t would take single
// characters. Reading stops at the first text that is not a hex number, normally the end of the
// string.
std::vector<std::uint8_t> Hex(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::uint8_t> out;
    unsigned v;
    while (in >> std::hex >> v) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

std::vector<std::uint8_t> Unit(std::uint16_t video, std::uint16_t audio) {
    std::uint8_t out[SceneSourceComponent::kBuiltInSceneBytes];
    // The builder returns the length it wrote, and only that part of the array is kept, since a
    // unit can be shorter than the built-in one.
    const std::int32_t n = BuildSceneAccessUnit(video, audio, out);
    return std::vector<std::uint8_t>(out, out + n);
}

const char kTwoStreamScene[] =
    "c0 90 13 00 13 00 3f 80 00 00 64 c0 a8 0d 40 00 00 00 00 00 00 00 05 bf f0 00 00 00 00 00 00 f3 08 00 "
    "a8 90 8a 9e 9c 8a 00 04 e8 09 70 42 90 05 35 3d 58 00 8a 02 c8 00 00 00 00 00 00 00 00 ef fc 00 00 00 "
    "00 00 00 34 13 fc 00";

TEST(SceneUnit, TwoStreamMovieKeepsTheBuiltInUnit) { EXPECT_EQ(Unit(5, 6), Hex(kTwoStreamScene)); }

// A dropped reference takes out bits, not whole bytes, so everything behind it shifts by half a
// byte. Both expected units therefore look different from the two-stream one after that point and
// have 74 bytes instead of 75.
TEST(SceneUnit, ReferencesFollowTheStreamsOfTheMovie) {
    // Video only: the audio source's url list is empty (12 bits out).
    EXPECT_EQ(Unit(5, 0), Hex("c0 90 13 00 13 00 3f 80 00 00 64 c0 b4 00 00 00 00 00 00 00 00 5b ff 00 00 00 00 00 00 "
                              "0f 30 80 0a 89 08 a9 e9 c8 a0 00 4e 80 97 04 29 00 53 53 d5 80 08 a0 2c 80 00 00 00 00 "
                              "00 00 00 0e ff c0 00 00 00 00 00 03 41 3f c0 00"));
    // Audio only: the audio source names object descriptor 5, the movie texture nothing.
    EXPECT_EQ(Unit(0, 5), Hex("c0 90 13 00 13 00 3f 80 00 00 64 c0 a8 0b 40 00 00 00 00 00 00 00 05 bf f0 00 00 00 00 "
                              "00 00 f3 08 00 a8 90 8a 9e 9c 8a 00 04 e8 09 70 42 90 05 35 3d 58 00 8c 80 00 00 00 00 "
                              "00 00 00 0e ff c0 00 00 00 00 00 03 41 3f c0 00"));
}

class RecordingSink : public SinkInterface {
public:
    Status Receive(const ConnectionRecord* record) override {
        auto* unit = dynamic_cast<MediaBuffer*>(record->buffer);
        // The bytes are copied during the call, so the test can compare them after the delivered
        // unit is gone. A second delivery would overwrite them, which is why calls is counted too.
        bytes.assign(unit->Data(), unit->Data() + unit->Length());
        cts = unit->_composition_time;
        dts = unit->_decoding_time;
        flags = unit->GetFlags();
        context = record->context;
        ++calls;
        return status::kOk;
    }
    std::vector<std::uint8_t> bytes;
    // Starting at 99 lets the test tell a delivered time of 0 from a time that was never set.
    std::uint64_t cts = 99, dts = 99;
    std::uint32_t flags = 0;
    void* context = nullptr;
    int calls = 0;
};

TEST(SceneSource, ProcessDeliversOneSyncUnitAtTimeZero) {
    RefPtr<SceneSourceComponent> scene = MakeRef<SceneSourceComponent>();
    RefPtr<RecordingSink> sink = MakeRef<RecordingSink>();
    // Only the address of this variable matters: it is handed over with the output and must come
    // back as the context of the delivery.
    int track = 0;
    ASSERT_EQ(scene->AddOutput(sink.get(), &track), status::kOk);
    EXPECT_NE(scene->IsOpen(), 0);  // before any Open
    // The ids have to be set before Process, which builds the unit from them; 0 stands for a
    // stream the movie does not have.
    scene->SetObjectDescriptorIds(5, 0);
    ASSERT_EQ(scene->Process(nullptr), status::kOk);
    EXPECT_EQ(sink->calls, 1);
    EXPECT_EQ(sink->bytes, Unit(5, 0));
    EXPECT_EQ(sink->cts, 0u);
    EXPECT_EQ(sink->dts, 0u);
    EXPECT_EQ(sink->flags, 1u);
    EXPECT_EQ(sink->context, &track);
}

TEST(SceneSource, DecoderInfoIsTheBifsConfigDescriptor) {
    RefPtr<SceneSourceComponent> scene = MakeRef<SceneSourceComponent>();
    std::uint8_t area[64] = {};
    RefPtr<Buffer> out = MakeRef<Buffer>(area, static_cast<std::int32_t>(sizeof area));
    std::int32_t format = -1;
    ASSERT_EQ(scene->GetDecoderInfo(out.get(), &format), status::kOk);
    EXPECT_EQ(format, DECODER_INFO_IS_DESCR_BYTES);
    // Tag 05, then the size 06, then six bytes of configuration: 8 bytes in all.
    EXPECT_EQ(std::vector<std::uint8_t>(area, area + out->Length()), Hex("05 06 50 38 0a 00 07 80"));

    // A buffer not larger than the descriptor gets nothing, yet the call succeeds.
    std::uint8_t small[8] = {};
    RefPtr<Buffer> tight = MakeRef<Buffer>(small, static_cast<std::int32_t>(sizeof small));
    // Reset so that the check below cannot pass on the value left by the first call.
    format = -1;
    EXPECT_EQ(scene->GetDecoderInfo(tight.get(), &format), status::kOk);
    // The 8 bytes offered equal the descriptor's size exactly, and that is still too small: the
    // buffer has to be larger. The length of 0 is the caller's only sign that nothing was written.
    EXPECT_EQ(tight->Length(), 0);
    EXPECT_EQ(format, DECODER_INFO_IS_DESCR_BYTES);
}

}  // namespace
