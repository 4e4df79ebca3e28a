// Member coding and the expandable-class framing of syntax objects.
#include "OdTestSupport.h"

namespace {

// A bit writer and a parent object for coding members one by one.
class MemberCoding : public ::testing::Test {
protected:
    // Members are coded one at a time against parent_, whose sizeBits gathers the count; the
    // parent's own members are not coded.
    void SetUp() override {
        ASSERT_EQ(CreateCodec(&codec_), status::kOk);
        ASSERT_EQ(codec_->CreateBitBuffer(), status::kOk);
        ctx_ = MakeRef<CodingContext>();
        ctx_->SetOutput(codec_);
        parent_ = CreateDescriptorById(42);
    }
    void TearDown() override {
        // The context goes first, since it was given codec_ as its output.
        ctx_.Reset();
        codec_->Release();
    }
    // Counts, then writes the members; returns the bits counted.
    std::int64_t CountAndWrite(std::initializer_list<SyntaxMember*> members) {
        // Counting adds to sizeBits, so it starts from 0. The sum is read after the write pass,
        // which must therefore leave it alone.
        parent_->sizeBits = 0;
        for (SyntaxMember* m : members) EXPECT_EQ(m->Code(ctx_.get(), parent_.get(), CodeMode::Count), status::kOk);
        for (SyntaxMember* m : members) EXPECT_EQ(m->Code(ctx_.get(), parent_.get(), CodeMode::Write), status::kOk);
        return parent_->sizeBits;
    }
    Bytes Written() {
        BitBuffer* bits = codec_->GetBitBuffer();
        // Up to seven bits may still wait in the writer; flushing fills their byte with zeros so
        // that it appears in the storage.
        bits->FlushByte();
        return Bytes(bits->Bytes(), bits->Bytes() + bits->Storage().Length());
    }

    DescriptorSerializer* codec_ = nullptr;
    RefPtr<CodingContext> ctx_;
    SyntaxPtr parent_;
};

TEST_F(MemberCoding, AnAlignedFieldPadsToTheNextByte) {
    BitField five(5, false, 0x1F), eight(8, true, 0xAB);
    // Five ones and three padding zeros give f8, and the second field starts at the next byte: 5 +
    // 3 + 8 = 16 bits.
    EXPECT_EQ(CountAndWrite({&five, &eight}), 16);
    EXPECT_EQ(ToHex(Written()), "f8 ab");
}

TEST_F(MemberCoding, ANestedDescriptorCountsTagSizeFieldAndPaddedPayload) {
    DescriptorPointer pointer(nullptr, false);
    SyntaxPtr child = CreateDescriptorById(19);  // GeneralAudioConfig: 3 bits
    SetBits(*child, "frameLengthFlag", 1);
    pointer.SetObject(std::move(child));
    // Tag and size take 8 bits each. The payload bits 100 are padded to the byte 80, so 3 bits
    // count as 8 and the whole as 24.
    EXPECT_EQ(CountAndWrite({&pointer}), 24);
    EXPECT_EQ(ToHex(Written()), "05 01 80");
}

TEST_F(MemberCoding, AnEmptyPointerCountsAndWritesNothing) {
    DescriptorPointer pointer(nullptr, false);
    EXPECT_EQ(CountAndWrite({&pointer}), 0);
    EXPECT_TRUE(Written().empty());
}

TEST_F(MemberCoding, AStringIsItsCountThenItsCharacters) {
    SyntaxString abc;
    ASSERT_EQ(abc.Assign(reinterpret_cast<const std::uint8_t*>("abc"), 3), status::kOk);
    EXPECT_EQ(CountAndWrite({&abc}), 32);
    EXPECT_EQ(ToHex(Written()), "03 61 62 63");
}

TEST_F(MemberCoding, WideCharactersTakeTwoBytesAndLeaveTheStringAlone) {
    SyntaxString abc;
    ASSERT_EQ(abc.Assign(reinterpret_cast<const std::uint8_t*>("abc"), 3), status::kOk);
    parent_->sizeBits = 0;
    ASSERT_EQ(abc.CodeWide(ctx_.get(), parent_.get(), CodeMode::Count, 1), status::kOk);
    // 8 bits for the count and 16 for each of three characters. The coded count stays 3, the
    // number of characters and not of bytes.
    EXPECT_EQ(parent_->sizeBits, 56);
    ASSERT_EQ(abc.CodeWide(ctx_.get(), parent_.get(), CodeMode::Write, 1), status::kOk);
    EXPECT_EQ(ToHex(Written()), "03 00 61 00 62 00 63");
    EXPECT_EQ(abc.Length(), 3);
}

TEST_F(MemberCoding, ARunCountOf255IsCoded255ThenZero) {
    SyntaxString text;
    const std::string chars(255, 'z');
    ASSERT_EQ(text.Assign(reinterpret_cast<const std::uint8_t*>(chars.data()), 255), status::kOk);
    parent_->sizeBits = 0;
    // A count byte of 255 means that another follows, so the count needs a closing 0; without it
    // the first 'z' would be read as more of the count.
    ASSERT_EQ(text.CodeRunCount(ctx_.get(), parent_.get(), CodeMode::Count, 0), status::kOk);
    EXPECT_EQ(parent_->sizeBits, (1 + 1 + 255) * 8);
    ASSERT_EQ(text.CodeRunCount(ctx_.get(), parent_.get(), CodeMode::Write, 0), status::kOk);
    const Bytes bytes = Written();
    ASSERT_EQ(bytes.size(), 257u);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 'z');
}

TEST_F(MemberCoding, AnIntegerArrayWritesEveryElementInItsWidth) {
    IntegerArray sixteen(16);
    // SetAt takes the value first; an index of -1 appends. The array writes its elements alone,
    // with no count before them.
    ASSERT_EQ(sixteen.SetAt(1, -1), status::kOk);
    ASSERT_EQ(sixteen.SetAt(2, -1), status::kOk);
    EXPECT_EQ(CountAndWrite({&sixteen}), 32);
    EXPECT_EQ(ToHex(Written()), "00 01 00 02");
}

TEST(IntegerArray, SetAtInsertsAtTheIndexAndKeepsTheStorageWidth) {
    IntegerArray ten(10);
    EXPECT_EQ(ten.ElementBytes(), 2u);
    ASSERT_EQ(ten.SetAt(1, -1), status::kOk);
    ASSERT_EQ(ten.SetAt(3, -1), status::kOk);
    // Goes in between 1 and 3, which moves 3 to index 2. The cut is made at the storage width, not
    // at the 10 bits of the element, so 0x2345 remains. Reading past the end gives 0.
    ASSERT_EQ(ten.SetAt(0x12345, 1), status::kOk);  // stored in 16 bits
    EXPECT_EQ(ten.Count(), 3);
    EXPECT_EQ(ten.GetAt(0), 1u);
    EXPECT_EQ(ten.GetAt(1), 0x2345u);
    EXPECT_EQ(ten.GetAt(2), 3u);
    EXPECT_EQ(ten.GetAt(3), 0u);
}

TEST(SizeField, GrowsByAByteAtEachSevenBitsOfPayloadLength) {
    SyntaxPtr object = CreateDescriptorById(14);
    // The steps lie at 2^7, 2^14 and 2^21 bytes: 127 fits in seven bits, 128 needs eight and
    // therefore a second size byte.
    const std::pair<std::int64_t, std::int32_t> cases[] = {
        {0, 8}, {127, 8}, {128, 16}, {16383, 16}, {16384, 24}, {2097151, 24}, {2097152, 32}};
    for (const auto& [bytes, bits] : cases) {
        object->sizeBits = bytes * 8;
        EXPECT_EQ(object->GetSizeFieldBits(), bits) << bytes;
    }
}

TEST(ExpandableCode, AClassWithoutATagIsRefused) {
    static const CatalogueEntry tagless{0, nullptr, -1, {}};
    SyntaxPtr object = SyntaxClass::Create(tagless);
    ASSERT_TRUE(object);
    Bytes bytes;
    EXPECT_EQ(EncodeObject(*object, &bytes), status::kBadArgument);
    DescriptorRecord* record = nullptr;
    EXPECT_EQ(object->CreateBinary(&record), status::kNoRecordForm);
}

TEST(ExpandableCode, ANotOwnedChildOutlivesItsHolder) {
    SyntaxPtr child = CreateDescriptorById(42);
    // Two SyntaxPtr hold this object for a while. The flag keeps the end of holder from freeing
    // it, and it goes back to 0 before child lets go of the object.
    child->notOwned = 1;
    {
        DescriptorPointer holder(nullptr, false);
        holder.SetObject(SyntaxPtr(child.get()));
    }
    EXPECT_STREQ(child->GetClassName(), "LanguageDescriptor");
    child->notOwned = 0;
}

// ---- The independent reader the other tests check their bytes with -------------------

TEST(IsoReader, RejectsSizesThatDoNotMatchTheBytes) {
    // In order: 5 bytes are announced and 4 are there; the inner descriptor asks for 3 bytes where
    // 2 are left; a last 00 is a tag with no size byte; 80 01 spells 1 in two bytes; the size has
    // a fifth byte.
    const std::pair<const char*, const char*> malformed[] = {
        {"01 05 01 02 00 5f", "payload runs past the parent"},
        {"01 04 01 03 00 5f", "payload runs past the parent"},
        {"01 05 01 02 00 5f 00", "size field runs past the parent"},
        {"05 80 01 00", "size field not minimal"},
        {"05 81 80 80 80 00", "size field longer than 4 bytes"},
    };
    for (const auto& [bytes, error] : malformed) {
        const iso::Result r = iso::Parse(Hex(bytes), iso::Context::Command);
        EXPECT_FALSE(r.ok) << bytes;
        EXPECT_NE(r.error.find(error), std::string::npos) << bytes << ": " << r.error;
    }
    EXPECT_EQ(iso::Parse(Hex("01 04 01 02 00 5f"), iso::Context::Command).Tree(), "1(1)");
}

// ---- Reading ----------------------------------------------------------------------------

TEST(ReadMode, ADescriptorOfAnAcceptedTagThatNoClassServesIsSkipped) {
    // An ObjectDescriptor holding an ES descriptor, then an extension descriptor.
    const Bytes bytes = Hex("01 0b 00 5f 03 03 00 07 00 80 02 aa bb");
    EXPECT_EQ(CheckedTree(bytes), "1(3 128)");
    Status read = status::kOk, reported = status::kOk;
    SyntaxPtr od = DecodeObject(bytes, 8, &read, &reported);
    EXPECT_TRUE(Succeeded(read));
    auto* es = od->Member<DescriptorArray>("esDescr");
    ASSERT_EQ(es->Count(), 1);
    EXPECT_EQ(es->At(0)->Member<BitField>("ES_ID")->Value(), 7u);
    // The extension's four bytes are gone, so the size falls from 0b, which is 2 + 5 + 4, to 07.
    // The ES descriptor is written as it was read, with no parts added.
    EXPECT_EQ(ToHex(Encode(*od)), "01 07 00 5f 03 03 00 07 00");
}

TEST(ReadMode, ASizeBeyondTheBytesThereAreIsNotFollowed) {
    Status read = status::kOk, reported = status::kOk;
    // The size field says 33554431 while two bytes follow. Not even those two are taken into info.
    SyntaxPtr object = DecodeObject(Hex("05 8f ff ff 7f 01 02"), 14, &read, &reported);
    EXPECT_EQ(read, status::kBadArgument);
    EXPECT_EQ(object->Member<IntegerArray>("info")->Count(), 0);
}

TEST(ReadMode, TooManyAndTooFewElementsAreReportedAndReadingGoesOn) {
    // 0x55 is 85, the length of 17 elements of 5 bytes.
    Bytes table = Hex("4f 55");
    for (int i = 0; i < 17; ++i) {
        const Bytes element = Hex("4e 03 01 00 00");
        table.insert(table.end(), element.begin(), element.end());
    }
    Status read = status::kOk, reported = status::kOk;
    SyntaxPtr object = DecodeObject(table, 58, &read, &reported);
    // Every element lacks its one slot and the table holds one element too
    // many: both are reported, and all 17 elements are kept.
    EXPECT_EQ(object->Member<DescriptorArray>("elements")->Count(), 17);
    EXPECT_EQ(read, status::kOk);
    EXPECT_EQ(reported, status::kArrayTooLong);

    // An empty update can be written, as the serializer's tests show, but reading one reports too
    // few elements.
    SyntaxPtr update = DecodeObject(Hex("01 00"), 2, &read, &reported);
    EXPECT_EQ(read, status::kArrayTooShort);
    EXPECT_EQ(reported, status::kArrayTooShort);
}

}  // namespace
