/*
 * Implements a singly linked first-in, first-out list of word-sized values, with one allocated
 * node per value. Head, tail and count change together; an empty list has both pointers null and a
 * count of 0.
 */
#include "FrameworkAPI/ACSList.h"

#include "engines/zarv4e/Zarv4E_os.h"

ACSListBase::~ACSListBase() { RemoveAll(); }

Status ACSListBase::AppendValue(std::uintptr_t value) {
    Node* node = static_cast<Node*>(os_mem_Alloc(static_cast<std::int32_t>(sizeof(Node))));
    if (!node) return status::kNoMemory;
    node->value = value;
    node->next = nullptr;
    if (_tail_node)
        _tail_node->next = node;
    else
        _head_node = node;
    _tail_node = node;
    ++_count;
    return status::kOk;
}

std::uintptr_t ACSListBase::PopFrontValue() {
    Node* node = _head_node;
    // A stored 0 looks the same as an empty list, so callers that store 0 should check the count
    // first.
    if (!node) return 0;
    _head_node = node->next;
    // Otherwise the next append would write through the freed node.
    if (!_head_node) _tail_node = nullptr;
    --_count;
    const std::uintptr_t value = node->value;
    os_mem_Free(node);
    return value;
}

bool ACSListBase::RemoveValue(std::uintptr_t value) {
    Node* before = nullptr;
    for (Node* n = _head_node; n; before = n, n = n->next) {
        if (n->value != value) continue;
        (before ? before->next : _head_node) = n->next;
        // When the only node goes, before is null and so the tail becomes null too.
        if (_tail_node == n) _tail_node = before;
        --_count;
        os_mem_Free(n);
        return true;
    }
    return false;
}

bool ACSListBase::ContainsValue(std::uintptr_t value) const {
    for (const Node* n = _head_node; n; n = n->next)
        if (n->value == value) return true;
    return false;
}

void ACSListBase::RemoveAll() {
    while (_head_node) {
        Node* next = _head_node->next;
        os_mem_Free(_head_node);
        _head_node = next;
    }
    _tail_node = nullptr;
    _count = 0;
}
