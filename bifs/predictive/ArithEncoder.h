// The adaptive arithmetic encoder of predicted values: 16-bit code values,
// bit-plus-follow output and decreasing cumulative frequency tables. It does
// not write to the stream: its bits go one per byte into the field's bit
// array, which the field's writer sends later.
#pragma once

#include <cstdint>
#include <vector>

// One byte per bit, each 0 or 1, in output order.
using BitArray = std::vector<std::uint8_t>;

class AdaptiveModel {
public:
    // Largest symbol count the coder can hold: the total must stay at or
    // below the rescale limit so that every symbol keeps a non-empty interval.
    static constexpr std::int32_t kMaxSymbols = 1 << 13;
    static constexpr std::int32_t kRescaleTotal = 16383;

    // Symbols 0 .. n-1, each counted once. Throws PredictiveEncoderError for
    // n outside 1 .. kMaxSymbols.
    void Init(std::int32_t n);
    void InitRange(std::int32_t lowest, std::int32_t highest);
    void Update(std::int32_t symbol);

    std::int32_t SymbolCount() const { return symbolCount_; }
    // cum[i]: counts of symbols i .. count-1; cum[0] the total, cum[count] 0.
    std::int32_t Cumulative(std::int32_t i) const { return cumulative_[static_cast<std::size_t>(i)]; }
    std::int32_t Count(std::int32_t symbol) const { return counts_[static_cast<std::size_t>(symbol)]; }

private:
    std::int32_t lowest_ = 0;
    std::int32_t highest_ = 255;
    std::int32_t symbolCount_ = 256;
    std::vector<std::int32_t> cumulative_;
    std::vector<std::int32_t> counts_;
};

class ArithEncoder {
public:
    static constexpr std::int32_t kTop = 0xffff;
    static constexpr std::int32_t kHalf = 0x8000;
    static constexpr std::int32_t kFirstQuarter = 0x4000;
    static constexpr std::int32_t kThirdQuarter = 0xc000;
    // A 1 is inserted in front of any bit that follows this many 0 bits.
    static constexpr std::int32_t kMarkerRun = 22;

    explicit ArithEncoder(BitArray& output) : output_(&output) { Reset(); }

    void Reset();
    // Codes the symbol and adapts the model; *bits receives the bits appended
    // plus the change in pending follow bits.
    void EncodeSymbolCounted(std::int32_t symbol, AdaptiveModel& model, const char* traceName, std::int32_t* bits);
    void EncodeSymbol(std::int32_t symbol, AdaptiveModel& model);
    void EncodeInterval(std::int32_t symbol, const AdaptiveModel& model) { Narrow(symbol, model); }
    // Terminates the code word and resets; the bits appended, a marker included.
    std::int32_t Flush();

    std::int32_t Low() const { return low_; }
    std::int32_t High() const { return high_; }
    std::int32_t Follow() const { return follow_; }

private:
    void Narrow(std::int32_t symbol, const AdaptiveModel& model);
    void OutputBitPlusFollow(std::uint8_t bit, const char* traceName);
    void OutputBit(std::uint8_t bit, const char* traceName);

    std::int32_t low_ = 0;
    std::int32_t high_ = kTop;
    std::int32_t range_ = 0;
    std::int32_t bitsOut_ = 0;
    std::int32_t follow_ = 0;
    std::int32_t zeroRun_ = 0;
    BitArray* output_;
};
