// The scene compiler as a codec component: opened with a flags word and then
// handed one request naming a scene text and an object-descriptor stream
// encoder, it compiles the text into BIFS command access units (one per
// frame time, in time order, delivered to its outputs) and hands the text's
// object-descriptor commands to that encoder. It is also the bit writer of
// every node and field coder and holds the state they share: the flags, the
// QuantizationParameter node in force, the coordinate count of index fields
// and the PROTO being defined.
//
//   BifsStreamEncoder* encoder = nullptr;
//   CreateCodec(&encoder);
//   encoder->AddOutput(sink, nullptr);
//   std::uint32_t flags = BifsStreamEncoder::kCodeNames;
//   Buffer config; config.Set(&flags, 4, 4); encoder->Open(&config);
//   BifsProcessRequest request{odEncoder, "scene.txt"};
//   Buffer in; in.Set(&request, sizeof request, sizeof request);
//   Status s = encoder->Process(&in);  // failures: encoder->ErrorText()
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FrameworkAPI/ACBaseCodecs.h"
#include "bifs/TextString.h"

class BifsNode;
class InputStream;
class ODStreamEncoder;
class StreamFactory;
using NodePtr = std::shared_ptr<BifsNode>;

// The processing request: two pointers, in this order.
struct BifsProcessRequest {
    ODStreamEncoder* odEncoder;
    const char* sceneFile;
};
static_assert(sizeof(BifsProcessRequest) == 2 * sizeof(void*));

// A failure that ends the compilation. The message has been recorded in the
// lexer's error report (with the file and line) by whoever throws it.
struct BifsCompileError {
    Status status;
};

class BifsStreamEncoder : public BitstreamCodec {
public:
    static constexpr std::uint32_t kCodeNames = 1u << 4;   // DEF and ROUTE names coded as bytes
    static constexpr std::uint32_t kPredictive = 1u << 5;  // MF fields may be coded predictively

    BifsStreamEncoder() = default;
    ~BifsStreamEncoder() override;

    // At least 4 bytes: the flags word. 0x8805 otherwise.
    Status Open(Buffer* configuration) override;
    Status Close() override;
    std::int32_t IsOpen() override { return 1; }
    // A Buffer holding a BifsProcessRequest (0x8805 when shorter or with a
    // null pointer). Never throws: every failure ends the compilation with its
    // status word, the messages in ErrorText(), and the access unit being
    // built is dropped.
    Status Process(Buffer* request) override;
    virtual void Complete() {}

    // One command frame at the current token: its commands, then one access
    // unit at time (ms) and the object-descriptor unit of the same time. (A
    // scene text's frames at one time share one unit.)
    Status EncodeCommandFrame(std::uint64_t time);
    // "FILE:LINE: message" lines of the last Process, one per line.
    const std::string& ErrorText() const { return errorText_; }
    // Whether the last Process coded what only the second version of the
    // stream carries (nodes of the node sets after the first, PROTOs,
    // predictive fields); its decoder configuration must then say so.
    bool NeedsVersion2() const { return needsVersion2_; }
    void MarkVersion2() { needsVersion2_ = true; }

    // ---- state shared with node and field coding ----
    std::uint32_t Flags() const { return flags_; }
    void SetFlags(std::uint32_t flags);
    bool CodesNames() const { return (flags_ & kCodeNames) != 0; }
    bool PredictiveAllowed() const { return predictive_; }

    const NodePtr& CurrentQuantizationParameter() const { return qpNode_; }
    void SetCurrentQuantizationParameter(NodePtr node);
    // The isLocal flag of the node in force; false without one.
    bool IsQuantizationLocal() const;

    // The PROTO whose body is being coded (fields may be bound with IS).
    BifsNode* CurrentProto() const { return currentProto_; }
    void SetCurrentProto(BifsNode* proto) { currentProto_ = proto; }

    // Coordinate counts of index fields (see the node coding).
    void SetCoordCount(std::int32_t n);
    std::int32_t GetCoordCount() const { return coordCountValid_ ? coordCount_ : -1; }
    // Whether a count has been taken since the indexed node began.
    bool HasCoordCount() const { return coordCountValid_ && coordCountKnown_; }
    void ResetCoordCount();
    void MapCoordCount(std::int32_t nodeId, std::int32_t n);
    void UseMappedCoordCount(std::int32_t nodeId);
    void SetCoordCountValid() { coordCountValid_ = true; }
    bool CoordCountValid() const { return coordCountValid_; }
    void ArmCoordCapture() { coordCapturePending_ = true; }
    bool CoordCapturePending() const { return coordCapturePending_; }

    // ---- bit syntax shared by commands, nodes and fields ----
    // Length in 5 bits of its own bit length, the length, then the bytes.
    Status EncodeString(const char* bytes, std::int32_t n);
    // Each byte, then a zero byte (DEF, ROUTE and PROTO names).
    Status EncodeNameBytes(const char* name);
    // A unit's bits are counted in 31 bits: a unit that reaches this size
    // ends the compilation (ExceptionInputLimit) before any count can
    // overflow. Checked before each list element, command and pixel and
    // before a command buffer's bytes (more) are added; no single value
    // between two checks adds more than a string token (16 MiB).
    static constexpr std::int32_t kLargestUnitBytes = 1 << 27;
    void CheckUnitSize(std::int64_t more = 0) const;
    // Records message at the current token and ends the compilation.
    [[noreturn]] void Fail(Status status, const char* message);
    // Every loop over scene text calls this after each step with the token
    // position before it: a step that consumed nothing (a reading error left
    // the token in place) skips that token, so the loop always ends.
    static void SkipIfStuck(std::int64_t tokenBefore);

    // ---- commands ----
    Status EncodeCommand();
    Status EncodeSceneReplace();
    Status EncodeRouteList();
    Status EncodeRoute();
    // The node named by the current identifier, for a command or a ROUTE;
    // null (with an error recorded, the name skipped) when there is none.
    NodePtr ResolveNodeReference();

    // Every file the last compilation opened (the scene, includes, image
    // sources, side files), by the name it was opened under.
    std::vector<std::string> FilesRead() const;

    // An access unit ends in one zero byte after its padded commands; a command
    // buffer's bytes end at their padding.
    Status EmitAccessUnit(const std::uint64_t* time) override;

protected:
    // Object-descriptor commands go to the request's encoder; a command
    // buffer refuses them.
    virtual Status EncodeODCommand();
    virtual Status CloseODAccessUnit(std::uint64_t time);
    ODStreamEncoder* odEncoder_ = nullptr;

private:
    Status OpenSceneText(const BifsProcessRequest& request);
    Status EncodeCommandLoop();
    Status ReadFrameTime(std::uint64_t* time);
    // The commands of one frame into the unit being built.
    Status EncodeFrameCommands();
    // Ends the unit being built and delivers it, with the object-descriptor
    // unit of the same time.
    Status CloseUnit(std::uint64_t time);
    void ReleaseSceneText();
    // Drops the BIFS and object-descriptor bits of a frame that failed.
    void DiscardFrame();

    StreamFactory* streamFactory_ = nullptr;  // one reference, kept from one compilation to the next
    InputStream* input_ = nullptr;            // one reference
    std::int32_t sceneCommand_ = 0;
    bool sceneCommandWritten_ = false;  // in the unit being built
    NodePtr qpNode_;
    bool predictive_ = false;
    std::uint32_t flags_ = 0;
    bool coordCountValid_ = false;
    bool coordCapturePending_ = false;
    bool coordCountKnown_ = false;
    std::int32_t coordCount_ = 0;
    std::map<std::int32_t, std::int32_t> coordCountMap_;
    BifsNode* currentProto_ = nullptr;
    std::string errorText_;
    bool needsVersion2_ = false;
};

// The same encoder turned inward: compiles the command list of an
// SFCommandBuffer value into bytes held in a string.
class CommandBufferEncoder : public BifsStreamEncoder {
public:
    CommandBufferEncoder(TextString& target, const BifsStreamEncoder& parent);
    Status EmitAccessUnit(const std::uint64_t* time) override;

protected:
    Status EncodeODCommand() override;
    Status CloseODAccessUnit(std::uint64_t) override { return status::kOk; }

private:
    TextString& target_;
};
