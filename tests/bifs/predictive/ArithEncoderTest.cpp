/*
 * Encodes symbols with an ArithEncoder and an AdaptiveModel and checks the bits that land in a
 * BitArray, first against fixed bit strings and then by reading them back with TestArithDecoder. A
 * word is made by one EncodeSymbol call per symbol, which also counts the symbol in the model, and
 * is ended by Flush. The model lives outside the encoder, so its counts carry on over a flush,
 * while the flush puts the encoder's interval back to its full 16-bit range. Rescaling, the size
 * limit and the symbol range are checked apart from the bits.
 */
#include "bifs/predictive/ArithEncoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bifs/predictive/PredictiveErrors.h"
#include "tests/bifs/predictive/ArithDecoder.h"

namespace {

std::string Text(const BitArray& bits) {
    std::string s;
    for (auto b : bits) s += static_cast<char>('0' + b);
    return s;
}

struct Vector {
    int modelBits;
    std::vector<int> symbols;
    std::string beforeFlush;
    std::string withFlush;
};

TEST(ArithEncoder, CodesTheVectorsExactly) {
    const std::string zeros22(22, '0');
    // Symbol 0 owns the top of the interval and the last symbol the bottom. With 16 symbols,
    // symbol 13 covers [2/16, 3/16) and gives 0010; the total is then 17, symbol 0 covers the top
    // 1/17 and gives 1111; the flush adds 01. Three times 255 gives 8 + 7 + 6 = 21 zeros as its
    // count grows; the flush's 0 makes 22, so a marker 1 goes in before the flush's own 1.
    const Vector cases[] = {
        {1, {0}, "1", "101"},
        {1, {1}, "0", "001"},
        {4, {13, 0}, "", "0010111101"},
        {8, {255, 255, 255}, std::string(21, '0'), zeros22 + "1" + "1"},
    };
    for (const Vector& c : cases) {
        BitArray bits;
        ArithEncoder encoder(bits);
        AdaptiveModel model;
        model.Init(1 << c.modelBits);
        for (int s : c.symbols) encoder.EncodeSymbol(s, model);
        // An empty beforeFlush skips this check, so such a case is compared after the flush alone.
        if (!c.beforeFlush.empty()) {
            EXPECT_EQ(Text(bits), c.beforeFlush) << c.modelBits;
        }
        const std::size_t before = bits.size();
        const int flushed = encoder.Flush();
        EXPECT_EQ(Text(bits), c.withFlush) << c.modelBits;
        // Flush returns the number of bits it appended, with a marker counted too: 3 in the last
        // case (0, marker, 1).
        EXPECT_EQ(static_cast<std::size_t>(flushed), bits.size() - before);
        // The interval must be back at full width, or the next word could not be decoded on its
        // own.
        EXPECT_EQ(encoder.Low(), 0);
        EXPECT_EQ(encoder.High(), 0xffff);
    }
}

TEST(ArithEncoder, CountsFollowBitsAndFlushesThem) {
    // A symbol in the middle of a 4-symbol model: [1/4, 3/4) after one
    // step, so the interval straddles the half and a follow bit is pending.
    BitArray bits;
    ArithEncoder encoder(bits);
    AdaptiveModel model;
    model.InitRange(0, 2);  // cum {3, 2, 1, 0}: symbol 1 is [1/3, 2/3)
    int counted = -1;
    encoder.EncodeSymbolCounted(1, model, "AAC", &counted);
    EXPECT_EQ(bits.size(), 0u);
    EXPECT_EQ(encoder.Follow(), 1);
    EXPECT_EQ(counted, 1);  // no bit out, one more pending
    // Coding the symbol also counted it: symbol 1 now has 2 and the total is 4. Cumulative(i) sums
    // the counts from symbol i to the last, so Cumulative(1) is 2 + 1 = 3.
    EXPECT_EQ(model.Cumulative(0), 4);
    EXPECT_EQ(model.Cumulative(1), 3);
    EXPECT_EQ(model.Count(1), 2);
    // low 21845 -> 10922 after the quarter shift and doubling: below the
    // first quarter, so the flush writes 0 then follow + 1 = 2 ones.
    EXPECT_EQ(encoder.Flush(), 3);
    EXPECT_EQ(Text(bits), "011");
}

TEST(AdaptiveModel, RescalesWhenTheTotalReachesTheLimit) {
    AdaptiveModel model;
    model.Init(4);
    // Init gives each of the 4 symbols a count of 1, so 16379 updates bring the total to 16383,
    // the last value it holds without a rescale.
    for (int i = 0; i < 16383 - 4; ++i) model.Update(0);
    EXPECT_EQ(model.Cumulative(0), 16383);
    EXPECT_EQ(model.Count(0), 16380);
    // The halving comes before the new symbol is counted. It rounds up, so that a count of 1 stays
    // 1 and the symbol keeps a share of the interval.
    model.Update(3);
    // (16380 + 1) / 2 = 8190, (1 + 1) / 2 = 1; then symbol 3 counted.
    EXPECT_EQ(model.Count(0), 8190);
    EXPECT_EQ(model.Count(1), 1);
    EXPECT_EQ(model.Count(3), 2);
    EXPECT_EQ(model.Cumulative(0), 8190 + 1 + 1 + 2);
    EXPECT_EQ(model.Cumulative(3), 2);
    EXPECT_EQ(model.Cumulative(4), 0);
}

TEST(AdaptiveModel, RefusesModelsTheCoderCannotHold) {
    AdaptiveModel model;
    // 8192 symbols is the largest model accepted; one more is refused, and so is an empty model.
    EXPECT_NO_THROW(model.Init(1 << 13));
    EXPECT_THROW(model.Init((1 << 13) + 1), PredictiveEncoderError);
    EXPECT_THROW(model.Init(1 << 14), PredictiveEncoderError);
    EXPECT_THROW(model.Init(0), PredictiveEncoderError);
    BitArray bits;
    ArithEncoder encoder(bits);
    model.Init(4);
    // Valid symbols run from 0 to the model size less one.
    EXPECT_THROW(encoder.EncodeSymbol(4, model), PredictiveEncoderError);
    EXPECT_THROW(encoder.EncodeSymbol(-1, model), PredictiveEncoderError);
}

// Words of random symbols for every model size the coder holds, each word
// flushed, read back word by word by the independent decoder. A quarter of
// the symbols are the last one (the low end of the interval), which gives long
// zero runs and so markers.
TEST(ArithEncoder, RoundTripsEveryModelSize) {
    // A fixed seed gives the same words in each run of the test.
    std::mt19937 random(18);
    int markers = 0;
    for (int modelBits = 1; modelBits <= 13; ++modelBits) {
        const int n = 1 << modelBits;
        std::uniform_int_distribution<int> any(0, n - 1);
        std::uniform_int_distribution<int> wordLength(1, 400);
        std::vector<std::vector<int>> words;
        int symbolsTotal = 0;
        while (symbolsTotal < 20000) {
            std::vector<int> word(static_cast<std::size_t>(wordLength(random)));
            for (int& s : word) s = (random() % 4 == 0) ? n - 1 : any(random);
            symbolsTotal += static_cast<int>(word.size());
            words.push_back(std::move(word));
        }
        BitArray bits;
        ArithEncoder encoder(bits);
        AdaptiveModel model;
        // The model is set up once for all words of this size. The decoder's model must follow the
        // same course, so it is not reset between words either.
        model.Init(n);
        std::vector<std::size_t> ends;
        for (const auto& word : words) {
            for (int s : word) {
                const std::size_t before = bits.size();
                const int followBefore = encoder.Follow();
                int counted = 0;
                encoder.EncodeSymbolCounted(s, model, "AAC", &counted);
                // The count is the bits written plus the change in pending follow bits, so a
                // symbol that writes nothing but adds one pending bit counts 1.
                ASSERT_EQ(counted, static_cast<int>(bits.size() - before) + encoder.Follow() - followBefore);
            }
            encoder.Flush();
            ends.push_back(bits.size());
        }
        TestModel reference(n);
        std::size_t start = 0;
        for (std::size_t w = 0; w < words.size(); ++w) {
            // The decoder starts afresh at the word's first bit, as the encoder does after a
            // flush, while the reference model goes on.
            TestArithDecoder decoder(bits, start);
            for (std::size_t k = 0; k < words[w].size(); ++k) {
                ASSERT_EQ(decoder.Decode(reference), words[w][k]) << modelBits << " word " << w << " symbol " << k;
            }
            // The decoder must find the end of the word by itself, flush bits included, because
            // the next word follows without padding.
            ASSERT_EQ(decoder.End(), ends[w]) << modelBits << " word " << w;
            start = decoder.End();
        }
        // Wherever 22 zeros come before a bit, that bit must be 1. The scan runs over the ends of
        // words too, so zeros that end one word and begin the next are counted together.
        for (std::size_t i = 22; i < bits.size(); ++i) {
            bool run = true;
            for (std::size_t j = i - 22; j < i && run; ++j) run = bits[j] == 0;
            ASSERT_FALSE(run && bits[i] == 0) << "23 zero bits at " << i;
            markers += run;
        }
    }
    // Without one such place the zero-run check above would have tested nothing.
    EXPECT_GT(markers, 0);
}

}  // namespace
