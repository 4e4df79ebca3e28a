/*
 * Checks how PredictiveQuantizer combines a field's category, bit count and bounds with a
 * QuantizationParameter node to get the bit count and value range for predictive coding. The main
 * test is a table: each row gets a new quantizer and node, a tweak edits the node's fields by
 * index, and the getter for the row's source then either fills the outputs or throws
 * PredictiveEncoderError. A second test looks up bit counts by category alone. The last one covers
 * the free helpers that size ranges, quantize and dequantize values and append bits.
 */
#include "bifs/predictive/QuantizationSources.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <string>
#include <vector>

#include "bifs/BifsNode.h"
#include "bifs/FieldValue.h"
#include "bifs/predictive/PredictiveErrors.h"

namespace {

// Picks the getter a row calls. Normal differs from the rest in that its getter returns a bit
// count and no range.
enum class Source { Float, Int32, Vec2f, Vec3f, Color, Normal };

// T must be the field's stored type, since the cast gives null for any other; the index in the
// failure message tells which access was wrong.
template <class T>
T& FieldOf(const NodePtr& node, int index) {
    auto* value = dynamic_cast<T*>(node->GetFieldStorageByIndex(index));
    EXPECT_NE(value, nullptr) << index;
    return *value;
}

using Tweak = std::function<void(const NodePtr&)>;
// Several groups are off in the default node, so a row that needs one switches it on before
// setting its range.
void On(const NodePtr& node, int flag) { FieldOf<SFBool>(node, flag).Set(true); }

// One row: the quantizer's inputs, the edit to the node and the expected outcome. When throws is
// set, bits, min and max are not looked at.
struct SourceCase {
    const char* name;
    Source source;
    int category;
    int nbBits;           // the field's own (categories 13, 14)
    bool hasBounds;
    float fieldMin, fieldMax;
    Tweak tweak;          // changes to the default QuantizationParameter node
    bool throws;
    int bits;
    // Their length is the number of components compared, and both must have the same length.
    // Normal rows leave them empty.
    std::vector<float> min, max;
};

// As a field bound this means unbounded, so the node's range alone decides.
const float kMax = FLT_MAX;

TEST(QuantizationSources, FillEachFamilyFromTheNodeInForce) {
    const Tweak none = [](const NodePtr&) {};
    // A range is the overlap of the field's and the node's: 0.25..0.75 inside 0..1 stays as it is,
    // while -5..5 is cut to 0..1. Category 13 with 5 bits spans 0..2^5 = 32; category 14 starts at
    // -1 and ends at -1 + 31 = 30. Integer bounds 0..100 need 7 bits, as 100 lies between 64 and
    // 127.
    const SourceCase cases[] = {
        {"float, category 13 with 5 bits", Source::Float, 13, 5, true, -kMax, kMax, none, false, 5, {0}, {32}},
        {"float, colour group by default", Source::Float, 4, 0, true, -kMax, kMax, none, false, 8, {0}, {1}},
        {"float, key range narrowed by the field", Source::Float, 8, 0, true, 0.25f, 0.75f, none, false, 8,
         {0.25f}, {0.75f}},
        {"float, field wider than the node", Source::Float, 8, 0, true, -5.0f, 5.0f, none, false, 8, {0}, {1}},
        {"float, a category it does not serve", Source::Float, 9, 0, true, -kMax, kMax, none, true, 0, {}, {}},
        {"float, 3D positions: the first component", Source::Float, 1, 0, true, 0, kMax,
         [](const NodePtr& n) {
             // The 5s and 6s would show up in the result if a component other than the first were
             // read. The node's -100 is raised to the field's minimum 0.
             On(n, 1);
             FieldOf<SFVec3f>(n, 2).Set(-100, 5, 5);
             FieldOf<SFVec3f>(n, 3).Set(1000, 6, 6);
             FieldOf<SFInt32>(n, 4).Set(10);
         },
         false, 10, {0}, {1000}},
        {"float, scale switched off", Source::Float, 7, 0, true, 0, kMax, none, true, 0, {}, {}},
        {"float, angle group", Source::Float, 6, 0, true, -kMax, kMax, none, false, 16, {0}, {6.2831855f}},
        {"int, draw order from 0", Source::Int32, 3, 0, true, 0, kMax,
         [](const NodePtr& n) { On(n, 9); }, false, 8, {0}, {255}},
        {"int, draw order switched off", Source::Int32, 3, 0, true, 0, kMax, none, true, 0, {}, {}},
        {"int, category 14 with 5 bits: levels from -1", Source::Int32, 14, 5, false, 0, 0, none, false, 5, {-1}, {30}},
        {"int, own bounds 0..100", Source::Int32, 0, 0, true, 0, 100, none, false, 7, {0}, {100}},
        {"int, category 14 without a count uses the bounds", Source::Int32, 14, 0, true, -1, 1, none, false, 2,
         {-1}, {1}},
        {"int, no bounds", Source::Int32, 0, 0, false, 0, 100, none, true, 0, {}, {}},
        {"int, unbounded maximum", Source::Int32, 0, 0, true, 0, kMax, none, true, 0, {}, {}},
        {"int, bounds wider than 31 bits", Source::Int32, 0, 0, true, -4294967296.0f, 4294967296.0f, none, true, 0,
         {}, {}},
        {"vec2, texture coordinates", Source::Vec2f, 5, 0, true, -kMax, kMax, none, false, 16, {0, 0}, {1, 1}},
        {"vec2, 2D positions per component", Source::Vec2f, 2, 0, true, -kMax, kMax,
         [](const NodePtr& n) {
             // Each component has its own limits, so a mix-up between them would show.
             On(n, 5);
             FieldOf<SFVec2f>(n, 6).Set(-1, -2);
             FieldOf<SFVec2f>(n, 7).Set(1, 2);
             FieldOf<SFInt32>(n, 8).Set(10);
         },
         false, 10, {-1, -2}, {1, 2}},
        {"vec2, efficient coding", Source::Vec2f, 5, 0, true, -kMax, kMax,
         [](const NodePtr& n) { On(n, 39); }, true, 0, {}, {}},
        {"vec2, not quantized", Source::Vec2f, 0, 0, true, -kMax, kMax, none, true, 0, {}, {}},
        {"vec3, 3D positions per component", Source::Vec3f, 1, 0, true, -kMax, kMax,
         [](const NodePtr& n) {
             On(n, 1);
             FieldOf<SFVec3f>(n, 2).Set(-1, -2, -3);
             FieldOf<SFVec3f>(n, 3).Set(1, 2, 3);
             FieldOf<SFInt32>(n, 4).Set(12);
         },
         false, 12, {-1, -2, -3}, {1, 2, 3}},
        {"vec3, unbounded 3D positions", Source::Vec3f, 1, 0, true, -kMax, kMax,
         [](const NodePtr& n) { On(n, 1); }, true, 0, {}, {}},
        {"vec3, size group", Source::Vec3f, 11, 0, true, -kMax, kMax,
         [](const NodePtr& n) {
             // One scalar maximum, 4, is expected to serve all three components.
             On(n, 35);
             FieldOf<SFFloat>(n, 37).Set(4.0f);
         },
         false, 8, {0, 0, 0}, {4, 4, 4}},
        {"vec3, normals category", Source::Vec3f, 9, 0, true, -kMax, kMax, none, true, 0, {}, {}},
        {"color, colour group", Source::Color, 4, 0, true, 0, 1, none, false, 8, {0, 0, 0}, {1, 1, 1}},
        {"color, colour switched off", Source::Color, 4, 0, true, 0, 1,
         [](const NodePtr& n) { FieldOf<SFBool>(n, 13).Set(false); }, true, 0, {}, {}},
        {"normal, normalNbBits", Source::Normal, 9, 0, false, 0, 0, none, false, 8, {}, {}},
        {"normal, rotations", Source::Normal, 10, 0, false, 0, 0,
         [](const NodePtr& n) { FieldOf<SFInt32>(n, 34).Set(5); }, false, 5, {}, {}},
        {"normal, a bit count below 2", Source::Normal, 10, 0, false, 0, 0,
         [](const NodePtr& n) { FieldOf<SFInt32>(n, 34).Set(1); }, true, 0, {}, {}},
        {"normal, switched off", Source::Normal, 9, 0, false, 0, 0,
         [](const NodePtr& n) { FieldOf<SFBool>(n, 33).Set(false); }, true, 0, {}, {}},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        PredictiveQuantizer q;
        q.category = c.category;
        q.nbBits = c.nbBits;
        q.hasBounds = c.hasBounds;
        q.fieldMin = c.fieldMin;
        q.fieldMax = c.fieldMax;
        // Code 76 creates the QuantizationParameter node. A new one per row keeps one row's tweak
        // from reaching the next.
        q.qpNode = CreateNodeByCode(76);
        ASSERT_NE(q.qpNode, nullptr);
        c.tweak(q.qpNode);
        // The -1 start values reveal an output the getter left unset, in rows that expect
        // something else.
        int bits = -1;
        float min[3] = {-1, -1, -1}, max[3] = {-1, -1, -1};
        auto run = [&] {
            switch (c.source) {
                case Source::Float: q.GetFloatData(&bits, min, max); break;
                case Source::Int32: q.GetInt32Data(&bits, min, max); break;
                case Source::Vec2f: q.GetVec2fData(&bits, min, max); break;
                case Source::Vec3f: q.GetVec3fData(&bits, min, max); break;
                case Source::Color: q.GetColorData(&bits, min, max); break;
                case Source::Normal: q.GetNormalNbBits(&bits); break;
            }
        };
        // Handled first, because the outputs mean nothing after a throw.
        if (c.throws) {
            EXPECT_THROW(run(), PredictiveEncoderError);
            continue;
        }
        ASSERT_NO_THROW(run());
        EXPECT_EQ(bits, c.bits);
        // Exact comparison: bounds must come through without rounding. Rows without a range skip
        // the loop.
        for (std::size_t k = 0; k < c.min.size(); ++k) {
            EXPECT_EQ(min[k], c.min[k]) << k;
            EXPECT_EQ(max[k], c.max[k]) << k;
        }
    }
}

TEST(QuantizationSources, CategoryBitCounts) {
    PredictiveQuantizer q;
    q.qpNode = CreateNodeByCode(76);
    q.nbBits = 5;
    FieldOf<SFInt32>(q.qpNode, 34).Set(7);
    // The 7 set in field 34 serves both 9 and 10, and the quantizer's own 5 serves 13 and 14; 0
    // and 15 have no count and give -1. Switches play no part here: category 7 answers 8, though
    // GetFloatData throws for it on the same default node.
    const std::pair<int, int> cases[] = {{1, 16}, {2, 16}, {3, 8}, {4, 8}, {5, 16}, {6, 16}, {7, 8}, {8, 8},
                                         {9, 7}, {10, 7}, {11, 8}, {12, 8}, {13, 5}, {14, 5}, {0, -1}, {15, -1}};
    for (auto [category, bits] : cases) EXPECT_EQ(q.GetCategoryNbBits(category), bits) << category;
}

TEST(QuantizationHelpers, LevelsBitCountsAndRawBits) {
    // The argument is the largest level to be stored, not the number of levels: 3 fits in 2 bits,
    // 4 needs 3. Zero and negative ranges still take one bit.
    const std::pair<long long, int> ranges[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {7, 3}, {8, 4},
                                                {1LL << 30, 31}, {(1LL << 31) - 1, 31}};
    for (auto [n, bits] : ranges) EXPECT_EQ(BitsForRange(n), bits) << n;

    struct Level { float min, max; int n; float value; int level; };
    // A value scales to 2^n - 1 steps and rounds to the nearest, halves upwards: 0.5 * 255 = 127.5
    // gives 128, and 16 / 32 * 31 = 15.5 gives 16. Values outside the range are clamped to its end
    // levels, and NaN gives the top one.
    const Level levels[] = {
        {0, 1, 8, 0.5f, 128}, {0, 1, 8, 0.0f, 0}, {0, 1, 8, -3.0f, 0}, {0, 1, 8, 1.0f, 255},
        {0, 1, 8, 7.0f, 255}, {0, 1, 8, 0.52f - 128.0f / 255.0f, 5}, {0, 32, 5, 16.0f, 16},
        {0, 1, 31, 0.5f, 1073741824}, {0, 1, 8, __builtin_nanf(""), 255},
    };
    for (const Level& l : levels) EXPECT_EQ(QuantizeLevel(l.min, l.max, l.n, l.value), l.level) << l.value;

    EXPECT_FLOAT_EQ(DequantizeValue(128, 0, 1, 8, false), 128.0f / 255.0f);
    // Of the 2 bits one goes to the half range, leaving 2^1 - 1 = 1 step of width 1, so level 3
    // gives 3.
    EXPECT_FLOAT_EQ(DequantizeValue(3, 0, 1, 2, true), 3.0f);      // half range: one bit, one step
    // With the single bit used up, the step is half the range, 4 / 2 = 2, and 3 * 2 = 6.
    EXPECT_FLOAT_EQ(DequantizeValue(3, 0, 4, 1, true), 6.0f);      // no bits left: half steps
    EXPECT_FLOAT_EQ(DequantizeValue(200, 2, 2, 8, false), 2.0f);  // empty range

    BitArray bits;
    // Bits are appended highest first: 5 in four bits is 0101, a width of 0 adds nothing, and the
    // last call adds a single 1.
    WriteBitsToArray(bits, 5, 4);
    WriteBitsToArray(bits, 3, 0);
    WriteBitsToArray(bits, 1, 1);
    EXPECT_EQ(bits, (BitArray{0, 1, 0, 1, 1}));
}

}  // namespace
