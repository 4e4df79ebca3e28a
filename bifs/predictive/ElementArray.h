// Growable arrays of the predictive coder's element objects. Elements are
// plain records of numbers, copied by value; slots made by growing by index
// hold the element class's filler until the encoder writes them.
#pragma once

#include <cstdint>
#include <vector>

// T::Filler() gives the element that fills new slots.
template <class T>
class ElementArray {
public:
    std::int32_t Count() const { return static_cast<std::int32_t>(elements_.size()); }

    // Makes index i valid; new slots up to i get the filler.
    void EnsureIndex(std::int32_t i) {
        if (i < Count()) return;
        const T filler = T::Filler();
        elements_.resize(static_cast<std::size_t>(i) + 1, filler);
    }
    T* SetAt(std::int32_t i, const T& element) {
        EnsureIndex(i);
        T* slot = &elements_[static_cast<std::size_t>(i)];
        *slot = element;
        return slot;
    }
    T* Append(const T& element) {
        elements_.push_back(element);
        return &elements_.back();
    }
    // An index at or above the count throws std::out_of_range.
    T* ElementAt(std::int32_t i) { return &elements_.at(static_cast<std::size_t>(i)); }
    const T* ElementAt(std::int32_t i) const { return &elements_.at(static_cast<std::size_t>(i)); }
    T& operator[](std::int32_t i) { return elements_.at(static_cast<std::size_t>(i)); }
    const T& operator[](std::int32_t i) const { return elements_.at(static_cast<std::size_t>(i)); }

private:
    std::vector<T> elements_;
};
