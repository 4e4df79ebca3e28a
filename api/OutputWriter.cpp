// Output routing: the engine's coded bytes into the multiplexer, the
// application's callbacks, or the block ring written to the output file in
// whole 32,768-byte blocks below the file system's size limit.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "api/ParamsLog.h"
#include "api/ZarvelContext.h"

using namespace zv;

namespace {
// With its top bit set, this value becomes negative (-30707) when MovieBytesToOutput narrows it to
// 16 bits, so the session sees a refusal where 0 means accepted.
constexpr std::uint16_t kStatusWriteRefused = 0x880D;

// The comparison ends where the prefix ends, so longer names still match: "ntfs-3g" starts with
// "NTFS", while "NT" fails because the text runs out first.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        // The cast to unsigned char is needed because tolower is undefined for negative char
        // values other than EOF.
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// The application's callbacks take at most 2^31 - 1 bytes at a time.
std::int32_t CallInPieces(ZvOutputCallback callback, const std::uint8_t* data, std::int64_t bytes, void* user) {
    // A piece is 2^30 bytes, which fits the callback's 32-bit count: 2.5 * 2^30 bytes go out as
    // two full pieces and one of 2^29.
    constexpr std::int64_t kPiece = 1 << 30;
    std::int32_t result = 0;
    // The test comes last, so the callback runs once even for zero bytes. A nonzero result ends
    // the loop and is returned with the remaining pieces unsent.
    do {
        const std::int64_t n = std::min(bytes, kPiece);
        result = callback(data, static_cast<std::int32_t>(n), user);
        data += n;
        bytes -= n;
    } while (bytes > 0 && result == 0);
    return result;
}
}  // namespace

// The first error code stays until writerError is reset, so later failures cannot hide the cause.
// outputLost is set in either case and makes the video and audio callbacks drop what follows.
void ZarvelContext::LatchWriterError(ZvError code) {
    if (writerError == ZV_OK) writerError = code;
    outputLost = true;
}

namespace zv {

// The engine gets 0 whatever happens; a loss is reported through writerError and outputLost
// instead.
std::int32_t VideoOutputCallback(const std::uint8_t* data, std::int32_t size, void* user) {
    auto* ctx = static_cast<ZarvelContext*>(user);
    if (ctx == nullptr || size <= 0 || data == nullptr) return 0;
    // Re-entered routing, or output after a loss: the bytes are dropped.
    if (ctx->outputBusy.load() != 0 || ctx->outputLost) return 0;
    // Both stream callbacks share this flag, so audio output raised from inside the application's
    // video callback is dropped, and the reverse. Each path that sets it must reach the reset at
    // the end, or all later stream output would be discarded.
    ctx->outputBusy = 1;
    if (ctx->videoMultiplexFn != nullptr) {
        // Zero from the multiplexer means the bytes were taken, and they are counted only then.
        if (ctx->videoMultiplexFn(data, size, ctx) == 0)
            ctx->multiplexByteCount += size;
        else
            ctx->LatchWriterError(ZV_ERROR_OUTPUT_REFUSED);
    } else if (ctx->videoOutputCB != nullptr) {
        // The application's return value is not examined here, unlike that of the multiplexer.
        ctx->videoOutputCB(data, size, ctx->videoUserData);
    } else {
        // Appending may leave a partly filled block; flushing writes whole blocks only, so the
        // remainder waits in the ring for more data or for CloseOutputFile.
        ctx->AppendOutput(data, size);
        ctx->FlushOutput();
    }
    ctx->outputBusy = 0;
    return 0;
}

std::int32_t AudioOutputCallback(const std::uint8_t* data, std::int32_t size, void* user) {
    auto* ctx = static_cast<ZarvelContext*>(user);
    if (ctx == nullptr || size <= 0 || data == nullptr) return 0;
    if (ctx->outputBusy.load() != 0 || ctx->outputLost) return 0;
    ctx->outputBusy = 1;
    if (ctx->audioMultiplexFn != nullptr) {
        if (ctx->audioMultiplexFn(data, size, nullptr) != 0) ctx->LatchWriterError(ZV_ERROR_OUTPUT_REFUSED);
    } else if (ctx->bVideoEncode != 0 && ctx->audioOutputCB == nullptr) {
        // No place for this stream; the open refuses such jobs.
    } else if (ctx->audioOutputCB != nullptr) {
        ctx->audioOutputCB(data, size, ctx->audioUserData);
    } else {
        ctx->AppendOutput(data, size);
        ctx->FlushOutput();
    }
    ctx->outputBusy = 0;
    return 0;
}

// The size is in bits, so 4096 means 512 bytes. outputBusy is not tested, so this routine still
// accepts bytes while a stream callback holds the flag.
std::int32_t MultiplexOutputCallback(const std::uint8_t* data, std::int64_t sizeInBits, void* user) {
    auto* ctx = static_cast<ZarvelContext*>(user);
    if (ctx == nullptr || sizeInBits <= 0 || data == nullptr) return 0;
    const std::int64_t bytes = sizeInBits / 8;
    ctx->multiplexByteCount += bytes;
    if (ctx->multiplexOutputCB != nullptr) {
        const std::int32_t r = CallInPieces(ctx->multiplexOutputCB, data, bytes, ctx->multiplexUserData);
        // The caller refused bytes of its program stream (the end code among
        // them): output is lost. A refused movie fails the MP4 session instead.
        if (r < 0 && ctx->mpeg4Mode == 0) ctx->LatchWriterError(ZV_ERROR_OUTPUT_REFUSED);
        // The result goes back unchanged because MP4WriteCallback turns a negative one into a
        // refusal.
        return r;
    }
    ctx->AppendOutput(data, bytes);
    ctx->FlushOutput();
    return 0;
}

std::uint16_t MP4WriteCallback(const std::uint8_t* data, std::int64_t size, void* user) {
    auto* ctx = static_cast<ZarvelContext*>(user);
    if (ctx == nullptr || size < 0) return kStatusWriteRefused;
    // Ring and file failures do not show in the routing's return value, which is 0 on that path.
    // Comparing writerError before and after the call reveals an error raised by these very bytes.
    const ZvError before = ctx->writerError;
    const std::int32_t r = MultiplexOutputCallback(data, size * 8, ctx);
    if (r < 0 || (before == ZV_OK && ctx->writerError != ZV_OK)) return kStatusWriteRefused;
    return 0;
}

std::int32_t InputFrameRequestCallback(const std::uint8_t* source, std::uint8_t* destination, void* user) {
    auto* ctx = static_cast<ZarvelContext*>(user);
    if (ctx != nullptr) ctx->CallInputFrameCallback(source, destination);
    return 0;
}

}  // namespace zv

// ---- Block ring ---------------------------------------------------------------------------

void ZarvelContext::ResetOutputRing() {
    // Clearing an entry also drops its pointer, so AllocateOutputRing must run again before
    // anything is appended. The memory itself is not released here.
    for (RingBlock& b : blocks) b = RingBlock {};
    blockSize = kBlockSize;
    ringBytes = 524288;
    blockCount = 16;
    fillIndex = writeIndex = blocksWritten = blocksFilled = 0;
}

// Clearing the pointer and the entries makes a later AppendOutput latch ZV_ERROR_NO_DESTINATION
// instead of touching freed memory.
void ZarvelContext::FreeRing() {
    platform::FreeLarge(ringMemory, ringAllocation);
    ringMemory = nullptr;
    ringAllocation = 0;
    blocks.clear();
}

// Copies the bytes into the ring, across block borders where needed. It returns 0 when all were
// stored, -1 on an error and 1 when the ring stayed full and the rest was dropped.
std::int32_t ZarvelContext::AppendOutput(const std::uint8_t* data, std::int64_t size) {
    if (writerError != ZV_OK) return -1;
    if (size <= 0) return 0;
    if (ringMemory == nullptr || blocks.empty()) {
        LatchWriterError(ZV_ERROR_NO_DESTINATION);
        return -1;
    }
    while (size > 0) {
        RingBlock* block = &blocks[static_cast<std::size_t>(fillIndex)];
        // The fill position meets a full block only after going all the way round to the oldest
        // unwritten one, so the whole ring is full.
        if (block->full != 0) {
            // A large piece of output: write what is complete before giving up.
            if (outputFile != platform::kInvalidFile && !SizeLimitReached())
                WriteOutputBlocks(blocksFilled - blocksWritten);
            if (writerError != ZV_OK) return -1;
            if (block->full != 0) {
                // Reaching the size limit is not an overflow, so this code is kept for a ring that
                // could not be emptied for another reason.
                if (!SizeLimitReached()) LatchWriterError(ZV_ERROR_OUTPUT_OVERFLOW);
                return 1;
            }
        }
        const std::int64_t room = blockSize - block->fill;
        // With 32,768-byte blocks and 32,000 bytes already in one, a piece of 2,000 puts 768 here
        // and 1,232 in the next block.
        const std::int64_t n = std::min(size, room);
        std::memcpy(block->pointer + block->fill, data, static_cast<std::size_t>(n));
        block->fill += static_cast<std::uint32_t>(n);
        data += n;
        size -= n;
        if (block->fill == blockSize) {
            block->full = 1;
            ++blocksFilled;
            if (++fillIndex == blockCount) fillIndex = 0;
        }
    }
    return 0;
}

std::int32_t ZarvelContext::FlushOutput() {
    if (outputFile == platform::kInvalidFile) return 0;
    // Lost output stops the routing; only a failed write stops the file.
    if (fileStopped) return -1;
    // Both counters are running totals that never wrap with the indexes, so their difference is
    // the number of full blocks waiting.
    if (blocksFilled <= blocksWritten || isOpen == 0) return 0;
    WriteOutputBlocks(blocksFilled - blocksWritten);
    return 0;
}

// A write that fell short stops the file where its last whole block ends; the
// file-size limit is told apart from other failures.
ZvError ZarvelContext::StopFileAfterShortWrite() {
    // The system error is read first, since truncating or logging could replace it.
    const bool limit = platform::IsFileSizeLimitError(platform::GetLastError());
    // fileBytes counts completed writes only, so cutting there removes the fragment of the failed
    // one.
    platform::TruncateFile(outputFile, fileBytes);
    fileStopped = true;
    // This assigns directly instead of latching, so the file failure replaces an earlier code.
    writerError = limit ? ZV_ERROR_FILE_SIZE_LIMIT : ZV_ERROR_FAILED;
    outputLost = true;
    LogParamsText(limit ? "Max File Size For OS" : "ERROR Write File Failed ");
    return writerError;
}

ZvError ZarvelContext::WriteOutputBlocks(std::int64_t n) {
    if (SizeLimitReached()) return ZV_ERROR_FILE_SIZE_LIMIT;
    if (n < 1) return ZV_OK;
    for (std::int64_t i = 0; i < n; ++i) {
        RingBlock& block = blocks[static_cast<std::size_t>(writeIndex)];
        // A block that is not full ends the run early, which keeps a count that is too high from
        // writing unfinished data.
        if (block.full == 0 || isOpen == 0) break;
        std::size_t written = 0;
        if (!platform::WriteFile(outputFile, block.pointer, blockSize, &written)) return StopFileAfterShortWrite();
        bytesWritten += static_cast<std::int64_t>(written);
        fileBytes += static_cast<std::int64_t>(written);
        block.fill = 0;
        // Clearing the flag hands the block back to AppendOutput, so it must follow the write.
        block.full = 0;
        if (++writeIndex == blockCount) writeIndex = 0;
        ++blocksWritten;
        if (SizeLimitReached()) {
            LogParamsText("Max File Size For OS");
            return ZV_ERROR_FILE_SIZE_LIMIT;
        }
    }
    return ZV_OK;
}

// The ring comes before the file, so that the file is made only once the rest
// of the start has succeeded and a failed start leaves an earlier file alone.
ZvError ZarvelContext::AllocateOutputRing() {
    ringBytes = kRingBytes;
    blockCount = ringBytes / blockSize;
    // The allocation is one block larger than the area that the entries point into.
    ringAllocation = static_cast<std::size_t>(blockSize) + kRingBytes;
    ringMemory = static_cast<std::uint8_t*>(platform::AllocLarge(ringAllocation));
    if (ringMemory == nullptr) {
        ringAllocation = 0;
        return ZV_ERROR_OUT_OF_MEMORY;
    }
    blocks.assign(blockCount, RingBlock {});
    // Block i starts at i * blockSize, so block 3 begins at byte 98,304 with 32,768-byte blocks.
    for (std::uint32_t i = 0; i < blockCount; ++i) blocks[i].pointer = ringMemory + static_cast<std::size_t>(i) * blockSize;
    fillIndex = writeIndex = blocksFilled = blocksWritten = 0;
    return ZV_OK;
}

ZvError ZarvelContext::OpenOutputFile() {
    // The error stands while the open is in progress, so an early return leaves AppendOutput
    // refusing data; it is cleared at the end.
    writerError = ZV_ERROR_FAILED;
    fileStopped = false;
    fileBytes = 0;
    if (outputFileName.empty()) return ZV_ERROR_FAILED;
    outputFile = platform::OpenFile(outputFileName.c_str(), platform::OpenMode::CreateAlways);
    if (outputFile == platform::kInvalidFile) {
        LogParamsText(" ");
        LogParamsText(" Unable To Open Output File");
        return ZV_ERROR_FAILED;
    }
    outputIsRegularFile = platform::IsRegularFile(outputFile);
    bytesWritten = 0;
    // This limit remains when the file system has no name or matches neither prefix below.
    sizeLimit = kSizeLimitDefault;
    const std::string fileSystem = platform::FileSystemName(outputFileName.c_str());
    if (!fileSystem.empty()) {
        LogParamsText(" ");
        if (StartsWithNoCase(fileSystem, "NTFS")) {
            sizeLimit = 0;
            LogParamsText("File System is NTFS");
        } else if (StartsWithNoCase(fileSystem, "FAT32")) {
            sizeLimit = kSizeLimitFat32;
            LogParamsText("File System is FAT32");
        } else {
            LogParamsText("File System is FAT16 or UNKNOWN");
        }
    }
    writerError = ZV_OK;
    return ZV_OK;
}

std::int32_t ZarvelContext::CloseOutputFile() {
    if (outputFile != platform::kInvalidFile) {
        // The last, partial block goes after the whole ones. The descriptor
        // stands at their end already, so a pipe or a device takes it too.
        if (ringMemory != nullptr && !blocks.empty() && !fileStopped) {
            // After 70,000 bytes, two whole blocks hold 65,536 and this one holds the last 4,464.
            const RingBlock& last = blocks[static_cast<std::size_t>(fillIndex)];
            if (last.full == 0 && last.fill > 0) {
                std::size_t written = 0;
                if (platform::WriteFile(outputFile, last.pointer, last.fill, &written)) fileBytes += last.fill;
                else StopFileAfterShortWrite();
            }
        }
        // If the file was stopped earlier, a failing close adds nothing and the first cause is
        // kept.
        if (!platform::CloseFile(outputFile) && !fileStopped) {
            fileStopped = true;
            LatchWriterError(ZV_ERROR_FAILED);
            LogParamsText("ERROR Write File Failed ");
        }
    }
    // The ring is released even without an open file, because a start can fail between allocating
    // the ring and opening the file.
    FreeRing();
    outputFile = platform::kInvalidFile;
    return 0;
}
