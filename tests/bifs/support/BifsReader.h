// An independent reader of BIFS command frames, written from the standard's
// bit syntax with its own small tables of node types and fields. It turns an
// access unit back into a compact text and insists that the unit is used to
// its last bit, so tests check what a decoder would see, not what the
// encoder's classes believe they wrote.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct BifsReaderConfig {
    bool useNames = false;    // the stream's names flag as the scene header gives it
    bool predictive = false;  // MF fields carry the "usePredictiveMFField" bit
    int nodeIdBits = 10;
    int routeIdBits = 10;
    int protoIdBits = 10;
};

class BifsReader {
public:
    explicit BifsReader(BifsReaderConfig config = {}) : config_(config) {}

    // One access unit as text, e.g. "SCENE Group{children [Shape{}]}";
    // commands are joined by "; ". On a syntax fault or bits left over the
    // result starts with "ERROR: ". DEF'd node ids are remembered across units.
    std::string ReadAccessUnit(const std::vector<std::uint8_t>& unit);

private:
    friend struct BifsReaderWalk;
    BifsReaderConfig config_;
    using QPValues = std::vector<std::vector<double>>;  // field values in field order
    std::map<std::uint32_t, std::string> defNodes_;  // node id -> node type name
    std::map<std::uint32_t, std::shared_ptr<const QPValues>> defQPs_;
    std::shared_ptr<const QPValues> qp_;  // the QuantizationParameter in force
    std::map<int, std::shared_ptr<const void>> protos_;  // PROTO id -> its interface (the walk's type)
    std::map<std::uint32_t, std::shared_ptr<const void>> defScripts_;  // Script node id -> its fields (the same type)
};

// Bytes as lower-case hex pairs separated by blanks ("c0 04 80").
std::string HexBytes(const std::vector<std::uint8_t>& bytes);
