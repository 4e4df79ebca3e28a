// zarvel-encode's WAV reader over arbitrary file contents: headers, chunk
// sizes and data that end anywhere.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/InputFiles.h"

// Writes the input to a temporary file, since the reader opens by path, then reads it to the end
// and traps if more bytes came out than the reader itself announced.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The process id keeps fuzzers running side by side off each other's file.
    static const std::string path = "/tmp/zv-wav-fuzz-" + std::to_string(getpid()) + ".wav";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    zv::tool::WavFile wav;
    if (wav.Open(path).empty()) {
        std::vector<std::uint8_t> buffer(4096);
        std::int64_t total = 0;
        for (std::int64_t got; (got = wav.Read(buffer.data(), 4096)) > 0;) total += got;
        if (total > wav.DataBytes()) __builtin_trap();
    }
    std::remove(path.c_str());
    return 0;
}
