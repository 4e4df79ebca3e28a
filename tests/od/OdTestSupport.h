// Helpers of the object-descriptor tests: hex byte strings, owned records,
// coding an object or a record into bytes, decoding bytes back, and the
// allocation-failure loop.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IsoDescriptorParser.h"
#include "engines/zarv4e/Zarv4E_testing.h"
#include "od/Descriptors.h"

using Bytes = std::vector<std::uint8_t>;

// "01 04 0a" -> {1, 4, 10}; spaces are ignored.
Bytes Hex(const std::string& text);
std::string ToHex(const Bytes& bytes);

struct RecordDeleter {
    void operator()(DescriptorRecord* record) const { DestroyDescriptorRecord(record); }
};
template <class R>
using RecordPtr = std::unique_ptr<R, RecordDeleter>;

// A new initialised record of type R.
template <class R>
RecordPtr<R> NewRecord() {
    DescriptorRecord* record = nullptr;
    EXPECT_EQ(CreateDescriptorRecordDefault(&record, R::kClassId), status::kOk);
    return RecordPtr<R>(static_cast<R*>(record));
}

SyntaxPtr NewObject(std::int32_t classId);
void SetBits(SyntaxClass& object, const char* member, std::uint64_t value);
void AppendIntegers(SyntaxClass& object, const char* member, std::initializer_list<std::uint32_t> values);
void AssignString(SyntaxClass& object, const char* member, const std::string& text);
void AppendString(SyntaxClass& object, const char* member, const std::string& text);

// The object as a top-level descriptor: a size pass, a write pass, the padding.
Status EncodeObject(SyntaxClass& object, Bytes* out);
Bytes Encode(SyntaxClass& object);  // expects success
// The record through DescriptorSerializer::SerializeDescriptorRecord; the
// bytes are checked with the ISO reader.
Status SerializeRecord(const DescriptorRecord* record, Bytes* out);
// A top-level descriptor of the class read back from bytes (the tag first).
SyntaxPtr DecodeObject(const Bytes& bytes, std::int32_t classId, Status* status, Status* readerError);

// The ISO reader's tag tree of the bytes; a malformed size field or tree fails the test.
std::string CheckedTree(const Bytes& bytes, iso::Context context = iso::Context::Descriptor);
// Where a descriptor of the class stands: commands in an object-descriptor
// stream, QoS qualifiers in a QoS descriptor, the rest among descriptors.
iso::Context ContextOfClass(std::int32_t classId);

// Engine-library blocks still allocated since construction are reported.
class LeakCheck {
public:
    LeakCheck() : start_(zv4e_test_LiveBlocks()) {}
    ~LeakCheck() { EXPECT_EQ(zv4e_test_LiveBlocks(), start_) << "engine-library blocks leaked"; }

private:
    std::int64_t start_;
};

// Runs action() with the nth allocation failing, for n = 1, 2, ... until a
// run succeeds; each failing run must answer 0x8008 and leave no block
// behind. Returns the number of failing runs.
template <class Action>
int ForEachAllocationFailure(Action action) {
    int failures = 0;
    for (int nth = 1; nth < 10000; ++nth) {
        const std::int64_t live = zv4e_test_LiveBlocks();
        zv4e_test_FailAllocations(nth, 1);
        const Status s = action();
        zv4e_test_FailAllocations(0, 0);
        if (Succeeded(s)) return failures;
        EXPECT_EQ(s, status::kNoMemory) << "allocation " << nth;
        EXPECT_EQ(zv4e_test_LiveBlocks(), live) << "allocation " << nth << " left blocks behind";
        ++failures;
    }
    ADD_FAILURE() << "never succeeded";
    return failures;
}
