// Object-descriptor commands from scene text, delivered as object-descriptor
// access units and walked by the independent descriptor reader; the removal
// payloads are read bit by bit from the ISO/IEC 14496-1 syntax.
#include <string>
#include <vector>

#include "FrontTestSupport.h"
#include "bifs/ODCommands.h"
#include "bifs/ODStreamEncoder.h"
#include "engines/zarv4e/Zarv4E_testing.h"
#include "tests/od/IsoDescriptorParser.h"

namespace {

class ODCommands : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CreateCodec(&encoder_), status::kOk);
        sink_ = MakeRef<UnitSink>();
        encoder_->AddOutput(sink_.get(), nullptr);
    }
    void TearDown() override { encoder_->Release(); }

    // Every command of the text, then the frame closed at time.
    Status Frame(const std::string& text, std::uint64_t time = 0) {
        SceneLexer& lexer = LexText(text);
        Status s = status::kOk;
        while (Succeeded(s) && lexer.token != kTokenEnd) {
            const TokenCode before = lexer.token;
            s = EncodeODCommand(lexer, *encoder_);
            if (before != kTokenUPDATE && before != kTokenREMOVE) break;
        }
        const Status closed = encoder_->CloseAccessUnit(time);
        return Failed(s) ? s : closed;
    }

    // The one access unit of a frame whose commands are all sound.
    Bytes OneUnit(const std::string& text) {
        sink_->units.clear();
        EXPECT_EQ(Frame(text), status::kOk) << text;
        EXPECT_EQ(TheSceneLexer().Errors(), std::vector<std::string>{}) << text;
        EXPECT_EQ(sink_->units.size(), 1u) << text;
        return sink_->units.empty() ? Bytes{} : sink_->units[0].bytes;
    }

    ODStreamEncoder* encoder_ = nullptr;
    RefPtr<UnitSink> sink_;
};

// Reads n bits most significant first.
struct Bits {
    const Bytes& bytes;
    std::size_t pos = 0;  // in bits
    std::uint32_t Get(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | ((bytes[pos / 8] >> (7 - pos % 8)) & 1);
        return v;
    }
    std::size_t Left() const { return bytes.size() * 8 - pos; }
};

// The payload of the one top-level command of a unit, after the reader has checked its sizes.
Bytes CommandPayload(const Bytes& unit, const char* tree) {
    const iso::Result walked = iso::Parse(unit, iso::Context::Command);
    EXPECT_TRUE(walked.ok) << walked.error;
    EXPECT_EQ(walked.Tree(), tree);
    if (walked.nodes.size() != 1) return {};
    const auto& node = walked.nodes[0];
    const auto start = static_cast<std::size_t>(1 + node.sizeFieldBytes);
    return Bytes(unit.begin() + static_cast<std::ptrdiff_t>(start),
                 unit.begin() + static_cast<std::ptrdiff_t>(start + static_cast<std::size_t>(node.size)));
}

TEST_F(ODCommands, RemovalsCarryTheirIds) {
    struct Case {
        const char* text;
        const char* bytes;
        const char* tree;
        int idBits;                       // ObjectDescriptorRemove 10, IPMP_DescriptorRemove 8, 0: ES_DescriptorRemove
        std::vector<std::uint32_t> ids;  // as the ISO syntax reads them
    };
    const Case cases[] = {
        {"REMOVE OD [3 4]", "02 03 00 c0 40", "2", 10, {3, 4}},
        {"REMOVE OD [3, 4]", "02 03 00 c0 40", "2", 10, {3, 4}},
        {"remove od 7", "02 02 01 c0", "2", 10, {7}},
        {"REMOVE OD [1023]", "02 02 ff c0", "2", 10, {1023}},
        {"REMOVE ESD FROM 5 [101 102]", "04 06 01 40 00 65 00 66", "4", 0, {5, 101, 102}},
        {"REMOVE IPMPD [1 2]", "06 02 01 02", "6", 8, {1, 2}},
    };
    for (const Case& c : cases) {
        const Bytes unit = OneUnit(c.text);
        EXPECT_EQ(ToHex(unit), c.bytes) << c.text;
        const Bytes payload = CommandPayload(unit, c.tree);
        Bits bits{payload};
        std::vector<std::uint32_t> ids;
        if (c.idBits == 0) {
            ids.push_back(bits.Get(10));  // objectDescriptorId
            EXPECT_EQ(bits.Get(6), 0u);   // reserved up to the byte
            while (bits.Left() >= 16) ids.push_back(bits.Get(16));
        } else {
            while (bits.Left() >= static_cast<std::size_t>(c.idBits)) ids.push_back(bits.Get(c.idBits));
        }
        EXPECT_EQ(ids, c.ids) << c.text;
        EXPECT_EQ(bits.Get(static_cast<int>(bits.Left())), 0u) << c.text;  // padding only
    }
}

// One ES descriptor of 18 bytes (03 12 ...) for object descriptor 5.
constexpr char kEsdUpdate[] =
    "UPDATE ESD IN 5 [ ES_Descriptor { ES_ID 101"
    " decConfigDescr DecoderConfigDescriptor { objectTypeIndication 0x20 streamType 4 } } ]";

TEST_F(ODCommands, UpdatesCarryTheirDescriptors) {
    struct Case {
        const char* text;
        const char* bytes;
        const char* tree;
    };
    const Case cases[] = {
        {"UPDATE OD [ ObjectDescriptor { ObjectDescriptorID 1 esDescr [ ES_Descriptor { ES_ID 101"
         " decConfigDescr DecoderConfigDescriptor { objectTypeIndication 0x20 streamType 4 }"
         " slConfigDescr SLConfigDescriptor { predefined 2 } } ] } ]",
         "01 1b 01 19 00 5f 03 15 00 65 00 04 0d 20 11 00 00 00 00 00 00 00 00 00 00 00 06 01 02", "1(1(3(4 6)))"},
        // The ES descriptors follow the 10-bit ID at once: 0000000010 00000011 ... 000000 (padding).
        {"UPDATE ESD IN 2 ES_Descriptor { ES_ID 7 }", "03 07 00 80 c0 c0 01 c0 00", "3(3)"},
        {kEsdUpdate, "03 16 01 40 c4 80 19 40 01 03 48 04 40 00 00 00 00 00 00 00 00 00 00 00", "3(3(4))"},
        {"UPDATE IPMPD IPMP_Descriptor { IPMP_DescriptorID 3 IPMPS_Type 1 IPMP_data \"xy\" }",
         "05 07 0b 05 03 00 01 78 79", "5(11)"},
    };
    for (const Case& c : cases) {
        const Bytes unit = OneUnit(c.text);
        EXPECT_EQ(ToHex(unit), c.bytes) << c.text;
        CommandPayload(unit, c.tree);
    }
    // The ES descriptor of the first case, field by field from the ISO layout.
    const Bytes unit = OneUnit(cases[0].text);
    ASSERT_FALSE(unit.empty());
    Bits bits{unit};
    bits.Get(8 * 4);                       // update tag and size, OD tag and size
    EXPECT_EQ(bits.Get(10), 1u);           // ObjectDescriptorID
    EXPECT_EQ(bits.Get(1), 0u);            // URL_Flag
    EXPECT_EQ(bits.Get(5), 31u);           // reserved
    EXPECT_EQ(bits.Get(8), 3u);            // ES_DescrTag
    bits.Get(8);
    EXPECT_EQ(bits.Get(16), 101u);         // ES_ID
    EXPECT_EQ(bits.Get(8), 0u);            // no dependence, URL or OCR stream; priority 0
    EXPECT_EQ(bits.Get(8), 4u);            // DecoderConfigDescrTag
    bits.Get(8);
    EXPECT_EQ(bits.Get(8), 0x20u);         // objectTypeIndication
    EXPECT_EQ(bits.Get(6), 4u);            // streamType
    EXPECT_EQ(bits.Get(1), 0u);            // upStream
    EXPECT_EQ(bits.Get(1), 1u);            // reserved

    // The ES descriptor update, bit by bit: no alignment after the ID, padding at the end only.
    const Bytes esd = OneUnit(kEsdUpdate);
    ASSERT_EQ(esd.size(), 24u);
    Bits update{esd};
    EXPECT_EQ(update.Get(8), 3u);     // ES_DescrUpdateTag
    EXPECT_EQ(update.Get(8), 22u);    // size: 10 bits of ID, 20 bytes of descriptor, 6 of padding
    EXPECT_EQ(update.Get(10), 5u);    // ODID
    EXPECT_EQ(update.Get(8), 3u);     // ES_DescrTag
    EXPECT_EQ(update.Get(8), 18u);
    EXPECT_EQ(update.Get(16), 101u);  // ES_ID
    EXPECT_EQ(update.Get(8), 0u);
    EXPECT_EQ(update.Get(8), 4u);     // DecoderConfigDescrTag
    EXPECT_EQ(update.Get(8), 13u);
    EXPECT_EQ(update.Get(8), 0x20u);  // objectTypeIndication
    EXPECT_EQ(update.Get(6), 4u);     // streamType
    update.Get(2 + 24 + 32 + 32);     // upStream, reserved, bufferSizeDB, maxBitrate, avgBitrate
    EXPECT_EQ(update.Left(), 6u);
    EXPECT_EQ(update.Get(6), 0u);
}

TEST_F(ODCommands, OneAccessUnitPerFrameThatHasCommands) {
    EXPECT_EQ(Frame("REMOVE OD 1 REMOVE OD 2", 500), status::kOk);
    EXPECT_EQ(Frame("", 1000), status::kOk);  // nothing to deliver
    EXPECT_EQ(Frame("REMOVE IPMPD 9", 1500), status::kOk);
    ASSERT_EQ(sink_->units.size(), 2u);
    EXPECT_EQ(ToHex(sink_->units[0].bytes), "02 02 00 40 02 02 00 80");
    EXPECT_EQ(sink_->units[0].time, 500u);
    EXPECT_TRUE(sink_->units[0].sync);
    EXPECT_TRUE(iso::Parse(sink_->units[0].bytes, iso::Context::Command).ok);
    EXPECT_EQ(ToHex(sink_->units[1].bytes), "06 01 09");
    EXPECT_EQ(sink_->units[1].time, 1500u);

    // A frame that failed delivers nothing of it.
    SceneLexer& lexer = LexText("REMOVE OD 3");
    EXPECT_EQ(EncodeODCommand(lexer, *encoder_), status::kOk);
    EXPECT_TRUE(encoder_->HasPendingCommands());
    encoder_->DiscardAccessUnit();
    EXPECT_EQ(encoder_->CloseAccessUnit(2000), status::kOk);
    EXPECT_EQ(sink_->units.size(), 2u);
}

TEST_F(ODCommands, FaultyCommandsAreReportedAndNotCoded) {
    struct Case {
        const char* text;
        Status status;
        std::vector<std::string> errors;
        const char* next;  // the token after the command
    };
    const Case cases[] = {
        {"UPDATE XYZ [1] next", status::kCommandSyntax, {"scene.txt:1: UnODStreamEncoderreconginzed command"}, "["},
        {"REMOVE SCENE next", status::kCommandSyntax, {"scene.txt:1: Unreconginzed command"}, "next"},
        {"UPDATE ESD 2 ES_Descriptor { ES_ID 7 } next", status::kOk, {"scene.txt:1: IN expected"}, "next"},
        {"REMOVE ESD FROM\n[101] next", status::kOk, {"scene.txt:2: ObjectDescriptorID expected"}, "next"},
        {"REMOVE ESD 5 101 next", status::kOk, {"scene.txt:1: FROM expected"}, "next"},
        {"REMOVE OD [3 { 4] next", status::kOk, {"scene.txt:1: Integer number expected"}, "next"},
        {"REMOVE OD [1024] next", status::kOk, {"scene.txt:1: Value does not fit the 10 bits of objectDescriptorId"},
         "next"},
        {"REMOVE ESD FROM 1024 [1] next", status::kOk,
         {"scene.txt:1: Value does not fit the 10 bits of objectDescriptorId"}, "next"},
        {"REMOVE ESD FROM 1 [65536] next", status::kOk, {"scene.txt:1: Value does not fit the 16 bits of ES_ID"},
         "next"},
        {"UPDATE OD [ ES_Descriptor { } ] next", status::kOk, {"scene.txt:1: Unexpected class"}, "next"},
        {"UPDATE OD [] next", status::kOk, {"scene.txt:1: Empty list: UPDATE OD takes 1 to 255 descriptors"}, "next"},
        {"UPDATE ESD IN 1 [] next", status::kOk,
         {"scene.txt:1: Empty list: UPDATE ESD takes 1 to 255 descriptors"}, "next"},
        {"UPDATE IPMPD [ ] next", status::kOk,
         {"scene.txt:1: Empty list: UPDATE IPMPD takes 1 to 255 descriptors"}, "next"},
        {"INSERT next", status::kOk, {}, "INSERT"},  // not an object-descriptor command: nothing read
    };
    for (const Case& c : cases) {
        SceneLexer& lexer = LexText(c.text);
        EXPECT_EQ(EncodeODCommand(lexer, *encoder_), c.status) << c.text;
        EXPECT_EQ(lexer.Errors(), c.errors) << c.text;
        EXPECT_STREQ(lexer.TokenText(), c.next) << c.text;
        EXPECT_FALSE(encoder_->HasPendingCommands()) << c.text;
    }
    // 255 descriptors are the most an update holds.
    for (const int n : {255, 256}) {
        std::string text = "UPDATE IPMPD [";
        for (int i = 0; i < n; ++i) text += " IPMP_Descriptor { IPMP_DescriptorID 1 }";
        SceneLexer& lexer = LexText(text + " ] next");
        EXPECT_EQ(EncodeODCommand(lexer, *encoder_), status::kOk) << n;
        EXPECT_EQ(lexer.HasError(), n > 255) << n;
        if (n > 255) {
            EXPECT_EQ(lexer.Errors(), std::vector<std::string>{"scene.txt:1: Too many array elements"});
            EXPECT_FALSE(encoder_->HasPendingCommands());
        }
        encoder_->DiscardAccessUnit();
    }
    // A string longer than its count byte holds is reported where it stands, and not coded.
    SceneLexer& lexer = LexText("UPDATE OD ObjectDescriptor { URL_Flag 1\nURLstring \"" + std::string(256, 'u') + "\" }");
    EXPECT_EQ(EncodeODCommand(lexer, *encoder_), status::kOk);
    EXPECT_EQ(lexer.Errors(), std::vector<std::string>{"scene.txt:2: String longer than 255 bytes in URLstring"});
    EXPECT_FALSE(encoder_->HasPendingCommands());
    EXPECT_THROW(EncodeODCommand(LexText("REMOVE OD [1 2"), *encoder_), ExceptionEndOfFile);
}

TEST_F(ODCommands, ACommandThatCannotBeMadeIsAFailure) {
    const std::string text =
        "UPDATE OD ObjectDescriptor { ObjectDescriptorID 1 esDescr ES_Descriptor { ES_ID 2"
        " decConfigDescr { decSpecificInfo BIFSConfig { nodeIDbits 10 } } } }";
    ASSERT_EQ(Frame(text), status::kOk);  // the bit buffer and its storage exist from here on
    ASSERT_EQ(sink_->units.size(), 1u);
    const Bytes good = sink_->units[0].bytes;
    // Memory runs out from the nth allocation on: never a success, nothing
    // coded, nothing left behind; once there is enough, the same bytes.
    int failures = 0;
    for (int nth = 1; nth < 1000; ++nth) {
        SceneLexer& lexer = LexText(text);
        const std::int64_t live = zv4e_test_LiveBlocks();
        zv4e_test_FailAllocations(nth, -1);
        Status s = status::kOk;
        bool threw = false;
        try {
            s = EncodeODCommand(lexer, *encoder_);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        zv4e_test_FailAllocations(0, 0);
        EXPECT_EQ(zv4e_test_LiveBlocks(), live) << nth;
        if (!threw && s == status::kOk) {
            EXPECT_FALSE(lexer.HasError()) << nth;
            break;
        }
        EXPECT_TRUE(threw || s == status::kNoMemory) << nth << " " << s;
        EXPECT_FALSE(lexer.HasError()) << nth;
        EXPECT_FALSE(encoder_->HasPendingCommands()) << nth;
        ++failures;
    }
    EXPECT_GT(failures, 3);
    EXPECT_EQ(encoder_->CloseAccessUnit(0), status::kOk);
    ASSERT_EQ(sink_->units.size(), 2u);
    EXPECT_EQ(sink_->units[1].bytes, good);
}

}  // namespace
