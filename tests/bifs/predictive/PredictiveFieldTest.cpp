/*
 * Codes whole fields from scene text held in memory and checks the bits that come out. Code sets
 * up the lexer, the side file, the quantizer and a bit writer, calls EncodePredictiveField and
 * returns the bits as text. Small examples are compared with bit strings written out by hand;
 * larger random ones are read back by PredictiveReader and compared level by level. The random
 * inputs lie on the quantizer's grid, so the levels must come back equal and not just close. The
 * lexer is shared between calls, so Code has to release what it attached on both the normal and
 * the throwing path.
 */
#include "bifs/predictive/PredictiveEncoder.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FrameworkAPI/ACBaseCodecs.h"
#include "bifs/BifsNode.h"
#include "bifs/FieldValue.h"
#include "bifs/SceneLexer.h"
#include "bifs/predictive/PredictiveErrors.h"
#include "tests/bifs/predictive/MemoryFiles.h"
#include "tests/bifs/predictive/PredictiveReader.h"

namespace {

// Keeps the coded bits in its own buffer. Open and Process do nothing, because the tests read the
// buffer directly through Bits.
class BitCollector : public BitstreamCodec {
public:
    BitCollector() { CreateBitBuffer(); }
    Status Open(Buffer*) override { return status::kOk; }
    std::int32_t IsOpen() override { return 1; }
    Status Process(Buffer*) override { return status::kOk; }
    std::string Bits() {
        BitBuffer* b = GetBitBuffer();
        // The total is taken before FlushByte completes the last byte, so that no padding gets
        // into the string.
        const std::int32_t total = b->TotalBits();
        b->FlushByte();
        std::string s;
        // Bits are stored from the top of each byte down: bit 10 is in byte 1 at shift 7 - 2 = 5.
        for (std::int32_t i = 0; i < total; ++i) s += ((b->Bytes()[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
        return s;
    }
};

// The cast to a reference throws std::bad_cast when the field at that index has another type, so a
// wrong index fails the test instead of writing to the wrong field.
template <class T>
T& FieldOf(const NodePtr& node, int index) {
    return dynamic_cast<T&>(*node->GetFieldStorageByIndex(index));
}

// The field type codes as EncodePredictiveField takes them.
enum Type { kMFColor = 7, kMFFloat = 9, kMFInt32 = 11, kMFRotation = 13, kMFVec2f = 17, kMFVec3f = 19 };

// What the encoder is told about a field: its value type, the quantization category and the
// settings that go with it.
struct Field {
    int type;
    int category;
    int nbBits = 0;  // the field's own, categories 13 and 14
    // Changes the quantization node before the coding; by default the node keeps the values it was
    // created with.
    std::function<void(const NodePtr&)> tweak = [](const NodePtr&) {};
    int indexCount = 0;  // category 14: the coordinates
};

struct Coded {
    std::string bits;
    std::string out;  // standard output of the coding
};

// Codes "keys [values]" with the side file "keys.prd" beside the scene.
// A writer without a bit buffer: it takes no bit.
class ClosedWriter : public BitstreamCodec {
public:
    Status Open(Buffer*) override { return status::kOk; }
    std::int32_t IsOpen() override { return 1; }
    Status Process(Buffer*) override { return status::kOk; }
};

// Codes the values into a BitCollector, or into another writer if one is given; in that case the
// returned bits are empty, since the collector was not used. Exceptions of the encoder and the
// parser pass through to the caller.
Coded Code(const Field& field, const std::string& values, const std::string& sideFile,
           BitstreamCodec* into = nullptr) {
    SceneLexer& lexer = TheSceneLexer();
    // The lexer is shared, so state left by an earlier call must not reach this one.
    lexer.Reset();
    RefPtr<MemoryFactory> factory = MakeRef<MemoryFactory>();
    factory->files["s/keys.prd"] = sideFile;
    lexer.SetStreamFactory(factory.get());
    RefPtr<MemoryInputStream> text = MakeRef<MemoryInputStream>("keys [" + values + "] after");
    lexer.Attach(text.get(), "s/scene.txt");

    PredictiveQuantizer q;
    q.category = field.category;
    q.nbBits = field.nbBits;
    q.indexCount = field.indexCount;
    q.hasBounds = true;
    // The field's own bounds are the whole float range, so a narrower limit has to come from the
    // quantization node or the category.
    q.fieldMin = -FLT_MAX;
    q.fieldMax = FLT_MAX;
    // A new node for each call keeps one test's tweak out of the next.
    q.qpNode = CreateNodeByCode(76);
    field.tweak(q.qpNode);
    RefPtr<BitCollector> writer = MakeRef<BitCollector>();
    // The encoder reports on standard output, and one test reads that text.
    testing::internal::CaptureStdout();
    try {
        EncodePredictiveField(field.type, into ? *into : *writer, lexer, q, "keys", nullptr);
    } catch (...) {
        // The capture must be ended before the exception goes on: googletest allows one at a time,
        // and the next Code call starts another.
        testing::internal::GetCapturedStdout();
        lexer.ReleaseInput();
        lexer.ReleaseStreamFactory();
        throw;
    }
    Coded c{writer->Bits(), testing::internal::GetCapturedStdout()};
    // The coding must consume the closing bracket and leave the lexer on the word behind it, where
    // the scene goes on.
    EXPECT_EQ(lexer.token, kTokenIdentifier);  // on "after"
    EXPECT_FALSE(lexer.HasError());
    lexer.ReleaseInput();
    lexer.ReleaseStreamFactory();
    return c;
}

// Lets the expected bits be written in groups, one for each part of the stream.
std::string Strip(std::string s) {
    std::string r;
    for (char c : s)
        if (c != ' ') r += c;
    return r;
}

// Policy 0 has one intra value at the front and predicts the rest from it.
const char* const kPolicy0 = "PredictiveParams { IPPolicy 0 ArrayQP { } }";
// With the untouched node, keys have 8 bits over 0 to 1.
const Field kKeys{kMFFloat, 8};

// Turns on 2D position quantization over 0 to 1 in both directions with 8 bits.
void Position2D(const NodePtr& n) {
    FieldOf<SFBool>(n, 5).Set(true);
    FieldOf<SFVec2f>(n, 6).Set(0, 0);
    FieldOf<SFVec2f>(n, 7).Set(1, 1);
    FieldOf<SFInt32>(n, 8).Set(8);
}
void TextureCoordinates8(const NodePtr& n) { FieldOf<SFInt32>(n, 20).Set(8); }
// Gives each component a range of its own: 0 to 1, -1 to 1 and 10 to 20, so that mixed-up
// components would show.
void Position3D(const NodePtr& n) {
    FieldOf<SFBool>(n, 1).Set(true);
    FieldOf<SFVec3f>(n, 2).Set(0, -1, 10);
    FieldOf<SFVec3f>(n, 3).Set(1, 1, 20);
    FieldOf<SFInt32>(n, 4).Set(8);
}
void Scale01(const NodePtr& n) {
    FieldOf<SFBool>(n, 25).Set(true);
    FieldOf<SFFloat>(n, 27).Set(1);
}

TEST(PredictiveField, KeyExampleIsBitExact) {
    // The levels are 128, 133 and 125, so the differences are 5 and -8. The header gives the count
    // 3 in 2 bits and policy 0, then 4 bits per symbol and the minimum as -8 + 256 = 248 in 9
    // bits. The first value follows raw as 10000000, and the last 10 bits are the arithmetic word
    // for 5 + 8 = 13 and -8 + 8 = 0.
    const Coded c = Code(kKeys, "0.5 0.52 0.49", kPolicy0);
    EXPECT_EQ(c.bits, Strip("00010 11 00 00100 011111000 10000000 0010111101"));
    EXPECT_NE(c.out.find("creating PredParameters\n"), std::string::npos);
    EXPECT_NE(c.out.find("[PredictiveEncoder::Encode] 3\n"), std::string::npos);
    // The 18 bits are the raw value (8) and the word (10); the headers are not in this figure.
    EXPECT_NE(c.out.find("[PredictiveEncoderBase] encoded 3 in 18 bits (Quantization Type is 8,8)\n"),
              std::string::npos);
    // Commas between values change nothing.
    EXPECT_EQ(Code(kKeys, "0.5, 0.52, 0.49", kPolicy0).bits, c.bits);
}

TEST(PredictiveField, EmptyAndSingleValueFieldsHaveDefinedHeaders) {
    // With no value there is neither a run header nor a word: the count 0 in one bit and the
    // policy end the field.
    EXPECT_EQ(Code(kKeys, "", kPolicy0).bits, Strip("00001 0 00"));
    // One value: the first run's header is one-bit symbols and minimum 0.
    EXPECT_EQ(Code(kKeys, "0.5", kPolicy0).bits, Strip("00001 1 00 00001 100000000 10000000"));
}

TEST(PredictiveField, VectorRunMinima) {
    struct Case {
        const char* name;
        Field field;
        std::string header;  // after NbBits, numberOfFields, IPPolicy
        std::vector<int> symbols;
    };
    // The levels are (128, 64), (133, 51) and (125, 66), so x differs by 5 and -8, y by -13 and
    // 15. With two models each component has its own minimum, -8 and -13, and the symbols are 13,
    // 0, 0, 28. With one model the minimum -13 serves both, which gives 18, 0, 5, 28. The largest
    // symbol, 28, needs 5 bits.
    const Case cases[] = {
        {"two models (2D positions)", {kMFVec2f, 2, 0, Position2D}, "00101 011111000 011110011 10000000 01000000",
         {13, 0, 0, 28}},
        {"one model (texture coordinates)", {kMFVec2f, 5, 0, TextureCoordinates8}, "00101 011110011 10000000 01000000",
         {18, 0, 5, 28}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Coded coded = Code(c.field, "0.5 0.25, 0.52 0.2, 0.49 0.26", kPolicy0);
        // The fixed part is compared as text; the word behind it is decoded, since its bits are
        // easier to state as symbols.
        const std::string prefix = Strip("00010 11 00" + c.header);
        ASSERT_EQ(coded.bits.substr(0, prefix.size()), prefix);
        std::vector<std::uint8_t> rest;
        for (std::size_t i = prefix.size(); i < coded.bits.size(); ++i) rest.push_back(coded.bits[i] == '1');
        const int models = c.field.category == 2 ? 2 : 1;
        // 32 symbols are the 5 bits that both headers announce. Component k uses model k when
        // there are two models; otherwise the first model takes all symbols.
        std::vector<TestModel> m(2, TestModel(32));
        TestArithDecoder word(rest, 0);
        for (std::size_t k = 0; k < c.symbols.size(); ++k)
            EXPECT_EQ(word.Decode(m[models > 1 ? k % 2 : 0]), c.symbols[k]) << k;
        // The word must end with the field, with no bits left over.
        EXPECT_EQ(word.End(), rest.size());
    }
}

TEST(PredictiveField, RawRotationsAndNormals) {
    // One value each: the first run's header (CompNbBits 1, minimum 0 in
    // nbBits + 1 bits), then the raw form.
    EXPECT_EQ(Code({kMFRotation, 10}, "0 0 1 0", kPolicy0).bits,
              Strip("00001 1 00 00001 100000000 00 10000000 10000000 10000000"));
    // Half a turn about z makes the fourth component largest, so the orientation is 11. The 24
    // bits compared end right behind it.
    EXPECT_EQ(Code({kMFRotation, 10}, "0 0 1 3.1415927", kPolicy0).bits.substr(0, 24),
              Strip("00001 1 00 00001 100000000 11"));
    // A normal is a direction bit, two bits for the largest component and two components relative
    // to it; here the largest is z, orientation 10.
    EXPECT_EQ(Code({kMFVec3f, 9}, "0 0 1", kPolicy0).bits, Strip("00001 1 00 00001 100000000 0 10 10000000 10000000"));
    // The sign of the largest component sets the direction bit, and the length 2 does not show in
    // the bits.
    EXPECT_EQ(Code({kMFVec3f, 9}, "0 0 -2", kPolicy0).bits, Strip("00001 1 00 00001 100000000 1 10 10000000 10000000"));
    // When x and y are equally large the first one is taken. y relative to it is 1, the top level
    // 255.
    EXPECT_EQ(Code({kMFVec3f, 9}, "1 1 0", kPolicy0).bits, Strip("00001 1 00 00001 100000000 0 00 11111111 10000000"));
}

// Writes 8-bit levels as key values that quantize back to the same levels. Nine digits are enough
// to restore a float exactly.
std::string Levels01(const std::vector<int>& levels) {
    std::ostringstream s;
    s.precision(9);
    for (int l : levels) s << static_cast<float>(l) / 255.0f << ' ';
    return s.str();
}

TEST(PredictiveField, LaterRunsSendAHeaderWithWhatChanged) {
    struct Case {
        const char* name;
        std::vector<int> levels;
        const char* sideFile;
        // Per run: hasQP, intervalWidth, interval, hasCompNbBits, compNbBits, hasCompMin, compMin.
        std::vector<std::vector<int>> runs;
    };
    // A run starts with a raw value, so differences are taken inside it: 10, 12, 14 gives 2 and 2,
    // hence minimum 2 and one-bit symbols. In the second run 20, 23, 26 changes the minimum to 3
    // alone, while 20, 21, 24 gives 1 and 3, so both the minimum 1 and a width of 2 bits are sent.
    // A flag of 0 means that the earlier value stays in force.
    const Case cases[] = {
        {"all equal", {10, 12, 14, 20, 22, 24}, "PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 3 [ ] }",
         {{1, 0, 0, 1, 1, 1, 2}, {1, 0, 0, 0, 1, 0, 2}}},
        {"same width, new minimum", {10, 12, 14, 20, 23, 26}, "PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 3 [ ] }",
         {{1, 0, 0, 1, 1, 1, 2}, {1, 0, 0, 0, 1, 1, 3}}},
        {"new width", {10, 12, 14, 20, 21, 24}, "PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 3 [ ] }",
         {{1, 0, 0, 1, 1, 1, 2}, {1, 0, 0, 1, 2, 1, 1}}},
        // Runs at 0, 2, 4 and then at the multiples of 4.
        {"interval change", {10, 11, 20, 21, 22, 23, 24, 25, 30, 31},
         "PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 2 } INTRA 4 [ ArrayQP { IntraInterval 4 } }",
         {{1, 2, 2, 1, 1, 1, 1}, {1, 2, 2, 0, 1, 0, 1}, {1, 3, 4, 0, 1, 0, 1}, {1, 3, 4, 0, 1, 0, 1}}},
        {"a lone intra value repeats the last header", {10, 12, 14, 50, 60, 62},
         "PredictiveParams { IPPolicy 2 ArrayQP { } INTRA 3 [ ] INTRA 4 [ ] }",
         {{1, 0, 0, 1, 1, 1, 2}, {1, 0, 0, 0, 1, 0, 2}, {1, 0, 0, 0, 1, 0, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Coded coded = Code(kKeys, Levels01(c.levels), c.sideFile);
        // The header fields come from reading the stream, so this also shows that the flags are
        // enough for a reader to follow the runs.
        const DecodedField d = PredictiveReader(coded.bits, {PredictiveFamily::Linear, 1, 1, 8}).Read();
        ASSERT_EQ(d.runs.size(), c.runs.size());
        for (std::size_t r = 0; r < c.runs.size(); ++r) {
            const RunHeader& h = d.runs[r];
            const std::vector<int> got = {h.hasQP, h.intervalWidth, h.interval, h.hasCompNbBits, h.compNbBits,
                                          h.hasCompMin, h.compMin[0]};
            EXPECT_EQ(got, c.runs[r]) << "run " << r;
        }
        // The levels are compared as well, since a header could be right while the values behind
        // it are wrong.
        std::vector<int> values;
        for (const Levels& l : d.values) values.push_back(l[0]);
        EXPECT_EQ(values, c.levels);
    }
}

TEST(PredictiveField, IntraIntervalHasItsWidth) {
    // The key example twice over an interval of 3: each run as the example
    // codes it (fresh models), the second after hasQP 1 with nothing changed.
    const std::string run = "10000000 0010111101";
    // Six values take 3 bits for the count, and the interval 3 is sent as its width 2 and then 11.
    // The first run sends symbol width and minimum without flags. The second sends the interval
    // again and a 0 for each of the two that did not change.
    EXPECT_EQ(Code(kKeys, "0.5 0.52 0.49 0.5 0.52 0.49", "PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 3 } }").bits,
              Strip("00011 110 01" "00010 11 00100 011111000" + run + "1 00010 11 0 0" + run));
    // An interval beyond the values: one run, the interval in its own 7 bits.
    EXPECT_EQ(Code(kKeys, "0.5 0.52 0.49", "PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 100 } }").bits,
              Strip("00010 11 01 00111 1100100 00100 011111000" + run));
}

TEST(PredictiveField, BitsTheStreamCannotTakeFailTheField) {
    RefPtr<ClosedWriter> closed = MakeRef<ClosedWriter>();
    // A lone value has just raw bits behind its headers, while three values also bring an
    // arithmetic word, so both ways of writing are tried.
    for (const char* values : {"0.5", "0.5 0.52 0.49"})
        EXPECT_THROW(Code(kKeys, values, kPolicy0, closed.get()), PredictiveEncoderError) << values;
}

TEST(PredictiveField, RefusesWhatItCannotCode) {
    struct Case {
        const char* name;
        Field field;
        std::string values;
        std::string sideFile;
    };
    // Each row must end in a PredictiveEncoderError. In the row with residuals beyond 13 bits the
    // values jump over the full range and back, so the differences spread over twice the range and
    // need one bit more than the levels do. An empty list is refused as well when its field has no
    // quantization.
    const Case cases[] = {
        {"MFString", {15, 0}, "0.5", kPolicy0},
        {"MFTime", {5, 0}, "0.5", kPolicy0},
        {"a value list that meets a string", kKeys, "0.5 \"x\" 0.4", kPolicy0},
        {"a rotation without an axis", {kMFRotation, 10}, "0 0 0 1", kPolicy0},
        {"a normal without a direction", {kMFVec3f, 9}, "0 0 0", kPolicy0},
        {"residuals beyond 13 bits", {kMFVec2f, 5}, "0 0, 1 1, 0 0", kPolicy0},
        {"a field without quantization", {kMFVec3f, 0}, "1 2 3", kPolicy0},
        {"an empty list of a field without quantization", {kMFVec3f, 0}, "", kPolicy0},
        {"3D positions switched off", {kMFVec3f, 1}, "1 2 3", kPolicy0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(Code(c.field, c.values, c.sideFile), PredictiveEncoderError);
    }
    // A bad side file keeps the parser's own exception type, so a caller can tell it from a field
    // that cannot be coded.
    EXPECT_THROW(Code(kKeys, "0.5", "PredictiveParams { IPPolicy 5"), PredictiveParserError);
}

TEST(PredictiveField, RefusesValuesOutsideTheQuantizersRange) {
    // Three bits hold the levels 0 to 4, which stand for the indices -1 to 3.
    const Field indices{kMFInt32, 14, 3, [](const NodePtr&) {}, 4};  // four points: -1 to 3
    const Field keys15{kMFFloat, 8, 0, [](const NodePtr& n) { FieldOf<SFFloat>(n, 31).Set(1.5f); }};
    const char* const interval3 = "PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 3 } }";
    struct Case {
        Field field;
        const char* values;
        const char* message;
    } const cases[] = {
        {indices, "0 20 0", "Coordinate index out of range"},
        {indices, "0 1 2 -1 2 3 0 4", "Coordinate index out of range"},
        {indices, "-2", "Coordinate index out of range"},
        {keys15, "0.5 7", "Value outside the field's bounds"},
        {keys15, "-0.25", "Value outside the field's bounds"},
        {{kMFColor, 4}, "0 0 0, 1 1.5 1", "Value outside the field's bounds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        try {
            Code(c.field, c.values, interval3);
            // Reached when the coding did not throw.
            ADD_FAILURE() << "coded";
        } catch (const PredictiveEncoderError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The face separator is the index minimum: level 0.
    const Coded coded = Code(indices, "0 1 2 -1 2 3 0 -1", interval3);
    const DecodedField d = PredictiveReader(coded.bits, {PredictiveFamily::Linear, 1, 1, 3}).Read();
    std::vector<int> values;
    // Level less one is the index.
    for (const Levels& l : d.values) values.push_back(l[0] - 1);
    EXPECT_EQ(values, (std::vector<int>{0, 1, 2, -1, 2, 3, 0, -1}));
    EXPECT_EQ(d.runs.size(), 3u);
    // The upper bound itself is accepted: two values in 2 bits under policy 1.
    EXPECT_EQ(Code(keys15, "0 1.5", interval3).bits.substr(0, 9), Strip("00010 10 01"));
}

// ---- Round trips ---------------------------------------------------------------------

struct Trip {
    const char* name;
    Field field;
    PredictiveFamily family;
    double rangeMin[3], rangeMax[3];
};

// Makes a side file of random runs for the given policy, within what the parser accepts: positions
// rise, stay below count and, under policy 1, are multiples of the interval in force.
std::string SideFile(int policy, int count, std::mt19937& random) {
    std::ostringstream s;
    s << "PredictiveParams { IPPolicy " << policy << " ArrayQP { ";
    std::uniform_int_distribution<int> interval(1, 20);
    int current = interval(random);
    if (policy == 1) s << "IntraInterval " << current << " ";
    s << "} ";
    // Now and then a new interval from a multiple of the one in force.
    if (policy == 1)
        for (int p = current; p < count; p += current)
            if (random() % 5 == 0) {
                current = interval(random);
                s << "INTRA " << p << " [ ArrayQP { IntraInterval " << current << " } ";
                // Steps back to a multiple of the new interval, so that the loop's increment lands
                // on the next one above p. A change from 10 to 15 at 20 gives 15 here and then 30.
                p = (p / current) * current;
            }
    if (policy == 2)
        for (int p = 1; p < count; ++p)
            if (random() % 7 == 0) s << "INTRA " << p << " [ ] ";
    s << "}";
    return s.str();
}

// A random walk of levels in 0 .. 2^n - 1 with steps up to step.
std::vector<int> Walk(int count, int n, int step, std::mt19937& random) {
    std::vector<int> levels;
    int v = static_cast<int>(random() % (1u << n));
    for (int i = 0; i < count; ++i) {
        // The clamp keeps the walk inside the levels that n bits hold, whatever the step.
        v = std::clamp(v + std::uniform_int_distribution<int>(-step, step)(random), 0, (1 << n) - 1);
        levels.push_back(v);
    }
    return levels;
}

// Values exactly on the quantizer's grid, so the reader's levels must come
// back equal.
TEST(PredictiveField, LinearFamiliesRoundTrip) {
    // Vectors come with a model for each component (positions) and with one shared model (texture
    // coordinates, scales, colours), since the reader has to split the symbols differently.
    const Trip trips[] = {
        {"MFFloat keys", kKeys, {PredictiveFamily::Linear, 1, 1, 8}, {0}, {1}},
        {"MFInt32 indices", {kMFInt32, 14, 7, [](const NodePtr&) {}, 127}, {PredictiveFamily::Linear, 1, 1, 7}, {-1},
         {126}},
        {"MFVec2f 2D positions", {kMFVec2f, 2, 0, Position2D}, {PredictiveFamily::Linear, 2, 2, 8}, {0, 0}, {1, 1}},
        {"MFVec2f texture coordinates", {kMFVec2f, 5, 0, TextureCoordinates8}, {PredictiveFamily::Linear, 2, 1, 8},
         {0, 0}, {1, 1}},
        {"MFVec3f 3D positions", {kMFVec3f, 1, 0, Position3D}, {PredictiveFamily::Linear, 3, 3, 8}, {0, -1, 10},
         {1, 1, 20}},
        {"MFVec3f scales", {kMFVec3f, 7, 0, Scale01}, {PredictiveFamily::Linear, 3, 1, 8}, {0, 0, 0}, {1, 1, 1}},
        {"MFColor", {kMFColor, 4}, {PredictiveFamily::Linear, 3, 1, 8}, {0, 0, 0}, {1, 1, 1}},
    };
    std::mt19937 random(19);
    for (const Trip& t : trips) {
        for (int policy = 0; policy < 3; ++policy) {
            for (int round = 0; round < 4; ++round) {
                // The first round has a single value, which is coded without any difference.
                const int count = round == 0 ? 1 : std::uniform_int_distribution<int>(2, 500)(random);
                SCOPED_TRACE(std::string(t.name) + " policy " + std::to_string(policy) + " count " +
                             std::to_string(count));
                const int n = t.family.nbBits;
                std::vector<std::vector<int>> levels;
                // In the last round a step may cross the full 8-bit range, which gives the widest
                // differences these fields can have.
                for (int k = 0; k < t.family.components; ++k) levels.push_back(Walk(count, n, round == 3 ? 255 : 20, random));
                std::ostringstream values;
                values.precision(9);
                for (int i = 0; i < count; ++i) {
                    for (int k = 0; k < t.family.components; ++k) {
                        // 2^n levels span the range in 2^n - 1 steps, so the top level falls
                        // exactly on the upper bound; for a range of 2 and 8 bits the step is
                        // 2/255.
                        const double step = (t.rangeMax[k] - t.rangeMin[k]) / ((1 << n) - 1);
                        const int level = levels[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)];
                        if (t.field.type == kMFInt32) {
                            // Indices are written as whole numbers: level 0 is -1 and level 127 is
                            // 126.
                            values << static_cast<int>(t.rangeMin[k]) + level << ' ';
                        } else {
                            values << static_cast<float>(t.rangeMin[k] + level * step) << ' ';
                        }
                    }
                    // A comma after every other value mixes both ways of separating them.
                    if (i % 2) values << ", ";
                }
                const std::string sideFile = SideFile(policy, count, random);
                const Coded coded = Code(t.field, values.str(), sideFile);
                const DecodedField d = PredictiveReader(coded.bits, t.family).Read();
                ASSERT_EQ(d.count, count);
                ASSERT_EQ(d.policy, policy);
                for (int i = 0; i < count; ++i)
                    for (int k = 0; k < t.family.components; ++k)
                        ASSERT_EQ(d.values[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)],
                                  levels[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)])
                            << "value " << i << " component " << k << "\n" << sideFile;
            }
        }
    }
}

// Unit vectors built from a quantized state (orientation, components within
// the range), so that quantizing them gives that state back.
constexpr double kFactor = 1.2732395447715545;

// A unit vector in both forms: what goes into the scene and what must come out of the stream.
struct UnitState {
    Levels levels;       // as the reader gives them
    std::string text;    // the scene text of the value
};

// Builds a quaternion backwards from its quantized form. Component o is set to 1 and the other
// three to smaller values, so o is the one the encoder must choose.
UnitState RandomRotation(int n, std::mt19937& random) {
    const int M = (1 << (n - 1)) - 1;
    const int o = static_cast<int>(random() % 4);
    double q[4];
    q[o] = 1;
    Levels levels{o};
    for (int k = 0; k < 3; ++k) {
        // Staying two steps inside M keeps the angle below about pi/4 and so the tangent below 1.
        // No other component can then match component o, and rounding in the text cannot change
        // the choice.
        const int c = std::uniform_int_distribution<int>(-(M - 2), M - 2)(random);
        // The components are stored in cyclic order from the one after o, and the levels must be
        // listed in that same order.
        q[(o + 1 + k) % 4] = std::tan(c / (M * kFactor));
        // The offset M + 1 makes zero the middle level: with 8 bits M is 127 and c = 0 becomes
        // 128.
        levels.push_back(c + M + 1);
    }
    double norm = 0;
    for (double v : q) norm += v * v;
    norm = std::sqrt(norm);
    // A quaternion and its negative are the same rotation, and the ratios to component o do not
    // change with the sign. A first component that is not negative keeps the half angle h within 0
    // to pi/2.
    const double sign = q[0] < 0 ? -1 : 1;
    for (double& v : q) v = v * sign / norm;
    // Rounding may leave the first component a little above 1, where acos has no value.
    const double h = std::acos(std::min(1.0, q[0]));
    const double s = std::sin(h);
    std::ostringstream t;
    t.precision(17);
    // Scene text gives the axis and then the full angle, twice the half angle in the quaternion.
    t << q[1] / s << ' ' << q[2] / s << ' ' << q[3] / s << ' ' << 2 * h;
    return {levels, t.str()};
}

// Does the same for a normal, which has three components and also a direction: 1 when the largest
// component is negative.
UnitState RandomNormal(int n, std::mt19937& random) {
    const int M = (1 << (n - 1)) - 1;
    const int o = static_cast<int>(random() % 3);
    const int direction = static_cast<int>(random() % 2);
    double u[3];
    u[o] = direction ? -1 : 1;
    Levels levels{direction, o};
    for (int k = 0; k < 2; ++k) {
        const int c = std::uniform_int_distribution<int>(-(M - 2), M - 2)(random);
        // The ratio to the largest component carries the level, so the value takes the sign of
        // u[o] with it.
        u[(o + 1 + k) % 3] = u[o] * std::tan(c / (M * kFactor));
        levels.push_back(c + M + 1);
    }
    std::ostringstream t;
    t.precision(17);
    // A length between 0.5 and 3.5 checks that normals need not be unit vectors in the scene.
    const double scale = 0.5 + (random() % 4);
    t << u[0] * scale << ' ' << u[1] * scale << ' ' << u[2] * scale;
    return {levels, t.str()};
}

TEST(PredictiveField, RotationsAndNormalsRoundTrip) {
    struct UnitTrip {
        const char* name;
        Field field;
        PredictiveFamily family;
        std::function<UnitState(int, std::mt19937&)> make;
    };
    // Makes a tweak that sets the number of bits, so that the same generators also run with
    // coarser levels.
    const auto bits = [](int n) { return [n](const NodePtr& node) { FieldOf<SFInt32>(node, 34).Set(n); }; };
    const UnitTrip trips[] = {
        {"MFRotation", {kMFRotation, 10}, {PredictiveFamily::Rotation, 3, 1, 8}, RandomRotation},
        {"MFRotation 5 bits", {kMFRotation, 10, 0, bits(5)}, {PredictiveFamily::Rotation, 3, 1, 5}, RandomRotation},
        {"MFVec3f normals", {kMFVec3f, 9}, {PredictiveFamily::Normal, 2, 1, 8}, RandomNormal},
        {"MFVec3f normals 6 bits", {kMFVec3f, 9, 0, bits(6)}, {PredictiveFamily::Normal, 2, 1, 6}, RandomNormal},
    };
    std::mt19937 random(1908);
    int refused = 0;
    for (const UnitTrip& t : trips) {
        for (int policy = 0; policy < 3; ++policy) {
            for (int round = 0; round < 4; ++round) {
                const int count = round == 0 ? 1 : std::uniform_int_distribution<int>(2, 500)(random);
                SCOPED_TRACE(std::string(t.name) + " policy " + std::to_string(policy) + " count " +
                             std::to_string(count));
                std::vector<UnitState> states;
                std::string values;
                for (int i = 0; i < count; ++i) {
                    // The generator gets the bits of the family, which must agree with the number
                    // set in the node; the 8-bit rows rely on the node's default.
                    states.push_back(t.make(t.family.nbBits, random));
                    values += states.back().text + (i % 3 ? " " : ", ");
                }
                const std::string sideFile = SideFile(policy, count, random);
                Coded coded;
                try {
                    coded = Code(t.field, values, sideFile);
                } catch (const PredictiveEncoderError& e) {
                    // Differences of random unit vectors may spread beyond
                    // what the models or the minimum's bits hold.
                    EXPECT_TRUE(std::string(e.what()).find("bits") != std::string::npos ||
                                std::string(e.what()).find("model") != std::string::npos)
                        << e.what();
                    ++refused;
                    continue;
                }
                const DecodedField d = PredictiveReader(coded.bits, t.family).Read();
                ASSERT_EQ(d.count, count);
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(d.values[static_cast<std::size_t>(i)], states[static_cast<std::size_t>(i)].levels)
                        << "value " << i << ": " << states[static_cast<std::size_t>(i)].text << "\n" << sideFile;
            }
        }
    }
    // Refused trips compare nothing, so their number is kept small against the 4 x 3 x 4 = 48
    // trips made.
    EXPECT_LE(refused, 4);  // one with these seeds
}

}  // namespace
