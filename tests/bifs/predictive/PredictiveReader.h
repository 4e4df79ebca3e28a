// A reader of predictive MF fields written from the field's bit syntax: the
// header (NbBits, numberOfFields, IPPolicy), the runs with their optional
// headers (intervalWidth and intraInterval, CompNbBits, CompMin), raw intra values and
// arithmetic-coded residuals, which it adds back into each run's
// reconstruction. It shares no code with the encoder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/bifs/predictive/ArithDecoder.h"

struct PredictiveFamily {
    enum Kind { Linear, Rotation, Normal } kind = Linear;
    int components = 1;  // linear families: 1, 2 or 3
    int models = 1;      // linear families: one model per component, or one for all
    int nbBits = 8;      // the levels' bit count (rotations, normals: normalNbBits)
};

struct RunHeader {
    int start = 0;
    bool hasQP = false;
    int intervalWidth = 0;
    int interval = 0;
    bool hasCompNbBits = false;
    int compNbBits = 0;
    bool hasCompMin = false;
    std::vector<int> compMin;
};

// A decoded value: linear levels; rotations {orientation, c0, c1, c2};
// normals {direction, orientation, c0, c1}.
using Levels = std::vector<int>;

struct DecodedField {
    int nbBits = 0, count = 0, policy = 0;
    std::vector<RunHeader> runs;
    std::vector<Levels> values;
};

class PredictiveReader {
public:
    PredictiveReader(const std::string& bits, PredictiveFamily family) : bits_(bits), f_(family) {
        for (char c : bits) raw_.push_back(c == '1');
    }

    // As a decoder reads the field: an intra value at 0, then (policy 1) at
    // every multiple of the interval in force or (policy 2) wherever isIntra
    // is 1; each intra value may carry a header (hasQP), and only a header
    // resets the adaptive models.
    DecodedField Read() {
        DecodedField out;
        out.nbBits = Get(5);
        out.count = Get(out.nbBits);
        out.policy = Get(2);
        int compNbBits = 0, interval = 0;
        std::vector<int> compMin(static_cast<std::size_t>(MinimumCount()), 0);
        std::vector<TestModel> models;
        TestModel directions(2);
        for (int i = 0; i < out.count;) {
            RunHeader h;
            h.start = i;
            h.hasQP = i == 0 || Get(1);  // under policy 2 after its isIntra 1
            if (h.hasQP) {
                if (out.policy == 1) {
                    h.intervalWidth = Get(5);
                    interval = Get(h.intervalWidth);
                    if (interval <= 0) throw std::runtime_error("intraInterval 0");
                }
                h.hasCompNbBits = i == 0 || Get(1);
                if (h.hasCompNbBits) compNbBits = Get(5);
                h.hasCompMin = i == 0 || Get(1);
                if (h.hasCompMin)
                    for (int& m : compMin) m = Get(f_.nbBits + 1) - (1 << f_.nbBits);
                models.assign(static_cast<std::size_t>(f_.kind == PredictiveFamily::Linear ? f_.components : 1),
                              TestModel(1 << compNbBits));
                directions = TestModel(2);
            }
            h.interval = interval;
            h.compNbBits = compNbBits;
            h.compMin = compMin;
            out.runs.push_back(h);

            Levels r = ReadRaw();
            out.values.push_back(r);
            ++i;
            if (out.policy == 2) {
                // One code word per predicted value.
                while (i < out.count && Get(1) == 0) {
                    TestArithDecoder word(raw_, pos_);
                    r = Predicted(word, models, directions, compMin, r);
                    pos_ = word.End();
                    out.values.push_back(r);
                    ++i;
                }
                continue;
            }
            int end = out.count;
            if (out.policy == 1) end = std::min<long long>(out.count, (static_cast<long long>(h.start) / interval + 1) * interval);
            if (i < end) {
                TestArithDecoder word(raw_, pos_);
                for (; i < end; ++i) {
                    r = Predicted(word, models, directions, compMin, r);
                    out.values.push_back(r);
                }
                pos_ = word.End();
            }
        }
        if (pos_ != raw_.size()) throw std::runtime_error("bits left: " + std::to_string(raw_.size() - pos_));
        return out;
    }

private:
    int Get(int n) {
        if (pos_ + static_cast<std::size_t>(n) > raw_.size()) throw std::runtime_error("past the end");
        int v = 0;
        for (int k = 0; k < n; ++k) v = 2 * v + raw_[pos_++];
        return v;
    }
    int MinimumCount() const { return f_.kind == PredictiveFamily::Linear && f_.models > 1 ? f_.components : 1; }
    int Half() const { return 1 << (f_.nbBits - 1); }

    Levels ReadRaw() {
        Levels v;
        switch (f_.kind) {
            case PredictiveFamily::Linear:
                for (int k = 0; k < f_.components; ++k) v.push_back(Get(f_.nbBits));
                break;
            case PredictiveFamily::Rotation:
                v.push_back(Get(2));
                for (int k = 0; k < 3; ++k) v.push_back(Get(f_.nbBits));
                break;
            case PredictiveFamily::Normal:
                v.push_back(Get(1));
                v.push_back(Get(2));
                for (int k = 0; k < 2; ++k) v.push_back(Get(f_.nbBits));
                break;
        }
        return v;
    }

    Levels Predicted(TestArithDecoder& word, std::vector<TestModel>& models, TestModel& directions,
                     const std::vector<int>& compMin, const Levels& previous) {
        const auto minimum = [&](int k) { return compMin[static_cast<std::size_t>(compMin.size() > 1 ? k : 0)]; };
        if (f_.kind == PredictiveFamily::Linear) {
            Levels r = previous;
            for (int k = 0; k < f_.components; ++k) {
                TestModel& m = models[static_cast<std::size_t>(f_.models > 1 ? k : 0)];
                r[static_cast<std::size_t>(k)] += word.Decode(m) + minimum(k);
            }
            return r;
        }
        const int D = f_.kind == PredictiveFamily::Rotation ? 4 : 3;
        int sign = 1;  // the difference's direction, as a sign
        if (f_.kind == PredictiveFamily::Normal) sign = word.Decode(directions) == 0 ? 1 : -1;
        std::vector<long long> delta;
        for (int k = 0; k < D - 1; ++k) delta.push_back(word.Decode(models[0]) + minimum(0) - Half());
        return AddDifference(previous, delta, sign, D);
    }

    // The reconstruction plus a difference in its frame: when a component
    // leaves -M .. M, the component of that index becomes the largest one.
    Levels AddDifference(const Levels& previous, const std::vector<long long>& delta, int deltaSign, int D) {
        const bool normal = D == 3;
        const std::size_t first = normal ? 2 : 1;  // where the components start
        int orientation = previous[first - 1];
        int direction = normal ? (previous[0] == 0 ? 1 : -1) : 1;
        const long long M = Half() - 1;
        std::vector<long long> t;
        for (int k = 0; k < D - 1; ++k) t.push_back(previous[first + static_cast<std::size_t>(k)] - Half() + delta[static_cast<std::size_t>(k)]);
        int out = -1;
        for (int k = 0; k < D - 1 && out < 0; ++k)
            if (std::llabs(t[static_cast<std::size_t>(k)]) > M) out = k;
        std::vector<long long> c = t;
        int s = 1;
        if (out >= 0) {
            const int i = out + 1;
            s = t[static_cast<std::size_t>(out)] > 0 ? 1 : -1;
            orientation = (orientation + i) % D;
            for (int j = 0; j < D - 1; ++j) {
                const int m = (i + j) % D;
                c[static_cast<std::size_t>(j)] = m == D - 1 ? 2 * s * M - t[static_cast<std::size_t>(i - 1)]
                                                            : s * t[static_cast<std::size_t>(m)];
            }
        }
        Levels r;
        if (normal) r.push_back(direction * deltaSign * s == 1 ? 0 : 1);
        r.push_back(orientation);
        for (long long v : c) r.push_back(static_cast<int>(v + Half()));
        return r;
    }

    std::string bits_;
    PredictiveFamily f_;
    std::vector<std::uint8_t> raw_;
    std::size_t pos_ = 0;
};
