// The descriptor serializer: turns descriptor records into their ISO/IEC
// 14496-1 bytes (tag, size field, payload, padded to a byte). As the
// object-descriptor stream's codec component it takes a MediaBuffer whose
// data pointer is an object-descriptor command record and delivers the
// command's bytes as one sync access unit (with the input's times) to its
// outputs; called directly, SerializeDescriptorRecord returns the bytes of
// any record in a new Buffer.
//
//   DescriptorSerializer* serializer = nullptr;
//   CreateCodec(&serializer);                 // reference-counted: never on the stack
//   Buffer* bytes = nullptr;
//   if (Succeeded(serializer->SerializeDescriptorRecord(&bytes, &bifsConfig))) { ... bytes->Release(); }
//   serializer->Release();
#pragma once

#include <cstdint>

#include "FrameworkAPI/ACBaseCodecs.h"
#include "FrameworkAPI/BufferObjects.h"
#include "FrameworkAPI/Status.h"
#include "od/DescriptorRecord.h"

class DescriptorSerializerBase : public BitstreamCodec {
public:
    Status Open(Buffer* configuration) override = 0;
    std::int32_t IsOpen() override = 0;
    Status Process(Buffer* input) override = 0;
};

class DescriptorSerializer : public DescriptorSerializerBase {
public:
    DescriptorSerializer() = default;
    ~DescriptorSerializer() override = default;

    // A new bit buffer (the configuration is not read); 0x8008.
    Status Open(Buffer* configuration) override;
    // Changes nothing.
    Status Close() override { return status::kOk; }
    std::int32_t IsOpen() override { return 1; }
    // input->Data() points at an object-descriptor command record (tags 1 to
    // 6). Returns the delivery's status; 0x0800 without input or record,
    // 0x8818 for a record of another tag, the conversion's and the coding's
    // failures (0x8805 for a descriptor no reader could follow), 0x8008. The
    // receivers copy what they keep: the bytes go when the call returns.
    Status Process(Buffer* input) override;
    // Any record. *out: a new Buffer owning a copy of the bytes, with one
    // reference for the caller. 0x0800 and *out null without a record.
    Status SerializeDescriptorRecord(Buffer** out, const DescriptorRecord* record);
};
