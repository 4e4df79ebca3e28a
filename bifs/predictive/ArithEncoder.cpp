/*
 * Turns symbols into bits by narrowing a 16-bit interval in proportion to adaptive counts, and
 * appends the bits to an array. A model needs Init or InitRange before its first symbol, since its
 * tables start empty. Coding a symbol narrows first and updates the counts after, so a decoder can
 * repeat the same steps. Flush ends the code word and resets the encoder, but not the models.
 */
#include "bifs/predictive/ArithEncoder.h"

#include <cstdio>
#include <string>

#include "bifs/predictive/PredictiveErrors.h"

void AdaptiveModel::Init(std::int32_t n) {
    if (n < 1 || n > kMaxSymbols) {
        throw PredictiveEncoderError("a model of " + std::to_string(n) + " symbols exceeds the arithmetic coder (at most " +
                                     std::to_string(kMaxSymbols) + ")");
    }
    InitRange(0, n - 1);
}

void AdaptiveModel::InitRange(std::int32_t lowest, std::int32_t highest) {
    const std::int64_t n = static_cast<std::int64_t>(highest) - lowest + 1;
    if (n < 1 || n > kMaxSymbols) {
        throw PredictiveEncoderError("a model of " + std::to_string(n) + " symbols exceeds the arithmetic coder");
    }
    lowest_ = lowest;
    highest_ = highest;
    symbolCount_ = static_cast<std::int32_t>(n);
    counts_.assign(static_cast<std::size_t>(n), 1);
    cumulative_.resize(static_cast<std::size_t>(n) + 1);
    // Four symbols start as 4 3 2 1 0.
    for (std::int32_t i = 0; i <= symbolCount_; ++i) cumulative_[static_cast<std::size_t>(i)] = symbolCount_ - i;
}

void AdaptiveModel::Update(std::int32_t symbol) {
    // Halving rounds up, so a count of 1 stays 1 and its symbol keeps an interval. With at most
    // 8192 symbols the total drops to 12287 or less.
    if (cumulative_[0] == kRescaleTotal) {
        std::int32_t cum = 0;
        for (std::int32_t i = symbolCount_ - 1; i >= 0; --i) {
            auto& count = counts_[static_cast<std::size_t>(i)];
            count = (count + 1) / 2;
            cum += count;
            cumulative_[static_cast<std::size_t>(i)] = cum;
        }
        cumulative_[static_cast<std::size_t>(symbolCount_)] = 0;
    }
    ++counts_[static_cast<std::size_t>(symbol)];
    for (std::int32_t i = 0; i <= symbol; ++i) ++cumulative_[static_cast<std::size_t>(i)];
}

void ArithEncoder::Reset() {
    low_ = 0;
    high_ = kTop;
    bitsOut_ = 0;
    follow_ = 0;
    zeroRun_ = 0;
}

void ArithEncoder::Narrow(std::int32_t symbol, const AdaptiveModel& model) {
    static const char* const kTrace = "Encoding";
    if (symbol < 0 || symbol >= model.SymbolCount()) {
        throw PredictiveEncoderError("symbol " + std::to_string(symbol) + " outside its model of " +
                                     std::to_string(model.SymbolCount()));
    }
    // high_ is set first because both bounds need the old low_. Symbol 0 of a fresh two-symbol
    // model gets the upper half, 32768 to 65535. The largest product, 65536 * 16383, fits a signed
    // 32-bit integer.
    range_ = high_ - low_ + 1;
    const std::int32_t total = model.Cumulative(0);
    high_ = low_ + (range_ * model.Cumulative(symbol)) / total - 1;
    low_ = low_ + (range_ * model.Cumulative(symbol + 1)) / total;
    bitsOut_ = 0;
    for (;;) {
        if (high_ < kHalf) {
            OutputBitPlusFollow(0, kTrace);
        } else if (low_ >= kHalf) {
            OutputBitPlusFollow(1, kTrace);
            low_ -= kHalf;
            high_ -= kHalf;
        } else if (low_ >= kFirstQuarter && high_ < kThirdQuarter) {
            // The interval straddles the middle, so the bit is still open; one opposite bit is
            // owed after the next decided one.
            ++follow_;
            low_ -= kFirstQuarter;
            high_ -= kFirstQuarter;
        } else {
            break;
        }
        low_ = 2 * low_;
        high_ = 2 * high_ + 1;
    }
}

void ArithEncoder::OutputBitPlusFollow(std::uint8_t bit, const char* traceName) {
    OutputBit(bit, traceName);
    for (; follow_ > 0; --follow_) OutputBit(static_cast<std::uint8_t>(bit ^ 1), traceName);
}

void ArithEncoder::OutputBit(std::uint8_t bit, const char* traceName) {
    if (zeroRun_ == kMarkerRun) {
        output_->push_back(1);
        ++bitsOut_;
        zeroRun_ = 0;
        std::fprintf(stderr, "[Message]ArithEncoder : marker bit!%s\n", traceName);
    }
    output_->push_back(bit);
    ++bitsOut_;
    zeroRun_ = bit ? 0 : zeroRun_ + 1;
}

void ArithEncoder::EncodeSymbolCounted(std::int32_t symbol, AdaptiveModel& model, const char* /*traceName*/,
                                       std::int32_t* bits) {
    // Pending bits are charged to the symbol that causes them: if two were owed and this one emits
    // three bits, it counts 3 - 2 = 1.
    const std::int32_t followBefore = follow_;
    Narrow(symbol, model);
    *bits = bitsOut_ + (follow_ - followBefore);
    model.Update(symbol);
}

void ArithEncoder::EncodeSymbol(std::int32_t symbol, AdaptiveModel& model) {
    Narrow(symbol, model);
    model.Update(symbol);
}

std::int32_t ArithEncoder::Flush() {
    static const char* const kTrace = "AAE flush";
    bitsOut_ = 0;
    // One more follow bit makes the ending 01 or 10, a quarter that lies wholly inside the final
    // interval.
    ++follow_;
    OutputBitPlusFollow(low_ < kFirstQuarter ? 0 : 1, kTrace);
    const std::int32_t appended = bitsOut_;
    Reset();
    return appended;
}
