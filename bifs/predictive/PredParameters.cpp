#include "bifs/predictive/PredParameters.h"

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <utility>

#include "FrameworkAPI/RefObject.h"
#include "bifs/InputStream.h"
#include "bifs/SceneLexer.h"
#include "bifs/predictive/PredictiveErrors.h"
#include "od/CompareNoCase.h"

namespace {

constexpr std::int32_t kLineBufferSize = 256;
constexpr const char* kSeparators = " \t\r\n";

// An integer as "%d" takes it from the front of a word: a sign and digits,
// anything after them ignored; false without digits or beyond 32 bits.
bool LeadingInteger(const std::string& word, std::int32_t* value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
    std::int64_t v = 0;
    std::size_t digits = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i, ++digits) {
        v = v * 10 + (word[i] - '0');
        if (v > 2147483648LL) return false;
    }
    if (digits == 0) return false;
    if (negative) v = -v;
    if (v > 2147483647LL) return false;
    *value = static_cast<std::int32_t>(v);
    return true;
}

}  // namespace

PredParameters::PredParameters() { std::fputs("creating PredParameters\n", stdout); }
PredParameters::~PredParameters() { std::fputs("Deleting PredParameters\n", stdout); }

std::int32_t PredParameters::At(const std::vector<std::int32_t>& list, std::int32_t i) {
    return i >= 0 && static_cast<std::size_t>(i) < list.size() ? list[static_cast<std::size_t>(i)] : -1;
}

void PredParameters::SetAt(std::vector<std::int32_t>& list, std::int32_t i, std::int32_t value) {
    if (static_cast<std::size_t>(i) >= list.size()) list.resize(static_cast<std::size_t>(i) + 1, 0);
    list[static_cast<std::size_t>(i)] = value;
}

// Policy 1 places an intra value at every multiple of the interval in force,
// as a decoder counts them; false when the next one lies beyond 32 bits.
bool PredParameters::AddNextMultiple() {
    const std::int32_t s = At(intervals_, cursor_);
    const std::int64_t next = (std::int64_t{At(positions_, cursor_)} / s + 1) * s;
    if (next > INT32_MAX) return false;
    ++cursor_;
    SetAt(positions_, cursor_, static_cast<std::int32_t>(next));
    SetAt(intervals_, cursor_, s);
    return true;
}

void PredParameters::AddIntra(std::int32_t position) {
    if (policy_ != 1) {
        SetAt(positions_, ++cursor_, position);
        return;
    }
    if (At(positions_, cursor_) >= position) return;
    if (At(intervals_, cursor_) <= 0) throw PredictiveParserError("an intra interval must be above 0");
    while (At(positions_, cursor_) < position && AddNextMultiple()) {
    }
}

void PredParameters::SetValue(std::int32_t interval) { SetAt(intervals_, cursor_, interval); }

void PredParameters::Finish(std::int32_t count) {
    if (policy_ == 1) {
        // A reader expects an intra value every interval up to the count, not
        // only up to the last listed position.
        const std::int32_t s = At(intervals_, cursor_);
        while (s > 0 && (std::int64_t{At(positions_, cursor_)} / s + 1) * s < count && AddNextMultiple()) {
        }
    }
    if (At(positions_, cursor_) < count) SetAt(positions_, cursor_ + 1, -1);
    cursor_ = 0;
    finished_ = true;
}

std::int32_t PredParameters::NextIntra() {
    if (static_cast<std::size_t>(cursor_) + 1 >= positions_.size()) return -1;
    return positions_[static_cast<std::size_t>(++cursor_)];
}

std::int32_t PredParameters::ValueAt(std::int32_t position) const {
    if (cursor_ >= 1 && At(positions_, cursor_ - 1) == position) return At(intervals_, cursor_ - 1);
    for (std::size_t i = 0; i < positions_.size(); ++i) {
        if (positions_[i] == position) return At(intervals_, static_cast<std::int32_t>(i));
    }
    return -1;
}

PredictiveParser::PredictiveParser(InputStream& input, PredParameters& parameters, std::int32_t count,
                                   std::string name)
    : input_(input), parameters_(parameters), count_(count), name_(std::move(name)) {}

// The next word of the side file; a line is read only when the current one
// is used up, so the last line keeps all its words.
bool PredictiveParser::NextWord(std::string& word) {
    for (;;) {
        const std::size_t start = buffer_.find_first_not_of(kSeparators, position_);
        if (start != std::string::npos) {
            const std::size_t end = buffer_.find_first_of(kSeparators, start);
            word = buffer_.substr(start, end == std::string::npos ? std::string::npos : end - start);
            position_ = end == std::string::npos ? buffer_.size() : end;
            return true;
        }
        buffer_.clear();
        position_ = 0;
        if (input_.IsEOF()) return false;
        // A line longer than one read is joined from its pieces, so no word
        // is cut in two at the piece boundary.
        char piece[kLineBufferSize] = {};
        while (!input_.IsEOF() && Succeeded(input_.ReadString(piece, kLineBufferSize))) {
            buffer_.append(piece, strnlen(piece, sizeof piece));
            if (!buffer_.empty() && buffer_.back() == '\n') break;
        }
        if (buffer_.empty()) return false;
        ++line_;
    }
}

PredictiveParser::Token PredictiveParser::NextToken() {
    std::string word;
    if (!NextWord(word)) return kEnd;
    struct Word {
        const char* text;
        Token token;
    };
    static constexpr Word kPunctuation[] = {{"{", kOpen}, {"[", kOpen}, {"]", kClose}, {"}", kClose},
                                            {",", kSeparator}, {";", kSeparator}};
    static constexpr Word kKeywords[] = {{"predictiveparams", kPredictiveParams}, {"ippolicy", kIPPolicy},
                                         {"initialarrayqp", kArrayQP}, {"arrayqp", kArrayQP},
                                         {"intrainterval", kIntraInterval}, {"intra", kIntra}};
    for (const Word& w : kPunctuation) {
        if (word == w.text) return w.token;
    }
    for (const Word& w : kKeywords) {
        if (CompareNoCase(word.c_str(), w.text) == 0) return w.token;
    }
    return LeadingInteger(word, &lastInteger_) ? kInteger : kOther;
}

void PredictiveParser::Fail(const char* message) {
    // No line read: the file is empty.
    const std::string where = line_ > 0 ? name_ + ":" + std::to_string(line_) + ": " : name_ + ": empty file, ";
    throw PredictiveParserError(where + message);
}

void PredictiveParser::Parse() {
    if (NextToken() != kPredictiveParams || NextToken() != kOpen) Fail("looking for PredictiveParams {");
    ParseBody();
    if (NextToken() != kEnd) Fail("does not end properly! }");
    parameters_.Finish(count_);
}

void PredictiveParser::ParseBody() {
    if (NextToken() != kIPPolicy || NextToken() != kInteger) Fail("looking for IPPolicy <value>");
    if (lastInteger_ < 0 || lastInteger_ > 2) Fail("IPPolicy <value> is 0 1 2");
    policy_ = lastInteger_;
    parameters_.SetPolicy(policy_);
    ParseArrayQP(true);
    if (policy_ == 0) {
        if (NextToken() != kClose) Fail("looking for closing }");
        return;
    }
    ParseIntraList();
}

void PredictiveParser::ParseArrayQP(bool first) {
    Token t = NextToken();
    if (!first && t == kClose) return;  // an INTRA entry's empty block
    if (t != kArrayQP) Fail("looking for closing }");
    if (NextToken() != kOpen) Fail("looking for ArrayQP {");
    t = NextToken();
    if (policy_ == 1) {
        if (t == kIntraInterval) {
            if (NextToken() != kInteger) Fail("looking for intraInterval <value>");
            // A position check divides by it and the position list advances by it.
            if (lastInteger_ <= 0) Fail("intraInterval <value> must be above 0");
            interval_ = lastInteger_;
            parameters_.SetValue(interval_);
            t = NextToken();
        } else if (first) {
            Fail("looking for intraInterval <value>");
        }
    }
    if (t != kClose) Fail("looking for closing }");
}

void PredictiveParser::ParseIntraList() {
    while (NextToken() == kIntra) {
        if (NextToken() != kInteger) Fail("INTRA <value>");
        lastIntra_ = lastInteger_;
        // Runs start inside the field, in order; a position beyond the values
        // would also make the interval fill the list without end.
        if (lastIntra_ < 0 || lastIntra_ > count_) Fail("INTRA <value> outside the field's values");
        if (lastIntra_ <= parameters_.PositionAtCursor()) {
            Fail("INTRA <value> does not follow the previous position");
        }
        parameters_.AddIntra(lastIntra_);
        if (policy_ == 1 && lastIntra_ % interval_ != 0) Fail("value  != 0[intraInterval]");
        if (NextToken() != kOpen) Fail("looking for [ after INTRA <value>");
        ParseArrayQP(false);
    }
}

void ReadPredParams(const char* basename, std::int32_t count, PredParameters* parameters) {
    const std::string name = std::string(basename ? basename : "") + ".prd";
    InputStream* opened = nullptr;
    const Status s = TheSceneLexer().OpenInclude(opened, name.c_str());
    RefPtr<InputStream> input = RefPtr<InputStream>::Adopt(opened);
    if (Failed(s) || !input) throw PredictiveParserError("cannot open the side file " + name);
    PredictiveParser(*input, *parameters, count, name).Parse();
}
