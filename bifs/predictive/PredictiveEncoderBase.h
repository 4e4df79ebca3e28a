// The one algorithm behind every predictive field encoder, over an element
// family (PredictiveElements.h).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>

#include "bifs/SceneLexer.h"
#include "bifs/predictive/ElementArray.h"
#include "bifs/predictive/PredictiveElements.h"
#include "bifs/predictive/PredictiveEncoder.h"
#include "bifs/predictive/PredictiveErrors.h"

template <class Family>
class PredictiveEncoderBase : public PredictiveEncoder {
public:
    using V = typename Family::Value;
    using Q = typename Family::Quantized;

    using PredictiveEncoder::PredictiveEncoder;

    void ReadValues(SceneLexer& lexer) override {
        lexer.NextToken();  // past the base name
        if (lexer.token != kTokenOpenBracket) throw PredictiveEncoderError("predictive field: \"[\" expected");
        lexer.NextToken();
        while (lexer.token != kTokenCloseBracket) {
            // Anything but a value or "]" (the end of the text too) ends the
            // list with an error instead of reading on.
            if (!Family::StartsValue(lexer.token)) throw PredictiveEncoderError("predictive field: value expected");
            values_.Append(Family::Parse(lexer, quantizer_));
        }
        count_ = values_.Count();
        lexer.NextToken();
    }

    void PredictAndCode() override {
        modelCount_ = Family::ModelCount(quantizer_);
        nbBits_ = BitsForRange(count_);
        const std::int32_t policy = parameters_.GetPolicy();
        Q lastMinimum = Family::Zero(quantizer_);
        std::int32_t lastBits = 1;
        for (std::int32_t i = 0; i < count_;) {
            const std::int32_t end = RunEnd(i);
            const Q intra = Family::Quantize(values_[i]);
            quantized_.SetAt(i, intra);
            Q reconstruction = intra;
            for (std::int32_t j = i + 1; j < end; ++j) quantized_.SetAt(j, Family::Predict(values_[j], reconstruction));
            symbols_.SetAt(i, intra);
            Family::WriteRaw(intra, bits_);
            SetPosition(i, Size());
            if (end - i - 1 > 0) {
                std::int32_t bits = 0;
                const Q minimum = Family::ComputeCompMin(quantized_, i + 1, end, modelCount_, bits);
                if (!Family::CompMinFits(minimum, modelCount_)) {
                    throw PredictiveEncoderError("predictive field: a run minimum does not fit its bits");
                }
                for (std::int32_t k = i + 1; k < end; ++k) symbols_.SetAt(k, Family::SubtractMin(quantized_[k], minimum));
                lastMinimum = minimum;
                lastBits = bits;
                EncodeAAECRound(bits, i + 1, end, policy == 2);
            }
            // A run without predicted values keeps the last width and minimum
            // (the first run: one bit, minimum 0): its header changes nothing.
            runMinima_.SetAt(i, lastMinimum);
            SetAt(runBitCounts_, i, lastBits);
            i = end;
        }
        parameters_.Rewind();
        // Every value's bits must lie within the array, in order, before any
        // of them is sent.
        for (std::int32_t k = 0, last = 0; k < count_; last = Position(k++)) {
            if (Position(k) < last || Position(k) > Size()) {
                throw PredictiveEncoderError("predictive field: bit positions out of order");
            }
        }
    }

    void Write() override {
        parameters_.Rewind();
        nbBits_ = BitsForRange(count_);
        const std::int32_t policy = parameters_.GetPolicy();
        Q lastMinimum = Family::Zero(quantizer_);  // may refuse: before any bit
        std::int32_t lastBits = 0;
        Put(static_cast<std::uint64_t>(nbBits_), 5, "NbBits");
        Put(static_cast<std::uint64_t>(count_), nbBits_, "numberOfFields");
        Put(static_cast<std::uint64_t>(policy), 2, "IPPolicy");
        for (std::int32_t i = 0; i < count_;) {
            const std::int32_t end = RunEnd(i);
            const bool hasCompNbBits = runBitCounts_[static_cast<std::size_t>(i)] != lastBits;
            bool hasCompMin = true;
            if (hasCompNbBits) {
                lastBits = runBitCounts_[static_cast<std::size_t>(i)];
                lastMinimum = runMinima_[i];
            } else {
                hasCompMin = Family::Differs(runMinima_[i], lastMinimum);
                if (hasCompMin) lastMinimum = runMinima_[i];
            }
            // Every run sends its header, changed or not: a decoder resets its
            // models only where it reads one, and the coder resets them at
            // every run.
            if (i != 0) {
                if (policy == 2) Put(1, 1, "isIntra");
                Put(1, 1, "hasQP");
            }
            WriteIntraHeader(i, policy == 1 ? parameters_.ValueAt(i) : 0, hasCompNbBits, lastBits, hasCompMin, lastMinimum);
            for (std::int32_t j = i; j < end; ++j) {
                if (policy == 2 && j != i) Put(0, 1, "isIntra");
                SendBits(j == 0 ? 0 : positions_[static_cast<std::size_t>(j - 1)],
                         positions_[static_cast<std::size_t>(j)], j == i ? "Intra" : "Pred");
            }
            i = end;
        }
        std::printf("[PredictiveEncoderBase] encoded %d in %d bits (Quantization Type is %d,%d)\n", count_, Size(),
                    quantizer_.category, quantizer_.GetCategoryNbBits(quantizer_.category));
    }

    // The header of one run.
    virtual void WriteIntraHeader(std::int32_t start, std::int32_t interval, bool hasCompNbBits,
                                  std::int32_t compNbBits, bool hasCompMin, const Q& compMin) {
        if (parameters_.GetPolicy() == 1) {
            if (interval <= 0) throw PredictiveEncoderError("predictive field: no intra interval");
            const auto width = static_cast<std::int32_t>(std::bit_width(static_cast<std::uint32_t>(interval)));
            Put(static_cast<std::uint64_t>(width), 5, "intervalWidth");
            Put(static_cast<std::uint64_t>(interval), width, "intraInterval");
        }
        if (start != 0) Put(hasCompNbBits ? 1 : 0, 1, "hasCompNbBits");
        if (hasCompNbBits) Put(static_cast<std::uint64_t>(compNbBits), 5, "CompNbBits");
        if (start != 0) Put(hasCompMin ? 1 : 0, 1, "hasCompMin");
        if (hasCompMin) Family::WriteCompMin(compMin, *writer_, modelCount_);
    }

private:
    // A bit the stream cannot take fails the field instead of leaving it short.
    void Put(std::uint64_t value, std::int32_t n, const char* name) {
        if (Failed(writer_->PutBits(value, n, name))) throw PredictiveEncoderError("predictive field: bits cannot be written");
    }

    std::int32_t Size() const { return static_cast<std::int32_t>(bits_.size()); }

    // The end of the run that starts at the cursor: the next intra position,
    // or the value count.
    std::int32_t RunEnd(std::int32_t start) {
        const std::int32_t next = parameters_.NextIntra();
        const std::int32_t end = next < 0 ? count_ : next;
        if (end <= start || end > count_) throw PredictiveEncoderError("predictive field: intra positions out of order");
        return end;
    }

    static void SetAt(std::vector<std::int32_t>& list, std::int32_t i, std::int32_t value) {
        if (static_cast<std::size_t>(i) >= list.size()) list.resize(static_cast<std::size_t>(i) + 1, 0);
        list[static_cast<std::size_t>(i)] = value;
    }
    void SetPosition(std::int32_t i, std::int32_t value) { SetAt(positions_, i, value); }
    std::int32_t Position(std::int32_t i) const { return positions_[static_cast<std::size_t>(i)]; }

    // One arithmetic code word per run, or per value when flushEach.
    void EncodeAAECRound(std::int32_t compNbBits, std::int32_t begin, std::int32_t end, bool flushEach) {
        AdaptiveModel models[Family::kModelSlots];
        if constexpr (Family::kLogsModels) std::printf("NbAACModels : %d", modelCount_);
        Family::InitModels(models, modelCount_, compNbBits);
        ArithEncoder encoder(bits_);
        for (std::int32_t k = begin; k < end; ++k) {
            std::int32_t c = Family::CodeWithModels(symbols_[k], encoder, models, modelCount_);
            if (k == end - 1) break;
            if (flushEach) {
                const std::int32_t before = c;
                c += encoder.Flush();
                std::printf("[AAEC]oA.GetLength %d ?  bitsT=%d obits=%d nbits=%d\n", Size(), Position(k - 1) + c,
                            before, c);
                // Where the flushed code word really ends: the counted bits
                // include the pending follow bits that the flush writes again.
                SetPosition(k, Size());
            } else {
                SetPosition(k, Position(k - 1) + c);
            }
        }
        encoder.Flush();
        SetPosition(end - 1, Size());
        std::printf("{End if this round} begin=%d; end=%d; oIndx[end-1]=%d; outArray.lg()=%d\n", begin, end,
                    Position(end - 1), Size());
    }

    // Bits [from, to) of the bit array, in pieces of at most 12.
    void SendBits(std::int32_t from, std::int32_t to, const char* firstName) {
        const char* name = firstName;
        for (std::int32_t at = from; at < to;) {
            const std::int32_t n = std::min<std::int32_t>(12, to - at);
            std::uint64_t piece = 0;
            for (std::int32_t b = 0; b < n; ++b) piece = (piece << 1) | bits_.at(static_cast<std::size_t>(at + b));
            Put(piece, n, n == 12 ? name : "#");
            name = "...";
            at += n;
        }
    }

    std::int32_t nbBits_ = 0;
    std::int32_t modelCount_ = 1;
    ElementArray<V> values_;
    ElementArray<Q> quantized_;
    ElementArray<Q> runMinima_;
    std::vector<std::int32_t> runBitCounts_;
    ElementArray<Q> symbols_;
};
