// Field value classes: type codes, zero values, setters, element storage,
// shared pixel data and copies.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstring>

#include "bifs/FieldValue.h"

namespace {

// Comparing bit patterns is stricter than comparing numbers: it tells 0.0 from -0.0 and catches a
// change in the last bit of a value.
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }
std::uint64_t Bits(double d) { return std::bit_cast<std::uint64_t>(d); }

}  // namespace

// Several classes share a type code: the three SFBool classes give kSFBool, and SFCommandBuffer
// gives kSFString. The table therefore checks class, code and node data type side by side; classes
// that hold no node are Untyped.
TEST(FieldValue, TypeCodesAndZeroValues) {
    const struct { FieldClass cls; FieldTypeCode code; NodeDataType type; } cases[] = {
        {FieldClass::SFBool, kSFBool, NodeDataType::Untyped},
        {FieldClass::SFBool2, kSFBool, NodeDataType::Untyped},
        {FieldClass::SFBool3, kSFBool, NodeDataType::Untyped},
        {FieldClass::SFFloat, kSFFloat, NodeDataType::Untyped},
        {FieldClass::SFTime, kSFTime, NodeDataType::Untyped},
        {FieldClass::SFInt32, kSFInt32, NodeDataType::Untyped},
        {FieldClass::SFVec2f, kSFVec2f, NodeDataType::Untyped},
        {FieldClass::SFVec3f, kSFVec3f, NodeDataType::Untyped},
        {FieldClass::SFColor, kSFColor, NodeDataType::Untyped},
        {FieldClass::SFRotation, kSFRotation, NodeDataType::Untyped},
        {FieldClass::SFString, kSFString, NodeDataType::Untyped},
        {FieldClass::SFCommandBuffer, kSFString, NodeDataType::Untyped},
        {FieldClass::SFImage, kSFImage, NodeDataType::Untyped},
        {FieldClass::SFURL, kSFURL, NodeDataType::Untyped},
        {FieldClass::MFBool, kMFBool, NodeDataType::Untyped},
        {FieldClass::MFFloat, kMFFloat, NodeDataType::Untyped},
        {FieldClass::MFTime, kMFTime, NodeDataType::Untyped},
        {FieldClass::MFInt32, kMFInt32, NodeDataType::Untyped},
        {FieldClass::MFVec2f, kMFVec2f, NodeDataType::Untyped},
        {FieldClass::MFVec3f, kMFVec3f, NodeDataType::Untyped},
        {FieldClass::MFColor, kMFColor, NodeDataType::Untyped},
        {FieldClass::MFRotation, kMFRotation, NodeDataType::Untyped},
        {FieldClass::MFString, kMFString, NodeDataType::Untyped},
        {FieldClass::MFImage, kMFImage, NodeDataType::Untyped},
        {FieldClass::MFURL, kMFURL, NodeDataType::Untyped},
        {FieldClass::AllNodesSFNode, kSFNode, NodeDataType::AllNodes},
        {FieldClass::GeometrySFNode, kSFNode, NodeDataType::Geometry},
        {FieldClass::WorldInfoSFNode, kSFNode, NodeDataType::WorldInfo},
        {FieldClass::PerceptualParametersSFNode, kSFNode, NodeDataType::PerceptualParameters},
        {FieldClass::AllNodesMFNode, kMFNode, NodeDataType::AllNodes},
        {FieldClass::Children3DMFNode, kMFNode, NodeDataType::Children3D},
        {FieldClass::BodyDefTableMFNode, kMFNode, NodeDataType::BodyDefTable},
    };
    for (const auto& c : cases) {
        // Adds the class number to any failure in this pass, as the checks below do not print it
        // themselves.
        SCOPED_TRACE(static_cast<int>(c.cls));
        auto value = CreateFieldValue(c.cls);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->TypeCode(), c.code);
        EXPECT_EQ(FieldClassTypeCode(c.cls), c.code);
        EXPECT_EQ(FieldClassNodeDataType(c.cls), c.type);
        // The casts sort the value into its family, so list checks run only for lists and node
        // checks only for node fields. For other values they give null and the block is skipped.
        if (auto* mf = dynamic_cast<MFField*>(value.get())) {
            EXPECT_EQ(mf->GetCount(), 0);
        }
        if (auto* sf = dynamic_cast<SFNode*>(value.get())) {
            EXPECT_EQ(sf->DataType(), c.type);
            EXPECT_EQ(sf->Node(), nullptr);
        }
        if (auto* mf = dynamic_cast<MFNode*>(value.get())) {
            EXPECT_EQ(mf->DataType(), c.type);
        }
    }
    // Count is no class of its own: building from it gives null, and asking for its type code
    // gives kUnsetFieldType.
    EXPECT_EQ(CreateFieldValue(FieldClass::Count), nullptr);
    EXPECT_EQ(FieldClassTypeCode(FieldClass::Count), kUnsetFieldType);
    // The class built is the one named, not only its type code.
    EXPECT_NE(dynamic_cast<SFCommandBuffer*>(CreateFieldValue(FieldClass::SFCommandBuffer).get()), nullptr);
    EXPECT_NE(dynamic_cast<SFBool3*>(CreateFieldValue(FieldClass::SFBool3).get()), nullptr);

    EXPECT_FALSE(SFBool().Value());
    EXPECT_EQ(Bits(SFFloat().Value()), 0u);
    EXPECT_EQ(Bits(SFTime().Value()), 0u);
    EXPECT_EQ(SFInt32().Value(), 0);
    const Vec4Value r = SFRotation().Value();
    EXPECT_EQ(r.x + r.y + r.z + r.angle, 0.0f);
    EXPECT_FALSE(SFString().Value().HasBuffer());
    const SFURL url;
    EXPECT_EQ(url.odId, 0);
    EXPECT_FALSE(url.url.Value().HasBuffer());
    const SFImage imageField;
    const PixelBuffer& image = imageField.Value();
    // Or-ing the three numbers gives 0 only if each of them is 0, so one check covers all.
    EXPECT_EQ(image.width | image.height | image.components, 0);
    EXPECT_EQ(image.data, nullptr);
}

TEST(FieldValue, ByTypeCode) {
    // Each code from 0 to 23 must yield a value that reports the same code, which leaves no gap in
    // the range.
    for (std::int32_t code = 0; code <= 23; ++code) {
        auto value = CreateFieldValueByType(static_cast<FieldTypeCode>(code));
        ASSERT_NE(value, nullptr) << code;
        EXPECT_EQ(value->TypeCode(), code);
    }
    // A type code does not say which kind of node is allowed, so fields built this way fall back
    // to AllNodes. The built value is a temporary that lives to the end of the statement, long
    // enough for DataType to be read.
    EXPECT_EQ(static_cast<SFNode&>(*CreateFieldValueByType(kSFNode)).DataType(), NodeDataType::AllNodes);
    EXPECT_EQ(static_cast<MFNode&>(*CreateFieldValueByType(kMFNode)).DataType(), NodeDataType::AllNodes);
    EXPECT_EQ(CreateFieldValueByType(kUnsetFieldType), nullptr);
    EXPECT_EQ(CreateFieldValueByType(static_cast<FieldTypeCode>(-1)), nullptr);
}

TEST(FieldValue, SettersAreBitExact) {
    SFTime time;
    EXPECT_EQ(Bits(time.Set(0.02)), 0x3F947AE147AE147Bull);
    EXPECT_EQ(Bits(time.Value()), 0x3F947AE147AE147Bull);
    SFFloat f;
    // This literal rounds to 0x3FC90FDA, one step below 0x3FC90FDB, the float nearest to half of
    // pi. A setter that altered even the last bit would fail.
    EXPECT_EQ(Bits(f.Set(1.5707963f)), 0x3FC90FDAu);
    f.Set(-FLT_MAX);
    EXPECT_EQ(Bits(f.Value()), 0xFF7FFFFFu);
    SFInt32 i;
    i.Set(INT32_MIN);
    EXPECT_EQ(i.Value(), INT32_MIN);
    i.Set(0x7fffffff);
    EXPECT_EQ(i.Value(), 0x7fffffff);
    SFBool b;
    EXPECT_TRUE(b.Set(true));
    bool out = false;
    SetBoolValue(b, out, false);
    EXPECT_FALSE(out);
    EXPECT_FALSE(b.Value());
    SFVec2f v2;
    // Set returns the value as well as storing it, and the test looks at both: x in the returned
    // copy, y in the field.
    Vec2Value got2 = v2.Set(FLT_MAX, -1.0f);
    EXPECT_EQ(Bits(got2.x), 0x7F7FFFFFu);
    EXPECT_EQ(Bits(v2.Value().y), Bits(-1.0f));
    SFColor color;
    Vec3Value got3 = color.Set(0.8f, 0.2f, 6.2831855f);
    EXPECT_EQ(Bits(got3.z), 0x40C90FDBu);
    EXPECT_EQ(Bits(color.Value().x), Bits(0.8f));
    SFRotation rot;
    Vec4Value got4 = rot.Set(0, 0, 1, 0.785398f);
    EXPECT_EQ(Bits(got4.angle), Bits(0.785398f));
    EXPECT_EQ(Bits(rot.Value().z), Bits(1.0f));

    SFString s;
    TextString copy = s.Set("Pas trouv\xc3\xa9");
    EXPECT_STREQ(s.Value().c_str(), "Pas trouv\xc3\xa9");
    // Text returned by Set sits in a buffer of its own, so changing or freeing the field later
    // cannot reach the caller's copy.
    EXPECT_NE(copy.Data(), s.Value().Data());
    s.Set(TextString());
    EXPECT_FALSE(s.Value().HasBuffer());

    SFURL url;
    // A URL field holds either text or an object descriptor number. Setting text puts odId to -1,
    // and setting a number empties the text, so the two never stand together after a Set.
    url.Set("http://a/b");
    EXPECT_EQ(url.odId, -1);
    EXPECT_STREQ(url.url.Value().c_str(), "http://a/b");
    url.Set(12);
    EXPECT_EQ(url.odId, 12);
    EXPECT_EQ(url.url.Value().Length(), 0);
}

TEST(FieldValue, ListElementsAndCounts) {
    MFBool bools;
    bools.Append(true);
    bools.Append(false);
    EXPECT_EQ(bools.Elements().ElementSize(), 1);
    EXPECT_TRUE(bools.At(0));
    EXPECT_FALSE(bools.At(1));
    // Sizes are in bytes: four floats make 16, three make 12, two make 8, and a time is one 8-byte
    // double.
    EXPECT_EQ(MFRotation().Elements().ElementSize(), 16);
    EXPECT_EQ(MFVec3f().Elements().ElementSize(), 12);
    EXPECT_EQ(MFColor().Elements().ElementSize(), 12);
    EXPECT_EQ(MFVec2f().Elements().ElementSize(), 8);
    EXPECT_EQ(MFTime().Elements().ElementSize(), 8);
    EXPECT_EQ(MFFloat().Elements().ElementSize(), 4);
    EXPECT_EQ(MFInt32().Elements().ElementSize(), 4);

    MFTime times;
    *times.Append(0.02) += 0;  // the address of the new element
    EXPECT_EQ(Bits(times.At(0)), 0x3F947AE147AE147Bull);
    MFFloat floats;
    floats.Append(0.5f);
    floats.Append(-FLT_MAX);
    EXPECT_EQ(Bits(floats.At(1)), 0xFF7FFFFFu);
    MFInt32 ints;
    ints.Append(-1);
    EXPECT_EQ(ints.At(0), -1);
    MFVec2f v2;
    v2.Append(1, 2);
    EXPECT_EQ(v2.At(0).y, 2.0f);
    MFVec3f v3;
    // Append returns the address of the element inside the list, not of a copy, so writing z
    // through it changes what At(0) gives.
    Vec3Value* slot = v3.Append(1, 2, 3);
    slot->z = 4;
    EXPECT_EQ(v3.At(0).z, 4.0f);
    MFRotation rots;
    rots.Append(0, 1, 0, 3.14f);
    EXPECT_EQ(Bits(rots.At(0).angle), Bits(3.14f));
    MFColor colors;
    colors.Append(1, 0, 0);
    colors.Append(0, 1, 0);
    // Clear resets the count but keeps the allocated storage for the next elements.
    colors.Clear();
    EXPECT_EQ(colors.GetCount(), 0);
    EXPECT_GT(colors.Elements().Capacity(), 0);  // storage kept

    MFString strings;
    strings.Append("");
    EXPECT_EQ(strings.GetCount(), 1);  // one empty string is one element
    EXPECT_EQ(strings.At(0).Length(), 0);

    MFURL urls;
    urls.Append(5);
    urls.Append("rtsp://x");
    ASSERT_EQ(urls.GetCount(), 2);
    EXPECT_EQ(urls.At(0).odId, 5);
    EXPECT_EQ(urls.At(1).odId, -1);
    EXPECT_STREQ(urls.At(1).url.Value().c_str(), "rtsp://x");
}

TEST(FieldValue, StringListsOwnTheirStrings) {
    TextString source("abc");
    MFString strings;
    // Three buffers exist after this line: the source, the list's element and the returned copy.
    // Overwriting the source with "zzz" must leave the element at "abc".
    TextString copy = strings.Append(source);
    strings.Append("de");
    strings.Append("f");
    EXPECT_NE(strings.At(0).Data(), source.Data());
    EXPECT_NE(copy.Data(), strings.At(0).Data());
    source.AssignCString("zzz");
    EXPECT_STREQ(strings.At(0).c_str(), "abc");
    // The clone is made before the list is cleared, so its strings can be read afterwards only if
    // they were copied. The cleared list must also accept new elements.
    auto clone = strings.Clone();
    strings.Clear();  // frees the three strings; the sanitizer build checks nothing leaks
    EXPECT_EQ(strings.GetCount(), 0);
    auto& cloned = static_cast<MFString&>(*clone);
    ASSERT_EQ(cloned.GetCount(), 3);
    EXPECT_STREQ(cloned.At(2).c_str(), "f");
    strings.Append("again");
    EXPECT_EQ(strings.GetCount(), 1);
}

// Two kinds of buffer are told apart by refCount: one built from sizes alone has none, and one
// from WithData counts its sharers. Releasing a buffer without a count resets only that object's
// own sizes.
TEST(PixelBuffer, SharingByCount) {
    PixelBuffer plain(2, 1, 3);
    PixelBuffer plainCopy(plain);
    EXPECT_EQ(plainCopy.width, 2);
    EXPECT_EQ(plainCopy.components, 3);
    EXPECT_EQ(plainCopy.refCount, nullptr);
    plainCopy.Release();  // frees nothing
    EXPECT_EQ(plainCopy.width, 0);
    EXPECT_EQ(plain.width, 2);

    PixelBuffer shared = PixelBuffer::WithData(2, 1, 3);
    ASSERT_NE(shared.refCount, nullptr);
    EXPECT_EQ(*shared.refCount, 1);
    // Two by one pixels with three components make 6 bytes, so index 5 is the last one.
    shared.data[5] = 0x7f;
    {
        PixelBuffer copy(shared);
        EXPECT_EQ(copy.data, shared.data);
        EXPECT_EQ(*shared.refCount, 2);
        SFImage image;
        PixelBuffer returned = image.Set(shared);
        EXPECT_EQ(*shared.refCount, 4);  // shared, copy, the field, the returned copy
        EXPECT_EQ(image.Value().data[5], 0x7f);
        MFImage images;
        images.Append(shared);
        EXPECT_EQ(*shared.refCount, 5);
        // Replacing the image drops the field's share, 5 to 4. The clone of the list then adds one
        // for its own element, as cloning shares pixel data instead of copying it.
        image.Set(PixelBuffer(0, 0, 0));
        EXPECT_EQ(*shared.refCount, 4);
        auto clone = images.Clone();
        EXPECT_EQ(*shared.refCount, 5);
    }
    // Leaving the block ends four shares: copy, returned, the element of images and the element of
    // its clone. Only shared itself remains, so 5 falls to 1.
    EXPECT_EQ(*shared.refCount, 1);
    PixelBuffer other = PixelBuffer::WithData(1, 1, 1);
    // Assign gives up the old data of other and joins the shared data, 1 to 2. Assigning a buffer
    // to itself must leave the count as it was.
    other.Assign(shared);
    EXPECT_EQ(*shared.refCount, 2);
    other.Assign(other);
    EXPECT_EQ(*shared.refCount, 2);
    other.Release();
    EXPECT_EQ(*shared.refCount, 1);
    EXPECT_EQ(other.data, nullptr);
    // The last release frees data and count (checked by the sanitizer build).
}

TEST(FieldValue, ClonesAreDeep) {
    SFString s;
    s.Set("text");
    auto clone = s.Clone();
    // Changing the original after cloning is what shows the depth of the copy; the same order is
    // used for the lists below.
    s.Set("other");
    EXPECT_STREQ(static_cast<SFString&>(*clone).Value().c_str(), "text");

    MFVec3f list;
    list.Append(1, 2, 3);
    auto listClone = list.Clone();
    list.Clear();
    ASSERT_EQ(static_cast<MFVec3f&>(*listClone).GetCount(), 1);
    EXPECT_EQ(static_cast<MFVec3f&>(*listClone).At(0).y, 2.0f);

    SFTime t;
    t.Set(0.02);
    EXPECT_EQ(Bits(static_cast<SFTime&>(*t.Clone()).Value()), 0x3F947AE147AE147Bull);
    SFBool2 b2;
    b2.Set(true);
    auto b2Clone = b2.Clone();
    // Clone has to keep the exact class: a plain SFBool would carry the same type code and value,
    // so only the cast reveals the difference.
    EXPECT_NE(dynamic_cast<SFBool2*>(b2Clone.get()), nullptr);
    EXPECT_TRUE(static_cast<SFBool&>(*b2Clone).Value());

    MFURL urls;
    urls.Append("a");
    auto urlClone = urls.Clone();
    urls.Clear();
    EXPECT_STREQ(static_cast<MFURL&>(*urlClone).At(0).url.Value().c_str(), "a");

    // An empty node field still has its data type, and the clone must carry it over.
    SFNode node(NodeDataType::Geometry);
    auto nodeClone = node.Clone();
    EXPECT_EQ(static_cast<SFNode&>(*nodeClone).DataType(), NodeDataType::Geometry);
}
