// Predictive fields compiled from scene text through the stream encoder.
#include <gtest/gtest.h>

#include <string>

#include "bifs/BifsStreamEncoder.h"
#include "bifs/predictive/PredictiveEncoder.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

// Writes each byte's highest bit first, so the text follows stream order and a code that crosses a
// byte edge can still be found as one substring.
std::string BitText(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    for (std::uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) s += ((b >> i) & 1) ? '1' : '0';
    return s;
}

// The name after PREDICTIVE picks the side file: keys leads to keys.prd, so a test using this
// scene has to hand over a file of that name.
const char* const kScene = "Group { children [ ScalarInterpolator { key PREDICTIVE keys [0.5 0.52 0.49] } ] }";
const std::pair<std::string, std::string> kSideFile{"keys.prd", "PredictiveParams { IPPolicy 0 ArrayQP { } }\n"};

TEST(PredictiveScene, AFieldMarkedPredictiveCompiles) {
    RegisterPredictiveCoder();
    // The second call checks that registering again leaves the compilation below working.
    RegisterPredictiveCoder();
    // The encoder's progress lines go to standard output, and the last two expectations look for
    // them there.
    testing::internal::CaptureStdout();
    const CompiledScene compiled = CompileScene(kScene, BifsStreamEncoder::kPredictive, {kSideFile});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(compiled.errors, "");
    ASSERT_EQ(compiled.bifs.size(), 1u);
    // The flag bit 1, then the field as the key example codes it.
    const std::string field = "1" "00010" "11" "00" "00100" "011111000" "10000000" "0010111101";
    // A search, not a comparison, because the field starts at an arbitrary bit inside the scene.
    // In the expected text 00010 is NbBits 2, 11 is three values, 00 is policy 0 and 00100 is
    // CompNbBits 4. The nine bits 011111000 give CompMin 248 - 256 = -8, and 10000000 is level 128
    // for key 0.5. The last ten bits hold the residuals of the other two keys.
    EXPECT_NE(BitText(compiled.bifs[0].bytes).find(field), std::string::npos) << BitText(compiled.bifs[0].bytes);
    EXPECT_NE(out.find("[PredictiveEncoder::Encode] basename = keys\n"), std::string::npos);
    EXPECT_NE(out.find("[PredictiveEncoder::Encode] end\n"), std::string::npos);
}

TEST(PredictiveScene, TheDefaultNodeServesOneFieldOnly) {
    RegisterPredictiveCoder();
    // Had the field's default QuantizationParameter become the stream's, the
    // colour after it would be quantized (colorQuant is on by default)
    // instead of sent as three floats.
    const std::string scene =
        "Group { children [ ScalarInterpolator { key PREDICTIVE keys [0.5 0.52 0.49] } "
        "Shape { appearance Appearance { material Material { diffuseColor 0.75 0.75 0.75 } } } ] }";
    // The captured text is dropped; this test looks only at the bits.
    testing::internal::CaptureStdout();
    const CompiledScene compiled = CompileScene(scene, BifsStreamEncoder::kPredictive, {kSideFile});
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(compiled.errors, "");
    ASSERT_EQ(compiled.bifs.size(), 1u);
    // Sign 0, exponent field 126 and the top mantissa bit set: 1.5 * 2^-1.
    const std::string threeQuarters = "00111111010000000000000000000000";  // 0.75f
    const std::string bits = BitText(compiled.bifs[0].bytes);
    EXPECT_NE(bits.find(threeQuarters + threeQuarters + threeQuarters), std::string::npos) << bits;
}

// Four points make 0 to 3 the valid indices, with -1 as the face separator. The field is named
// idx, so callers must supply idx.prd.
std::string IndexedFaces(const std::string& indices) {
    return "Group { children [ Shape { geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 0 1 0, 1 1 0] } "
           "coordIndex PREDICTIVE idx [" + indices + "] } } ] }";
}

TEST(PredictiveScene, FailuresEndTheCompilationWithOneMessage) {
    RegisterPredictiveCoder();
    // The out-of-range index case needs a side file that parses, or compilation would stop there
    // and never reach the index 20.
    const std::pair<std::string, std::string> interval3{"idx.prd", "PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 3 } }"};
    struct Case {
        const char* name;
        std::string scene;
        std::vector<std::pair<std::string, std::string>> files;
        const char* message;  // the whole error text after "scene.txt:"
    };
    // Two line numbers can appear in a message: the scene's, then the side file's. With IPPolicy 4
    // on the second line of keys.prd the text is "1: keys.prd:2: ...", as the scene itself has one
    // line.
    const Case cases[] = {
        {"no side file", kScene, {}, "1: cannot open the side file keys.prd"},
        {"an empty side file", kScene, {{"keys.prd", ""}}, "1: keys.prd: empty file, looking for PredictiveParams {"},
        {"a bad side file", kScene, {{"keys.prd", "PredictiveParams {\n IPPolicy 4 }"}},
         "1: keys.prd:2: IPPolicy <value> is 0 1 2"},
        {"intra positions out of order", kScene,
         {{"keys.prd", "PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 1 } INTRA 2 [ ] INTRA 1 [ ] }"}},
         "1: keys.prd:1: INTRA <value> does not follow the previous position"},
        {"a field type without a predictive form",
         "Group { children [ Shape { geometry Text { string PREDICTIVE keys [\"a\"] } } ] }", {kSideFile},
         "1: a field of type MFString cannot be coded predictively"},
        {"values without a list", "Group { children [ ScalarInterpolator { key PREDICTIVE keys 0.5 } ] }", {kSideFile},
         "1: predictive field: \"[\" expected"},
        {"a list without its end", "Group { children [ ScalarInterpolator { key PREDICTIVE keys [0.5 0.52", {kSideFile},
         "1: predictive field: value expected"},
        {"an index past the points", IndexedFaces("0 20 0"), {interval3}, "1: Coordinate index out of range"},
        {"a key beyond its range",
         "Group { children [ QuantizationParameter { keyMax 1.5 } ScalarInterpolator { key PREDICTIVE keys [0 7] } ] }",
         {kSideFile}, "1: Value outside the field's bounds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        // Standard error has to stay empty: a failure is reported through the returned error text
        // alone.
        testing::internal::CaptureStderr();
        const CompiledScene compiled = CompileScene(c.scene, BifsStreamEncoder::kPredictive, c.files);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(Failed(compiled.status));
        // A failed compilation must not hand back partly written output.
        EXPECT_TRUE(compiled.bifs.empty());
        const std::size_t at = compiled.errors.find("scene.txt:");
        // This has to stop the test, since npos + 10 would wrap round to 9 and the next line would
        // compare unrelated text.
        ASSERT_NE(at, std::string::npos) << compiled.errors;
        // "scene.txt:" is 10 characters long. The comparison runs to the end of the text, so a
        // second message would fail it too.
        EXPECT_EQ(compiled.errors.substr(at + 10), std::string(c.message) + "\n");
    }
}

TEST(PredictiveScene, IndicesWithFaceSeparatorsCompile) {
    RegisterPredictiveCoder();
    testing::internal::CaptureStdout();
    const CompiledScene compiled =
        CompileScene(IndexedFaces("0 1 2 -1 2 3 0 -1"), BifsStreamEncoder::kPredictive,
                     {{"idx.prd", "PredictiveParams { IPPolicy 1 ArrayQP { IntraInterval 3 } }"}});
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(compiled.errors, "");
    // The field: 8 values in 4 bits, policy 1, interval 3 in 2 bits; the
    // first run's intra value 0 + 1 in ceil(log2 5) bits.
    const std::string bits = BitText(compiled.bifs[0].bytes);
    // Continuing through the header: 00001 is CompNbBits 1 and 1001 is CompMin 9 - 8 = 1, which
    // fits the first run, whose levels 1, 2, 3 rise by 1 each time. The closing 001 is the intra
    // level, index 0 less the minimum -1.
    EXPECT_NE(bits.find("1" "00100" "1000" "01" "00010" "11" "00001" "1001" "001"), std::string::npos) << bits;
}

}  // namespace
