// ACSList: the framework's singly linked FIFO list of pointers or small
// integers. Append adds at the tail, PopFront takes from the head. The values
// are never released by the list.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "FrameworkAPI/Assert.h"
#include "FrameworkAPI/RefObject.h"
#include "FrameworkAPI/Status.h"

class ACSListBase : public RefObject {
public:
    struct Node {
        std::uintptr_t value;
        Node* next;
    };

    ACSListBase() = default;
    ~ACSListBase() override;  // frees every node, not the values

    // 0x8008 when the node cannot be made (the list is unchanged).
    Status AppendValue(std::uintptr_t value);
    // 0 for an empty list.
    std::uintptr_t PopFrontValue();
    // The head's value; an empty list logs the assertion and answers 0.
    std::uintptr_t HeadValue() const {
        if (_count <= 0 || _head_node == nullptr) {
            ZV_ASSERT(false, 330, "_count > 0 && _head_node != QNULL");
            return 0;
        }
        return _head_node->value;
    }
    // Unlinks the first node holding value; false when there is none.
    bool RemoveValue(std::uintptr_t value);
    bool ContainsValue(std::uintptr_t value) const;
    void RemoveAll();

    std::int32_t Count() const { return _count; }
    bool IsEmpty() const { return _count == 0; }
    const Node* First() const { return _head_node; }

protected:
    Node* _head_node = nullptr;
    Node* _tail_node = nullptr;
    std::int32_t _count = 0;
};

template <class T>
class ACSList : public ACSListBase {
    static_assert((std::is_pointer_v<T> || std::is_integral_v<T>) && sizeof(T) <= sizeof(std::uintptr_t),
                  "a list holds pointers or integers");

public:
    Status Append(T value) { return AppendValue(Pack(value)); }
    T PopFront() { return Unpack(PopFrontValue()); }
    T Head() const { return Unpack(HeadValue()); }
    bool Remove(T value) { return RemoveValue(Pack(value)); }
    bool Contains(T value) const { return ContainsValue(Pack(value)); }

    // Visits the values from head to tail.
    template <class F>
    void ForEach(F&& visit) const {
        for (const Node* n = _head_node; n; n = n->next) visit(Unpack(n->value));
    }

private:
    static std::uintptr_t Pack(T value) {
        if constexpr (std::is_pointer_v<T>)
            return reinterpret_cast<std::uintptr_t>(value);
        else
            return static_cast<std::uintptr_t>(value);
    }
    static T Unpack(std::uintptr_t bits) {
        if constexpr (std::is_pointer_v<T>)
            return reinterpret_cast<T>(bits);
        else
            return static_cast<T>(bits);
    }
};
