// A reader of the predictive coder's arithmetic code words, written from the
// coder's definition (16-bit code values, decreasing cumulative counts with
// the rescale at 16383, a 1 inserted after 22 zero bits, a two-bit flush)
// and sharing no code with the encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

// The frequency model as the coder's definition gives it.
class TestModel {
public:
    explicit TestModel(int symbols) : counts_(static_cast<std::size_t>(symbols), 1), cum_(counts_.size() + 1) { Rebuild(); }
    int Symbols() const { return static_cast<int>(counts_.size()); }
    int Total() const { return cum_[0]; }
    // Sum of the counts of symbols s .. n-1.
    int CumFrom(int s) const { return cum_[static_cast<std::size_t>(s)]; }
    void Update(int s) {
        if (Total() == 16383) {
            for (int& c : counts_) c = (c + 1) / 2;
        }
        ++counts_[static_cast<std::size_t>(s)];
        Rebuild();
    }

private:
    void Rebuild() {
        cum_.back() = 0;
        for (std::size_t i = counts_.size(); i-- > 0;) cum_[i] = cum_[i + 1] + counts_[i];
    }
    std::vector<int> counts_;
    std::vector<int> cum_;
};

// Decodes one code word starting at a bit position; End() is where the
// word's bits stop (the encoder's flush adds two bits beyond the last shift).
class TestArithDecoder {
public:
    TestArithDecoder(const std::vector<std::uint8_t>& bits, std::size_t start) : bits_(bits), start_(start), pos_(start) {
        for (int i = 0; i < 16; ++i) value_ = 2 * value_ + ReadBit();
    }

    int Decode(TestModel& model) {
        const int total = model.Total();
        const int range = high_ - low_ + 1;
        const int target = ((value_ - low_ + 1) * total - 1) / range;
        int s = 0;
        while (model.CumFrom(s + 1) > target) ++s;
        high_ = low_ + range * model.CumFrom(s) / total - 1;
        low_ = low_ + range * model.CumFrom(s + 1) / total;
        for (;;) {
            if (high_ < 0x8000) {
            } else if (low_ >= 0x8000) {
                value_ -= 0x8000, low_ -= 0x8000, high_ -= 0x8000;
            } else if (low_ >= 0x4000 && high_ < 0xc000) {
                value_ -= 0x4000, low_ -= 0x4000, high_ -= 0x4000;
            } else {
                break;
            }
            low_ = 2 * low_;
            high_ = 2 * high_ + 1;
            value_ = 2 * value_ + ReadBit();
            ++shifts_;
        }
        model.Update(s);
        return s;
    }

    // The position after the word: shifts + 2 code bits, counting the
    // markers inserted among them.
    std::size_t End() const {
        std::size_t pos = start_;
        int run = 0;
        for (int real = 0; real < shifts_ + 2; ++real) {
            if (run == 22) ++pos, run = 0;  // the marker
            if (pos >= bits_.size()) throw std::runtime_error("code word past the end");
            run = bits_[pos] ? 0 : run + 1;
            ++pos;
        }
        return pos;
    }
    int Markers() const { return markers_; }

private:
    int ReadBit() {
        if (run_ == 22) {
            ++pos_;
            run_ = 0;
            ++markers_;
        }
        const int b = pos_ < bits_.size() ? bits_[pos_] : 0;
        ++pos_;
        run_ = b ? 0 : run_ + 1;
        return b;
    }

    const std::vector<std::uint8_t>& bits_;
    std::size_t start_;
    std::size_t pos_;
    int run_ = 0;
    int low_ = 0, high_ = 0xffff, value_ = 0;
    int shifts_ = 0;
    int markers_ = 0;
};
