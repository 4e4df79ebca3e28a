/*
 * Helpers for descriptor tests: they convert hex text, fill members of syntax objects by name, and
 * run objects through encoding and decoding. Problems are reported through GoogleTest assertions,
 * while the encode and decode helpers also hand status codes back to the caller. Bytes from
 * SerializeRecord are additionally walked by the separate iso parser, in a context chosen from the
 * record's class ID.
 */
#include "OdTestSupport.h"

#include <cctype>
#include <cstdio>

Bytes Hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    // Digits pair up across any separators, and an odd last digit is dropped. The 0 of a "0x"
    // prefix counts as a digit, so "0x12" yields the single byte 01.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const Bytes& bytes) {
    std::string out;
    // Room for a space, two digits and the terminator.
    char part[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof part, i ? " %02x" : "%02x", bytes[i]);
        out += part;
    }
    return out;
}

SyntaxPtr NewObject(std::int32_t classId) {
    SyntaxPtr object = CreateDescriptorById(classId);
    EXPECT_TRUE(object) << "class " << classId;
    return object;
}

void SetBits(SyntaxClass& object, const char* member, std::uint64_t value) {
    auto* field = object.Member<BitField>(member);
    // A fatal assertion returns from this helper only; the calling test carries on unless it
    // checks for the failure itself.
    ASSERT_NE(field, nullptr) << member;
    field->SetValue(value);
}

void AppendIntegers(SyntaxClass& object, const char* member, std::initializer_list<std::uint32_t> values) {
    auto* array = object.Member<IntegerArray>(member);
    ASSERT_NE(array, nullptr) << member;
    for (std::uint32_t v : values) ASSERT_EQ(array->SetAt(v, -1), status::kOk);
}

void AssignString(SyntaxClass& object, const char* member, const std::string& text) {
    auto* string = object.Member<SyntaxString>(member);
    ASSERT_NE(string, nullptr) << member;
    ASSERT_EQ(string->Assign(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::int32_t>(text.size())),
              status::kOk);
}

void AppendString(SyntaxClass& object, const char* member, const std::string& text) {
    auto* strings = object.Member<SyntaxStringArray>(member);
    ASSERT_NE(strings, nullptr) << member;
    ASSERT_EQ(strings->Append(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::int32_t>(text.size())),
              status::kOk);
}

// Leaves out empty on failure, because it is cleared first and filled only after the last step
// succeeds.
Status EncodeObject(SyntaxClass& object, Bytes* out) {
    out->clear();
    DescriptorSerializer* codec = nullptr;
    Status s = CreateCodec(&codec);
    if (Failed(s)) return s;
    // The holder takes over the codec's reference, so the early returns below need no explicit
    // Release.
    RefPtr<DescriptorSerializer> holder = RefPtr<DescriptorSerializer>::Adopt(codec);
    RefPtr<CodingContext> ctx = MakeRef<CodingContext>();
    if (!ctx) return status::kNoMemory;
    s = codec->CreateBitBuffer();
    if (Failed(s)) return s;
    ctx->SetOutput(codec);
    // Count runs before Write on the same context, and Write is skipped if counting fails.
    s = object.ExpandableCode(ctx.get(), CodeMode::Count, nullptr);
    if (Succeeded(s)) s = object.ExpandableCode(ctx.get(), CodeMode::Write, nullptr);
    if (Succeeded(s)) s = codec->GetBitBuffer()->FlushByte();
    // Runs on success and failure alike, detaching the codec from the context before any return.
    ctx->SetOutput(nullptr);
    if (Failed(s)) return s;
    const BitBuffer* bits = codec->GetBitBuffer();
    // Copied out because the bit buffer belongs to the codec, which the holder releases on return.
    out->assign(bits->Bytes(), bits->Bytes() + bits->Storage().Length());
    return s;
}

Bytes Encode(SyntaxClass& object) {
    Bytes bytes;
    // A failed encoding is recorded without stopping the test, and the caller then receives an
    // empty byte string.
    EXPECT_EQ(EncodeObject(object, &bytes), status::kOk) << object.GetClassName();
    return bytes;
}

Status SerializeRecord(const DescriptorRecord* record, Bytes* out) {
    out->clear();
    DescriptorSerializer* serializer = nullptr;
    Status s = CreateCodec(&serializer);
    if (Failed(s)) return s;
    Buffer* buffer = nullptr;
    s = serializer->SerializeDescriptorRecord(&buffer, record);
    // Tests the buffer, not the status, so any output handed back is copied, released and checked.
    // The tree is discarded; the call matters for the expectation inside CheckedTree.
    if (buffer) {
        out->assign(buffer->Data(), buffer->Data() + buffer->Length());
        buffer->Release();
        CheckedTree(*out, ContextOfClass(RecordClassId(record)));
    }
    serializer->Release();
    return s;
}

SyntaxPtr DecodeObject(const Bytes& bytes, std::int32_t classId, Status* status, Status* readerError) {
    RefPtr<BitBuffer> source = MakeRef<BitBuffer>();
    RefPtr<BitReader> reader = MakeRef<BitReader>(source.get());
    RefPtr<CodingContext> ctx = MakeRef<CodingContext>();
    source->LoadBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    ctx->SetInput(reader.get());
    SyntaxPtr object = CreateDescriptorById(classId);
    // Consumes the tag, so ExpandableCode starts reading at the byte after it. A mismatch is
    // recorded but decoding continues with the requested class.
    const auto tag = static_cast<std::int32_t>(reader->GetBits(8, "tag"));
    EXPECT_EQ(tag, object->GetTag());
    *status = object->ExpandableCode(ctx.get(), CodeMode::Read, nullptr);
    *readerError = reader->LastError();
    return object;
}

// A parse failure is a non-fatal expectation, so the tree returned may then be partial.
std::string CheckedTree(const Bytes& bytes, iso::Context context) {
    const iso::Result parsed = iso::Parse(bytes, context);
    EXPECT_TRUE(parsed.ok) << parsed.error << " in " << ToHex(bytes);
    return parsed.Tree();
}

// Takes class IDs, not tags, since a tag alone is ambiguous between contexts. Both ranges are
// inclusive: 7 is a command, 8 a descriptor.
iso::Context ContextOfClass(std::int32_t classId) {
    if (classId >= 2 && classId <= 7) return iso::Context::Command;
    if (classId >= 29 && classId <= 35) return iso::Context::Qualifier;
    return iso::Context::Descriptor;
}
