// Takes typed values off the front of a fuzzer's input; past its end every
// value is 0, so any input is a complete case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

    template <class T>
    T Take() {
        T value{};
        const std::size_t n = left_ < sizeof(T) ? left_ : sizeof(T);
        std::memcpy(&value, data_, n);
        data_ += n;
        left_ -= n;
        return value;
    }
    void Fill(void* out, std::size_t bytes) {
        const std::size_t n = left_ < bytes ? left_ : bytes;
        std::memcpy(out, data_, n);
        std::memset(static_cast<std::uint8_t*>(out) + n, 0, bytes - n);
        data_ += n;
        left_ -= n;
    }
    const std::uint8_t* Rest() const { return data_; }
    std::size_t Left() const { return left_; }

private:
    const std::uint8_t* data_;
    std::size_t left_;
};
