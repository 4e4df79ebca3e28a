/*
 * Checks how ElementArray grows, fills gaps and copies, using several of the quantized and plain
 * value types it holds. Growth comes from EnsureIndex, Append or a SetAt beyond the end, and slots
 * that were skipped hold the type's filler. The tests also pin down that elements are stored by
 * value, both when one is put in and when a whole array is copied.
 */
#include "bifs/predictive/ElementArray.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "bifs/predictive/PredictiveElements.h"

namespace {

// A filler is told by nbBits -1, zero components and bounds of -1; one lower and one upper bound
// stand for the rest.
bool IsCoordFiller(const QuantizedCoord& e) {
    return e.nbBits == -1 && e.q[0] == 0 && e.q[1] == 0 && e.q[2] == 0 && e.min[0] == -1.0f && e.max[2] == -1.0f;
}

TEST(ElementArray, GrowsByIndexWithFillers) {
    ElementArray<QuantizedCoord> coords;
    coords.EnsureIndex(5);
    ASSERT_EQ(coords.Count(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(IsCoordFiller(coords[i])) << i;
    // An index already inside the array changes nothing: the count stays 6 and does not shrink to
    // 4.
    coords.EnsureIndex(3);
    EXPECT_EQ(coords.Count(), 6);

    ElementArray<FloatValue> floats;
    floats.EnsureIndex(2);
    ASSERT_EQ(floats.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        const FloatValue& f = floats[i];
        EXPECT_EQ(f.nbBits, -1);
        EXPECT_EQ(f.min[0], -1.0f);
        EXPECT_EQ(f.max[0], -1.0f);
        EXPECT_EQ(f.v[0], 0.0f);
        EXPECT_TRUE(f.isAbsolute);
    }
}

TEST(ElementArray, AppendAndSetAtPlaceCopies) {
    ElementArray<QuantizedOrientation> rotations;
    for (int i = 0; i < 4; ++i) rotations.Append(QuantizedOrientation(8, i % 4, i, i + 1, i + 2));
    // Append returns a pointer to the stored copy, here the fifth slot.
    QuantizedOrientation* slot = rotations.Append(QuantizedOrientation(8, 3, 100, 101, 102));
    EXPECT_EQ(slot, rotations.ElementAt(4));
    EXPECT_EQ(rotations.Count(), 5);

    ElementArray<QuantizedNormal> normals;
    normals.EnsureIndex(1);
    QuantizedNormal e(8, 7, 9, 1, 2);
    // Setting index 7 in an array of 2 makes the count 8 and leaves fillers in 2 to 6.
    normals.SetAt(7, e);
    e.qx = 0;  // the array holds its own copy
    ASSERT_EQ(normals.Count(), 8);
    for (int i = 2; i < 7; ++i) EXPECT_EQ(normals[i].qx, 0) << i;
    EXPECT_EQ(normals[7].qx, 7);
    EXPECT_EQ(normals[7].qy, 9);
    EXPECT_EQ(normals[7].direction, 1);
    EXPECT_EQ(normals[7].orientation, 2);
    // ElementAt checks its index, and the first one past the end throws.
    EXPECT_THROW(normals.ElementAt(8), std::out_of_range);
}

TEST(ElementArray, ElementsSurviveEveryReallocation) {
    ElementArray<CoordValue> values;
    for (int i = 0; i < 3000; ++i) {
        CoordValue v = CoordValue::Filler();
        v.nbBits = i;
        v.v[0] = static_cast<float>(i), v.v[1] = -static_cast<float>(i), v.v[2] = 0.5f;
        values.Append(v);
    }
    // The jump from 3000 to 3501 elements must keep the values appended before it.
    values.SetAt(3500, CoordValue::Filler());
    ASSERT_EQ(values.Count(), 3501);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(values[i].nbBits, i);
        ASSERT_EQ(values[i].v[1], -static_cast<float>(i));
    }
    // The copy has its own storage, so the write to values[0] below must not show in it.
    ElementArray<CoordValue> copy = values;
    values[0].v[0] = 42;
    EXPECT_EQ(copy[0].v[0], 0.0f);
}

}  // namespace
