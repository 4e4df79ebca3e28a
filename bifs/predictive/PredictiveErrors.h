// The predictive coder's two failures. Nothing in the coder catches them:
// they leave PredictiveEncoder::Encode to the stream encoder, which turns
// them into a failed compilation with the message.
#pragma once

#include <stdexcept>
#include <string>

// The field cannot be coded predictively (field type, value list, quantizer,
// a value that does not fit its syntax element).
class PredictiveEncoderError : public std::runtime_error {
public:
    explicit PredictiveEncoderError(const std::string& message) : std::runtime_error(message) {}
};

// The side file cannot be opened or does not follow its grammar.
class PredictiveParserError : public std::runtime_error {
public:
    explicit PredictiveParserError(const std::string& message) : std::runtime_error(message) {}
};
