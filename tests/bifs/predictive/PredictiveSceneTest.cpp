// Predictive fields compiled from scene text through the stream encoder.
#include <gtest/gtest.h>

#include <string>

#include "bifs/BifsStreamEncoder.h"
#include "bifs/predictive/PredictiveEncoder.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

std::string BitText(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    for (std::uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) s += ((b >> i) & 1) ? '1' : '0';
    return s;
}

const char* const kScene = "Group { children [ ScalarInterpolator { key PREDICTIVE keys [0.5 0.52 0.49] } ] }";
const std::pair<std::string, std::string> kSideFile{"keys.prd", "PredictiveParams { IPPolicy 0 ArrayQP { } }\n"};

TEST(PredictiveScene, AFieldMarkedPredictiveCompiles) {
    RegisterPredictiveCoder();
    RegisterPredictiveCoder();
    testing::internal::CaptureStdout();
    const CompiledScene compiled = CompileScene(kScene, BifsStreamEncoder::kPredictive, {kSideFile});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(compiled.errors, "");
    ASSERT_EQ(compiled.bifs.size(), 1u);
    // The flag bit 1, then the field as the key example codes it.
    const std::string field = "1" "00010" "11" "00" "00100" "011111000" "10000000" "0010111101";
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
    testing::internal::CaptureStdout();
    const CompiledScene compiled = CompileScene(scene, BifsStreamEncoder::kPredictive, {kSideFile});
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(compiled.errors, "");
    ASSERT_EQ(compiled.bifs.size(), 1u);
    const std::string threeQuarters = "00111111010000000000000000000000";  // 0.75f
    const std::string bits = BitText(compiled.bifs[0].bytes);
    EXPECT_NE(bits.find(threeQuarters + threeQuarters + threeQuarters), std::string::npos) << bits;
}

TEST(PredictiveScene, FailuresEndTheCompilation) {
    RegisterPredictiveCoder();
    struct Case {
        const char* name;
        std::string scene;
        std::vector<std::pair<std::string, std::string>> files;
    };
    const Case cases[] = {
        {"no side file", kScene, {}},
        {"a bad side file", kScene, {{"keys.prd", "PredictiveParams { IPPolicy 4 }"}}},
        {"a field type without a predictive form",
         "Group { children [ Shape { geometry Text { string PREDICTIVE keys [\"a\"] } } ] }", {kSideFile}},
        {"values without a list", "Group { children [ ScalarInterpolator { key PREDICTIVE keys 0.5 } ] }", {kSideFile}},
        {"a list without its end", "Group { children [ ScalarInterpolator { key PREDICTIVE keys [0.5 0.52", {kSideFile}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const CompiledScene compiled = CompileScene(c.scene, BifsStreamEncoder::kPredictive, c.files);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Failed(compiled.status));
        EXPECT_TRUE(compiled.bifs.empty());
    }
}

}  // namespace
