// The object-descriptor stream encoder that the scene compiler hands the
// object-descriptor commands of a scene text. It collects the commands of one
// frame and, when the frame closes, delivers them as one object-descriptor
// access unit (a sync MediaBuffer with both times set to the frame's time)
// to every connected output, as BitstreamCodec::EmitAccessUnit does. A frame
// without object-descriptor commands delivers nothing.
//
//   ODStreamEncoder* od = nullptr;
//   CreateCodec(&od);                 // reference-counted: never on the stack
//   od->AddOutput(sink, nullptr);
//   ... EncodeODCommand(lexer, *od) for each UPDATE / REMOVE of a frame ...
//   od->CloseAccessUnit(frameTimeMs);
//   od->Release();
#pragma once

#include <cstdint>
#include <vector>

#include "FrameworkAPI/ACBaseCodecs.h"
#include "FrameworkAPI/Status.h"

class SyntaxClass;

class ODStreamEncoder : public BitstreamCodec {
public:
    ODStreamEncoder() = default;
    ~ODStreamEncoder() override = default;

    // A new bit buffer (the configuration is not read); 0x8008.
    Status Open(Buffer* configuration) override;
    // Drops the commands not yet delivered and the bit buffer.
    Status Close() override;
    std::int32_t IsOpen() override { return 1; }
    // Commands come through EncodeCommand, not as buffers: 0x8815.
    Status Process(Buffer* input) override;

    // Codes one command object (a size pass, then a write pass) into the
    // access unit in progress. A command that fails to code adds nothing.
    Status EncodeCommand(SyntaxClass& command);
    // Closes the frame: the commands coded since the last close leave as one
    // access unit at time (milliseconds); 0x0800 and nothing delivered when
    // there are none. Otherwise the delivery's result.
    Status CloseAccessUnit(std::uint64_t time);
    // Drops the commands of the frame in progress (a frame that failed).
    void DiscardAccessUnit() { pending_.clear(); }
    bool HasPendingCommands() const { return !pending_.empty(); }

private:
    // Appends the bit buffer's whole bytes.
    Status TakeWritten(std::vector<std::uint8_t>* bytes);
    // One object as an expandable class (size pass, write pass), appended to bytes.
    Status CodeExpandable(SyntaxClass& object, std::vector<std::uint8_t>* bytes);
    // Tag, size, the 10-bit ID, then the ES descriptors from the next bit on.
    Status CodeESDescriptorUpdate(SyntaxClass& command, std::vector<std::uint8_t>* bytes);

    std::vector<std::uint8_t> pending_;  // whole commands, byte-aligned
};
