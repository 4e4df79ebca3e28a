// Descriptor text read through the scene lexer, coded as ISO/IEC 14496-1
// expandable descriptors and checked byte for byte and by the independent
// descriptor reader.
#include <string>
#include <vector>

#include "FrontTestSupport.h"
#include "bifs/ODStreamEncoder.h"
#include "od/DescriptorRegistry.h"
#include "od/SyntaxClass.h"
#include "tests/od/IsoDescriptorParser.h"

namespace {

// A command object whose list member reads the text, as the command parser does.
struct Parsed {
    SyntaxPtr holder;
    DescriptorArray* list;
};

Parsed ParseList(std::int32_t classId, const char* member, const std::string& text) {
    Parsed p{CreateDescriptorById(classId), nullptr};
    p.list = p.holder->Member<DescriptorArray>(member);
    SceneLexer& lexer = LexText(text + " END_OF_SNIPPET");
    p.list->ParseText(lexer);
    EXPECT_STREQ(lexer.TokenText(), "END_OF_SNIPPET") << text;
    return p;
}

// The object as a top-level descriptor (size pass, write pass).
Bytes Code(SyntaxClass& object) {
    ODStreamEncoder* encoder = nullptr;
    EXPECT_EQ(CreateCodec(&encoder), status::kOk);
    RefPtr<UnitSink> sink = MakeRef<UnitSink>();
    encoder->AddOutput(sink.get(), nullptr);
    EXPECT_EQ(encoder->EncodeCommand(object), status::kOk);
    EXPECT_EQ(encoder->CloseAccessUnit(0), status::kOk);
    encoder->Release();
    return sink->units.empty() ? Bytes{} : sink->units[0].bytes;
}

constexpr const char kDecoderConfig[] =
    "decConfigDescr DecoderConfigDescriptor { objectTypeIndication 0x20 streamType 4 bufferSizeDB 100"
    " maxBitrate 2000 avgBitrate 1000 decSpecificInfo DecoderSpecificInfoString { info \"ab\" } }";
constexpr const char kDecoderConfigBytes[] = "04 11 20 11 00 00 64 00 00 07 d0 00 00 03 e8 05 02 61 62";

TEST(DescriptorText, SnippetsGiveExactBytes) {
    struct Case {
        std::int32_t holderClass;  // the command whose list reads the snippet
        const char* member;
        std::string text;
        std::vector<std::string> bytes;  // one per element
        const char* tree;                // the ISO reader's tag tree of the first element
    };
    const Case cases[] = {
        {4, "esDescr", "ES_Descriptor { ES_ID 5 }", {"03 03 00 05 00"}, "3"},
        {4, "esDescr", "es_descriptor { es_id 5 }", {"03 03 00 05 00"}, "3"},       // names in any case
        {4, "esDescr", "{ ES_ID 7 streamPriority 3 }", {"03 03 00 07 03"}, "3"},   // the class name left out
        {4, "esDescr", "{ ES_ID 1 ES_ID 2 }", {"03 03 00 02 00"}, "3"},            // the last value stands
        {4, "esDescr", "[ { ES_ID 1 }, { ES_ID 2 } { ES_ID 3 } ]",
         {"03 03 00 01 00", "03 03 00 02 00", "03 03 00 03 00"}, "3"},
        {4, "esDescr",
         std::string("ES_Descriptor { ES_ID 1 ") + kDecoderConfig + " slConfigDescr SLConfigDescriptor { predefined 2 } }",
         {std::string("03 19 00 01 00 ") + kDecoderConfigBytes + " 06 01 02"}, "3(4(5) 6)"},
        {4, "esDescr",
         "{ ES_ID 9 decConfigDescr { streamType 3 decSpecificInfo BIFSConfig { nodeIDbits 10 routeIDbits 10"
         " isCommandStream TRUE pixelMetric 1 hasSize 1 pixelWidth 320 pixelHeight 240 } } }",
         {"03 1a 00 09 00 04 15 00 0d 00 00 00 00 00 00 00 00 00 00 00 05 06 52 b8 0a 00 07 80"}, "3(4(5))"},
        {2, "OD", "ObjectDescriptor { ObjectDescriptorID 3 esDescr [ { ES_ID 0x101 } ] }",
         {"01 07 00 df 03 03 01 01 00"}, "1(3)"},
        // 8-bit integer lists: a string's bytes, brackets with and without commas, one integer.
        {4, "esDescr", "{ decConfigDescr { decSpecificInfo DecoderSpecificInfoString { info \"ab\" } } }",
         {"03 16 00 00 00 04 11 00 01 00 00 00 00 00 00 00 00 00 00 00 05 02 61 62"}, "3(4(5))"},
        {4, "esDescr", "{ decConfigDescr { decSpecificInfo DecoderSpecificInfoString { info [1, 2 3] } } }",
         {"03 17 00 00 00 04 12 00 01 00 00 00 00 00 00 00 00 00 00 00 05 03 01 02 03"}, "3(4(5))"},
        {4, "esDescr", "{ decConfigDescr { decSpecificInfo DecoderSpecificInfoString { info 9 } } }",
         {"03 15 00 00 00 04 10 00 01 00 00 00 00 00 00 00 00 00 00 00 05 01 09"}, "3(4(5))"},
    };
    for (const Case& c : cases) {
        Parsed p = ParseList(c.holderClass, c.member, c.text);
        EXPECT_EQ(TheSceneLexer().Errors(), std::vector<std::string>{}) << c.text;
        ASSERT_EQ(p.list->Count(), static_cast<std::int32_t>(c.bytes.size())) << c.text;
        for (std::int32_t i = 0; i < p.list->Count(); ++i) {
            const Bytes bytes = Code(*p.list->At(i));
            EXPECT_EQ(ToHex(bytes), c.bytes[static_cast<std::size_t>(i)]) << c.text;
            const iso::Result walked = iso::Parse(bytes, iso::Context::Descriptor);
            EXPECT_TRUE(walked.ok) << walked.error << " in " << c.text;
            if (i == 0) {
                EXPECT_EQ(walked.Tree(), c.tree) << c.text;
            }
        }
    }
}

TEST(DescriptorText, TheFiveMessages) {
    struct Case {
        std::int32_t holderClass;
        const char* member;
        std::string text;
        std::vector<std::string> errors;
        std::int32_t elements;  // what the list holds afterwards
    };
    std::string tooMany = "[";
    for (int i = 0; i < 256; ++i) tooMany += " {}";
    tooMany += " ]";
    const Case cases[] = {
        // A known class where it does not belong: its fields are read, the object dropped.
        {4, "esDescr", "[ ObjectDescriptor { ObjectDescriptorID 3 }\n ES_Descriptor { ES_ID 4 } ]",
         {"scene.txt:1: Unexpected class"}, 1},
        // No class of that name for an abstract member type.
        {4, "esDescr", "{ decConfigDescr { decSpecificInfo NoSuchConfig streamType 4 } }",
         {"scene.txt:1: Unrecognized class name"}, 1},
        // A name that is no class where one concrete class goes: the fields follow.
        {4, "esDescr", "NoSuchClass { ES_ID 4 }", {"scene.txt:1: Unexpected symbol"}, 1},
        {4, "esDescr", "{ ES_ID 5\n\n 7 }", {"scene.txt:3: Unexpected symbol"}, 1},
        // A misspelt field: its value is then read as the next field name.
        {4, "esDescr", "{ ES_IDX 5 }", {"scene.txt:1: Unrecognized field name", "scene.txt:1: Unexpected symbol"}, 1},
        {4, "esDescr", "{ es_idx streamPriority 2 }", {"scene.txt:1: Unrecognized field name"}, 1},
        {2, "OD", tooMany, {"scene.txt:1: Too many array elements"}, 256},
        // Values that do not fit their fields are refused, not cut.
        {4, "esDescr", "{ ES_ID 70000 streamPriority -1 }",
         {"scene.txt:1: Value does not fit the 16 bits of ES_ID",
          "scene.txt:1: Value does not fit the 5 bits of streamPriority"}, 1},
    };
    for (const Case& c : cases) {
        Parsed p = ParseList(c.holderClass, c.member, c.text);
        EXPECT_EQ(TheSceneLexer().Errors(), c.errors) << c.text;
        EXPECT_EQ(p.list->Count(), c.elements) << c.text;
    }
}

TEST(DescriptorText, EndOfTextInsideADescriptor) {
    for (const char* text : {"{ ES_ID 5", "[ { ES_ID 5 }", "ES_Descriptor {", "{ decConfigDescr { info [ 1 2"}) {
        SyntaxPtr holder = CreateDescriptorById(4);
        SceneLexer& lexer = LexText(text);
        EXPECT_THROW(holder->FindMember("esDescr")->ParseText(lexer), ExceptionEndOfFile) << text;
    }
}

// Object descriptors nested in esDescr lists: each is read and dropped, one recursion deeper.
std::string NestedObjectDescriptors(int levels, bool closed) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "ObjectDescriptor { esDescr [ ";
    if (closed)
        for (int i = 0; i < levels; ++i) text += "] } ";
    return text;
}

TEST(DescriptorText, NestsAtMost256Levels) {
    // The command's own list is no level; the deepest allowed nesting is read through.
    Parsed deepest = ParseList(2, "OD", "[ " + NestedObjectDescriptors(256, true) + "]");
    EXPECT_EQ(deepest.list->Count(), 1);
    EXPECT_EQ(TheSceneLexer().ErrorCount(), 255);  // each inner one "Unexpected class"
    EXPECT_EQ(TheSceneLexer().Nesting(), 0);
    for (const bool closed : {true, false}) {
        SyntaxPtr holder = CreateDescriptorById(2);
        SceneLexer& lexer = LexText("[ " + NestedObjectDescriptors(closed ? 257 : 40'000, closed) + "]");
        try {
            holder->FindMember("OD")->ParseText(lexer);
            ADD_FAILURE() << "no limit";
        } catch (const ExceptionInputLimit& limit) {
            EXPECT_STREQ(limit.what(), "Scene nested deeper than 256 levels");
        }
        EXPECT_EQ(lexer.Nesting(), 0);
    }
}

TEST(DescriptorText, FindClassAndFindMemberByName) {
    SyntaxPtr holder = CreateDescriptorById(10);  // ES_Descriptor
    auto* decConfig = holder->Member<DescriptorPointer>("decConfigDescr");
    SyntaxPtr config = CreateDescriptorById(11);
    auto* dsi = config->Member<DescriptorPointer>("decSpecificInfo");
    struct Case {
        DescriptorPointer* member;
        const char* name;
        std::int32_t status;
        const char* made;  // null: nothing
    };
    const Case cases[] = {
        {decConfig, "DecoderConfigDescriptor", 1, "DecoderConfigDescriptor"},
        {decConfig, "decoderconfigdescriptor", 1, "DecoderConfigDescriptor"},
        {decConfig, "SLConfigDescriptor", -1, "SLConfigDescriptor"},
        {decConfig, "Nothing", -2, "DecoderConfigDescriptor"},
        {dsi, "bifsv2config", 1, "BIFSv2Config"},
        {dsi, "JPEG_DecoderConfig", -1, "JPEG_DecoderConfig"},
        {dsi, "jpeg_decoderconfig", -2, nullptr},  // the registry matches names with case
    };
    for (const Case& c : cases) {
        std::int32_t status = 0;
        SyntaxPtr object = c.member->FindClass(c.name, &status);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_STREQ(object ? object->GetClassName() : nullptr, c.made) << c.name;
    }
    EXPECT_EQ(holder->FindMemberByName("es_id"), holder->FindMember("ES_ID"));
    EXPECT_EQ(holder->FindMemberByName("ESID"), nullptr);
    EXPECT_EQ(holder->FindMemberByName(nullptr), nullptr);
}

}  // namespace
