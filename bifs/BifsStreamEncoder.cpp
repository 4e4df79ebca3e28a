/*
 * Compiles one scene text into timed access units and hands object-descriptor commands to a
 * separate encoder. Process opens the text, resets the per-compilation state and runs the command
 * loop, which reads a frame time, encodes that frame's commands into the bit buffer and closes the
 * unit once the time changes or the text ends. Tokens come from one shared lexer, whose error list
 * also decides whether a frame may be delivered. CommandBufferEncoder reuses the same command
 * coding but puts the finished bytes into a string.
 */
#include "bifs/BifsStreamEncoder.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "bifs/BifsNode.h"
#include "bifs/CompilerHooks.h"
#include "bifs/InputStream.h"
#include "bifs/NodeDataTypes.h"
#include "bifs/ODCommands.h"
#include "bifs/ODStreamEncoder.h"
#include "bifs/Quantizer.h"
#include "bifs/SceneCommands.h"
#include "bifs/SceneLexer.h"

namespace {


// The first failure wins. When both succeed, the result is a's success code, so b's is dropped.
Status Worse(Status a, Status b) { return Failed(a) ? a : Failed(b) ? b : a; }

// Everything except UPDATE and REMOVE counts as a scene command, even a token that starts no known
// command. This must agree with the default case of EncodeCommand, or "continue" bits and commands
// get out of step.
bool IsSceneCommandToken(std::int32_t token) { return token != kTokenUPDATE && token != kTokenREMOVE; }

// Records a failure's message; a report that cannot be stored is dropped
// rather than let an exception leave the compilation.
void Report(const char* message) noexcept {
    try {
        TheSceneLexer().Error(message, SceneLexer::kEndingError);
    } catch (...) {
    }
}

// The Script encoder's registration replaces the catalogue's once per process.
void InstallScriptRegistration() {
    // The flag is set after a registration was found, so a null result is retried at the next
    // compilation.
    static bool installed = false;
    if (installed) return;
    if (const NodeRegistration* script = GetScriptNodeRegistration()) {
        ReplaceNodeRegistration(kScriptNodeCode, script);
        installed = true;
    }
}

}  // namespace

BifsStreamEncoder::~BifsStreamEncoder() { ReleaseSceneText(); }

void BifsStreamEncoder::SetFlags(std::uint32_t flags) {
    flags_ = flags;
    predictive_ = (flags & kPredictive) != 0;
}

Status BifsStreamEncoder::Open(Buffer* configuration) {
    if (!configuration || !configuration->Data() || configuration->Length() < 4) return status::kBadArgument;
    std::uint32_t flags = 0;
    // The word is copied in the machine's own byte order, which puts no alignment demand on the
    // buffer. Bytes past the fourth are ignored. For example, 0x30 turns on both names (0x10) and
    // predictive coding (0x20).
    std::memcpy(&flags, configuration->Data(), sizeof flags);
    SetFlags(flags);
    return status::kOk;
}

std::vector<std::string> BifsStreamEncoder::FilesRead() const {
    return streamFactory_ ? streamFactory_->OpenedNames() : std::vector<std::string>();
}

void BifsStreamEncoder::ReleaseSceneText() {
    ReleaseRef(input_);
    ReleaseRef(streamFactory_);
}

Status BifsStreamEncoder::Close() {
    const Status s = BitstreamCodec::Close();
    // The encoder belongs to the caller; it is forgotten here, not released.
    odEncoder_ = nullptr;
    SceneLexer& lexer = TheSceneLexer();
    lexer.ReleaseInput();
    // The lexer is shared and outlives this object, so it has to let go of the input and factory
    // along with this encoder.
    lexer.ReleaseStreamFactory();
    ReleaseSceneText();
    return s;
}

Status BifsStreamEncoder::OpenSceneText(const BifsProcessRequest& request) {
    if (!request.odEncoder || !request.sceneFile) return status::kBadArgument;
    odEncoder_ = request.odEncoder;
    // Drops the factory kept from the previous compilation, so the names that FilesRead reports
    // start afresh.
    ReleaseSceneText();
    streamFactory_ = new (std::nothrow) StreamFactory();
    if (!streamFactory_) return status::kNoMemory;
    streamFactory_->AddRef();
    const Status s = streamFactory_->OpenInput(input_, request.sceneFile);
    if (Failed(s)) {
        // Text stored here keeps Process from adding its generic "compilation failed" line.
        if (!streamFactory_->LastFailureText().empty())
            errorText_ = "cannot open " + std::string(request.sceneFile) + ": " + streamFactory_->LastFailureText() + "\n";
        return s;
    }
    SceneLexer& lexer = TheSceneLexer();
    lexer.Reset();
    lexer.SetStreamFactory(streamFactory_);
    // Attaching comes after Reset and after the factory is set. The command loop then looks at
    // lexer.token straight away, without fetching a first token itself.
    lexer.Attach(input_, request.sceneFile);
    return status::kOk;
}

Status BifsStreamEncoder::Process(Buffer* request) {
    errorText_.clear();
    // Predictive coding by itself calls for version 2; otherwise the flag starts false and
    // MarkVersion2 raises it during coding.
    needsVersion2_ = predictive_;
    if (!request || !request->Data() || request->Length() < static_cast<std::int32_t>(sizeof(BifsProcessRequest)))
        return status::kBadArgument;
    BifsProcessRequest names{};
    std::memcpy(&names, request->Data(), sizeof names);
    if (!names.odEncoder || !names.sceneFile) return status::kBadArgument;

    SceneLexer& lexer = TheSceneLexer();
    Status result = status::kOk;
    try {
        // OpenSceneText resets the lexer as well, but only after the file has opened. Without this
        // call, a file that fails to open would be reported along with old errors.
        lexer.Reset();  // no report of an earlier compilation survives into this one
        result = OpenSceneText(names);
        if (Succeeded(result)) result = CreateBitBuffer();
        if (Succeeded(result)) {
            InstallScriptRegistration();
            qpNode_.reset();
            currentProto_ = nullptr;
            coordCountMap_.clear();
            // Clears the valid flag, so GetCoordCount answers -1 whatever coordCount_ holds,
            // including the 0 stored next.
            ResetCoordCount();
            coordCount_ = 0;
            result = EncodeCommandLoop();
        }
    } catch (const ExceptionEndOfFile&) {
        Report("Unexpected end of file");
        result = status::kSceneEnded;
    } catch (const BifsCompileError& error) {
        // No Report here: Fail has already recorded the message before throwing.
        result = error.status;
    } catch (const BifsException&) {
        Report("Node index outside its node data type");
        result = status::kCommandSyntax;
    } catch (const std::bad_alloc&) {
        Report("Out of memory");
        result = status::kNoMemory;
    } catch (const std::exception& e) {
        Report(e.what());
        result = status::kCommandSyntax;
    } catch (...) {
        Report("Compilation failed");
        result = status::kCommandSyntax;
    }
    try {
        // Lexer messages are appended after text that OpenSceneText may have stored.
        for (const std::string& line : lexer.Errors()) errorText_ += line + "\n";
        if (Failed(result) && errorText_.empty()) {
            char text[64];
            // Narrowing to 16 bits first keeps a negative status from being sign-extended, so it
            // prints as four hex digits, such as 0x8805.
            std::snprintf(text, sizeof text, ": compilation failed (status 0x%04X)\n",
                          static_cast<unsigned>(static_cast<std::uint16_t>(result)));
            errorText_ = names.sceneFile + std::string(text);
        }
    } catch (...) {
        errorText_ = "Out of memory\n";  // short enough to need no allocation
    }
    // Whatever the failure, the units being built are dropped.
    if (Failed(result)) DiscardFrame();
    qpNode_.reset();
    lexer.ReleaseInput();
    lexer.ReleaseStreamFactory();
    // The factory stays until the next compilation: it holds the names for FilesRead.
    ReleaseRef(input_);
    // The qualified call runs just the base class's part. The override would also release the
    // factory, and FilesRead would have nothing to list.
    BitstreamCodec::Close();
    return result;
}

// Frames at one time make one access unit, their commands in text order; a
// frame earlier than the one before is refused, so units go out in time order.
Status BifsStreamEncoder::EncodeCommandLoop() {
    SceneLexer& lexer = TheSceneLexer();
    // A text of nothing but errors (invalid symbols) ends at once: it fails all the same.
    if (lexer.token == kTokenEnd) return lexer.HasError() ? status::kCommandSyntax : status::kOk;
    // Example: frames AT 0, AT 0 and AT 40 give two units. The second frame joins the first
    // because the times match; reading AT 40 closes unit 0 before anything of the new frame is
    // coded.
    bool unitOpen = false;
    std::uint64_t unitTime = 0;
    for (;;) {
        std::uint64_t time = 0;
        // The time is read before the open unit is closed, since it decides whether this frame
        // joins that unit. If reading fails, the finished unit is still delivered and the failure
        // is returned afterwards.
        const Status timeRead = ReadFrameTime(&time);
        // The unit before is complete unless this frame joins it.
        if (unitOpen && (Failed(timeRead) || time != unitTime)) {
            unitOpen = false;
            const Status s = CloseUnit(unitTime);
            if (Failed(s)) return s;
        }
        if (Failed(timeRead)) return timeRead;
        // A frame without AT has time 0, so after a frame at 40 it is refused here. The first
        // frame cannot fail this test, because unitTime starts at 0 and times are unsigned.
        if (time < unitTime) {
            const std::string message = "Frame time " + std::to_string(time) +
                                        " ms is earlier than the frame before it at " + std::to_string(unitTime) + " ms";
            lexer.Error(message.c_str());
            return status::kCommandSyntax;
        }
        if (lexer.token == kTokenFILE) {
            lexer.Error("FILE is not a command");
            return status::kUnmappedResult;
        }
        const Status s = EncodeFrameCommands();
        if (Failed(s)) return s;
        unitOpen = true;
        unitTime = time;
        if (lexer.token == kTokenEnd) return CloseUnit(unitTime);
    }
}

// AT and a time in milliseconds, when the frame begins with AT; 0 otherwise.
Status BifsStreamEncoder::ReadFrameTime(std::uint64_t* time) {
    SceneLexer& lexer = TheSceneLexer();
    *time = 0;
    if (lexer.token != kTokenAT) return status::kOk;
    lexer.NextToken();
    if (lexer.token != kTokenInteger) {
        lexer.Error("Time (in milliseconds) expected");
        return status::kCommandSyntax;
    }
    // ReadInteger must leave the lexer on the token after the number, as the caller takes that
    // token as the start of the frame.
    const std::int32_t ms = lexer.ReadInteger();
    // HasError also covers errors recorded before this number, so an earlier one ends the
    // compilation here too.
    if (ms < 0 || lexer.HasError()) {
        lexer.Error("Time (in milliseconds) expected");
        return status::kCommandSyntax;
    }
    *time = static_cast<std::uint64_t>(ms);
    return status::kOk;
}

// Closes the unit right after one frame, so it does not merge frames of equal time as
// EncodeCommandLoop does.
Status BifsStreamEncoder::EncodeCommandFrame(std::uint64_t time) {
    const Status s = EncodeFrameCommands();
    return Failed(s) ? s : CloseUnit(time);
}

Status BifsStreamEncoder::EncodeFrameCommands() {
    SceneLexer& lexer = TheSceneLexer();
    // "continue" 1 goes before every scene command of a unit after the first,
    // 0 after the last (see CloseUnit): an object-descriptor command between
    // two scene commands then never leaves a "continue" that promises a
    // command that is not there.
    auto encodeOne = [&]() -> Status {
        if (IsSceneCommandToken(lexer.token)) {
            // Example: INSERT, UPDATE, INSERT in one unit give the scene stream command, 1,
            // command, and CloseUnit adds the 0. The flag outlives this call, so a later frame
            // joining the unit also begins with a 1.
            if (sceneCommandWritten_) {
                const Status s = PutBits(1, 1, "continue");
                if (Failed(s)) return s;
            }
            sceneCommandWritten_ = true;
        }
        return EncodeCommand();
    };
    Status s = status::kOk;
    if (lexer.token == kTokenOpenBrace) {
        lexer.NextToken();
        while (lexer.token != kTokenCloseBrace) {
            // This check is what ends the loop on a missing closing brace: SkipIfStuck
            // deliberately does not move at the end of the text.
            if (lexer.token == kTokenEnd) throw ExceptionEndOfFile("end of text inside a command frame", lexer.TokenLine());
            const std::int64_t before = lexer.TokenPosition();
            CheckUnitSize();
            s = encodeOne();
            // The whole unit being built is dropped, including commands of earlier frames with the
            // same time.
            if (Failed(s)) return DiscardFrame(), s;
            SkipIfStuck(before);
        }
        lexer.NextToken();
    } else {
        s = encodeOne();
        if (Failed(s)) return DiscardFrame(), s;
    }
    // A recorded error means bits that a decoder cannot trust: nothing of
    // this frame is delivered and the compilation fails.
    if (lexer.HasError()) {
        DiscardFrame();
        return status::kCommandSyntax;
    }
    return status::kOk;
}

Status BifsStreamEncoder::CloseUnit(std::uint64_t time) {
    // A unit holding nothing but object-descriptor commands gets no "continue" bit. Clearing the
    // flag lets the next unit begin without one.
    if (sceneCommandWritten_) {
        sceneCommandWritten_ = false;
        const Status s = PutBits(0, 1, "continue");
        if (Failed(s)) return DiscardFrame(), s;
    }
    const Status delivered = EmitAccessUnit(&time);
    // Null in a command buffer, whose constructor does not set it. The test also guards
    // CloseODAccessUnit, which uses the pointer unchecked.
    if (!odEncoder_) return delivered;
    // The object-descriptor unit is closed even when delivery failed; the delivery status then
    // takes precedence.
    return Worse(delivered, CloseODAccessUnit(time));
}

Status BifsStreamEncoder::EmitAccessUnit(const std::uint64_t* time) {
    // One zero byte past the last command: decoders that test for the end of
    // data in whole bytes take every flag of a unit's last byte as 1 without
    // reading it, so the last flags must not lie in that byte.
    if (_bitBuffer && (_bitBuffer->PendingBits() > 0 || _bitBuffer->BytesWritten() > 0)) {
        // The flush comes first so that the terminator is a byte of its own. For example, 13 bits
        // are padded to 2 bytes and the unit becomes 3 bytes long. A unit without bits skips this
        // and stays empty.
        Status s = FlushBits();
        if (Succeeded(s)) s = PutBits(0, 8, "terminator");
        if (Failed(s)) return s;
    }
    return BitstreamCodec::EmitAccessUnit(time);
}

Status BifsStreamEncoder::EncodeCommand() {
    SceneLexer& lexer = TheSceneLexer();
    switch (lexer.token) {
    case kTokenINSERT: sceneCommand_ = 1; return EncodeInsert(*this);
    case kTokenAPPEND: sceneCommand_ = 1; return EncodeAppend(*this);
    case kTokenDELETE: sceneCommand_ = 1; return EncodeDelete(*this);
    case kTokenREPLACE: sceneCommand_ = 1; return EncodeReplace(*this);
    case kTokenUPDATE:
    case kTokenREMOVE: sceneCommand_ = 0; return EncodeODCommand();
    // Text that starts with no command keyword is taken as a whole scene.
    default: sceneCommand_ = 1; return EncodeSceneReplace();
    }
}

Status BifsStreamEncoder::EncodeSceneReplace() {
    const Status s = PutBits(3, 2, "SceneReplaceCommand");
    return Failed(s) ? s : EncodeSceneBody(*this);
}

Status BifsStreamEncoder::EncodeRouteList() {
    SceneLexer& lexer = TheSceneLexer();
    Status s = PutBits(1, 1, "listDescription");
    // The body runs at least once, so callers must be at a route. Three routes are written as 1,
    // route, 1, route, 1, route, 0.
    for (bool more = true; more && Succeeded(s);) {
        s = EncodeRoute();
        if (Failed(s)) return s;
        more = lexer.token == kTokenROUTE;
        s = PutBits(more ? 1 : 0, 1, "moreRoutes");
    }
    return s;
}

Status BifsStreamEncoder::EncodeRoute() {
    SceneLexer& lexer = TheSceneLexer();
    // A token other than DEF is taken to be the ROUTE keyword and skipped. Accepted forms are
    // "ROUTE a.x TO b.y", "DEF r ROUTE a.x TO b.y" and "ROUTE DEF r a.x TO b.y".
    if (lexer.token != kTokenDEF) lexer.NextToken();
    const bool updateable = lexer.token == kTokenDEF;
    Status s = PutBits(updateable ? 1 : 0, 1, "isUpdateable");
    if (Failed(s)) return s;
    if (updateable) {
        lexer.NextToken();
        s = EncodeRouteId(*this, true);
        if (Failed(s)) return s;
        if (lexer.token == kTokenROUTE) lexer.NextToken();
    }
    // An unresolved node writes no bits and does not stop the parse, so further errors in the same
    // route can still be reported. The recorded error makes EncodeFrameCommands drop the frame.
    if (NodePtr from = ResolveNodeReference()) {
        // The last argument tells the two ends apart: false for the source field, true for the
        // target.
        s = from->EncodeFieldReference(*this, false);
        if (Failed(s)) return s;
    }
    if (lexer.token != kTokenTO) {
        lexer.Error("TO expected");
        return status::kCommandSyntax;
    }
    lexer.NextToken();
    if (NodePtr to = ResolveNodeReference()) {
        s = to->EncodeFieldReference(*this, true);
        if (Failed(s)) return s;
    }
    return status::kOk;
}

NodePtr BifsStreamEncoder::ResolveNodeReference() {
    SceneLexer& lexer = TheSceneLexer();
    if (lexer.token != kTokenIdentifier) {
        lexer.Error("Unexpected symbol");
        lexer.NextToken();
        return nullptr;
    }
    const std::int32_t id = lexer.FindDefName();
    if (id < 0) {
        lexer.Error("Undefined node name");
        lexer.NextToken();
        return nullptr;
    }
    const DefNameEntry& entry = lexer.DefEntry(id);
    // The entry keeps the node itself (shared); a Script's entry leads to the
    // instance whose table holds the declared fields.
    NodePtr node = entry.node;
    if (entry.code == kScriptNodeCode) std::printf("%s\n", lexer.TokenText());
    // A name can have a type code but no node yet. A fresh node of that type stands in, so that
    // its fields can still be referenced.
    if (!node && entry.code >= 0 && entry.code != DefNameEntry::kFree) node = CreateNodeByCode(entry.code);
    if (!node) {
        lexer.Error("Undefined node name");
        lexer.NextToken();
        return nullptr;
    }
    // The index in the lexer's DEF table becomes the node's ID. When the entry holds a node, this
    // changes that shared node itself.
    node->nodeID = id;
    lexer.NextToken();
    return node;
}

Status BifsStreamEncoder::EncodeODCommand() {
    if (!odEncoder_) {
        TheSceneLexer().Error("Object descriptor command without an object descriptor stream");
        return status::kCommandSyntax;
    }
    // The leading :: selects the free function; without it this method would be looked up instead.
    return ::EncodeODCommand(TheSceneLexer(), *odEncoder_);
}

Status BifsStreamEncoder::CloseODAccessUnit(std::uint64_t time) { return odEncoder_->CloseAccessUnit(time); }

// May run twice for one failure, first in EncodeFrameCommands and again in Process. The second run
// finds the state already cleared.
void BifsStreamEncoder::DiscardFrame() {
    sceneCommandWritten_ = false;
    if (_bitBuffer) _bitBuffer->Reset();
    if (odEncoder_) odEncoder_->DiscardAccessUnit();
}

// ---- shared state ----------------------------------------------------------------

void BifsStreamEncoder::SetCurrentQuantizationParameter(NodePtr node) { qpNode_ = std::move(node); }

bool BifsStreamEncoder::IsQuantizationLocal() const { return QuantizationFlag(qpNode_.get(), QPField::isLocal); }

void BifsStreamEncoder::SetCoordCount(std::int32_t n) {
    // Each arming accepts one count. After ArmCoordCapture, SetCoordCount(12) followed by
    // SetCoordCount(7) leaves 12.
    if (!coordCapturePending_) return;
    coordCapturePending_ = false;
    coordCount_ = n;
    coordCountKnown_ = true;
}

void BifsStreamEncoder::ResetCoordCount() {
    coordCount_ = -1;
    coordCountValid_ = coordCapturePending_ = coordCountKnown_ = false;
}

void BifsStreamEncoder::MapCoordCount(std::int32_t nodeId, std::int32_t n) { coordCountMap_[nodeId] = n; }

void BifsStreamEncoder::UseMappedCoordCount(std::int32_t nodeId) {
    const auto it = coordCountMap_.find(nodeId);
    // An unknown ID changes nothing, so a pending capture stays armed and can still take a count.
    if (it == coordCountMap_.end()) return;
    // Disarms the capture so that a later SetCoordCount cannot replace the mapped count. The valid
    // flag is left as it was, and until it is set GetCoordCount still returns -1.
    coordCapturePending_ = false;
    coordCount_ = it->second;
    coordCountKnown_ = true;
}

// ---- bit syntax ------------------------------------------------------------------

Status BifsStreamEncoder::EncodeString(const char* bytes, std::int32_t n) {
    std::int32_t lengthBits = 0;
    // Counts the significant bits of n, which must not be negative: 31 is the most that the 5-bit
    // field can hold. For n = 5 this gives 3, so the output is 00011, 101 and five bytes, 48 bits
    // in all. For n = 0 the width is 0 and no bytes follow.
    for (std::uint32_t v = static_cast<std::uint32_t>(n); v; v >>= 1) ++lengthBits;
    Status s = PutBits(static_cast<std::uint64_t>(lengthBits), 5, "value.lengthBits");
    if (Succeeded(s)) s = PutBits(static_cast<std::uint64_t>(n), lengthBits, "value.length");
    for (std::int32_t i = 0; i < n && Succeeded(s); ++i)
        s = PutBits(static_cast<std::uint8_t>(bytes[i]), 8, "value");
    return s;
}

Status BifsStreamEncoder::EncodeNameBytes(const char* name) {
    Status s = status::kOk;
    // The name ends at its first zero byte; an empty name is coded as the terminator alone. The
    // cast keeps bytes from 0x80 up from being sign-extended.
    for (const char* c = name; *c && Succeeded(s); ++c) s = PutBits(static_cast<std::uint8_t>(*c), 8, "value [c]");
    return Succeeded(s) ? PutBits(0, 8, "end of string") : s;
}

void BifsStreamEncoder::SkipIfStuck(std::int64_t tokenBefore) {
    SceneLexer& lexer = TheSceneLexer();
    if (lexer.TokenPosition() != tokenBefore || lexer.token == kTokenEnd) return;
    // An error already recorded explains the stall better, so no second one is added. Either way
    // HasError is now true and the frame will not be delivered.
    if (!lexer.HasError()) lexer.Error("Unexpected symbol");
    lexer.NextToken();
}

void BifsStreamEncoder::CheckUnitSize(std::int64_t more) const {
    // The limit is 2^27 bytes, or 2^30 bits, and reaching it exactly already fails. The 64-bit
    // type of more keeps the sum from overflowing. The message shows 2^27 >> 20 = 128 MiB.
    if (_bitBuffer && _bitBuffer->BytesWritten() + more >= kLargestUnitBytes)
        throw ExceptionInputLimit("Access unit larger than " + std::to_string(kLargestUnitBytes >> 20) + " MiB");
}

void BifsStreamEncoder::Fail(Status status, const char* message) {
    // Recorded before the throw because Process adds no message of its own for BifsCompileError.
    TheSceneLexer().Error(message);
    throw BifsCompileError{status};
}

// ---- command buffers ----------------------------------------------------------------

CommandBufferEncoder::CommandBufferEncoder(TextString& target, const BifsStreamEncoder& parent) : target_(target) {
    // A constructor has no status to return, so any failure to get a bit buffer is thrown as
    // bad_alloc, which Process turns into kNoMemory.
    if (Failed(CreateBitBuffer())) throw std::bad_alloc();
    CopyOutputsFrom(&parent);
    // Flags and the PROTO in force carry over from the parent. The quantization node and
    // coordinate counts do not; they start at their defaults. The target string is held by
    // reference and must outlive this encoder.
    SetFlags(parent.Flags());
    SetCurrentProto(parent.CurrentProto());
}

Status CommandBufferEncoder::EmitAccessUnit(const std::uint64_t*) {
    const Status s = FlushBits();
    if (Failed(s)) return s;
    // The padded bytes go to the string before Reset clears the buffer. No terminator is added, so
    // 13 bits give 2 bytes here.
    target_.AssignBuffer(reinterpret_cast<const char*>(_bitBuffer->Bytes()), _bitBuffer->BytesWritten());
    _bitBuffer->Reset();
    return status::kOk;
}

Status CommandBufferEncoder::EncodeODCommand() {
    TheSceneLexer().Error("Object descriptor commands are not allowed in a command buffer");
    return status::kCommandSyntax;
}
