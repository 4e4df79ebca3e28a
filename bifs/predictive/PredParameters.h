// How a predictive field's values are split into intra and predicted runs,
// read from the field's ".prd" side file: the IP policy (0 one run, 1 a
// regular intra interval, 2 listed intra positions), the intra positions and
// the interval in force from each. The encoder walks the positions with a
// cursor; each is the first value of a run, -1 closes the list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class InputStream;

class PredParameters {
public:
    PredParameters();
    ~PredParameters();
    PredParameters(const PredParameters&) = delete;
    PredParameters& operator=(const PredParameters&) = delete;

    void SetPolicy(std::int32_t policy) { policy_ = policy; }
    std::int32_t GetPolicy() const { return policy_; }
    // Policy 1: the multiples of the interval in force up to position;
    // others: position itself, after the cursor.
    void AddIntra(std::int32_t position);
    // The interval in force from the position at the cursor.
    void SetValue(std::int32_t interval);
    // Closes the list for count values (policy 1: the multiples of the
    // interval in force below the count; -1 unless the last position is the count)
    // and rewinds.
    void Finish(std::int32_t count);
    // The next intra position: the end of the current run, or -1.
    std::int32_t NextIntra();
    // The interval recorded for a listed position.
    std::int32_t ValueAt(std::int32_t position) const;
    void Rewind() { cursor_ = 0; }

    bool Finished() const { return finished_; }
    std::int32_t Cursor() const { return cursor_; }
    std::int32_t PositionAtCursor() const { return At(positions_, cursor_); }
    const std::vector<std::int32_t>& Positions() const { return positions_; }
    const std::vector<std::int32_t>& Intervals() const { return intervals_; }

private:
    bool AddNextMultiple();
    static std::int32_t At(const std::vector<std::int32_t>& list, std::int32_t i);
    static void SetAt(std::vector<std::int32_t>& list, std::int32_t i, std::int32_t value);

    bool finished_ = false;
    std::vector<std::int32_t> positions_{0};
    std::vector<std::int32_t> intervals_{0};
    std::int32_t cursor_ = 0;
    std::int32_t policy_ = -1;
};

// Reads one side file into parameters. Its state lives for one parse.
class PredictiveParser {
public:
    // input: the opened side file (not owned); name for messages only.
    PredictiveParser(InputStream& input, PredParameters& parameters, std::int32_t count, std::string name);

    // The whole file, then Finish(count). Throws PredictiveParserError with
    // "NAME:LINE: message" ("NAME: empty file, message" before any line).
    void Parse();

    // Token codes.
    enum Token : std::int32_t {
        kPredictiveParams = 0, kIPPolicy, kArrayQP, kIntraInterval, kOpen, kClose, kSeparator, kInteger,
        kIntra, kEnd, kOther,
    };
    Token NextToken();
    std::int32_t LastInteger() const { return lastInteger_; }
    std::int32_t Line() const { return line_; }

private:
    void ParseBody();
    void ParseArrayQP(bool first);
    void ParseIntraList();
    [[noreturn]] void Fail(const char* message);
    bool NextWord(std::string& word);

    InputStream& input_;
    std::int32_t lastInteger_ = 0;
    PredParameters& parameters_;
    std::int32_t count_;
    std::string name_;
    std::int32_t policy_ = -1;
    std::int32_t interval_ = 0;
    std::int32_t line_ = 0;
    std::int32_t lastIntra_ = 0;
    std::string buffer_;        // the current line
    std::size_t position_ = 0;  // where its next word starts
};

// Opens basename + ".prd" beside the scene file (through the scene lexer's
// include opener) and reads it into parameters for count values. Throws
// PredictiveParserError.
void ReadPredParams(const char* basename, std::int32_t count, PredParameters* parameters);
