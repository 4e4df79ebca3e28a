// The root of every shared object of the MPEG-4 side: a virtual destructor and
// a plain (single-threaded) reference count.
//
// Ownership: a constructor leaves the count at 0; whoever keeps a pointer adds a
// reference and releases it when letting go; a factory returns its object with
// one reference for the caller; embedded or stack objects are never released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

class RefObject {
public:
    RefObject() = default;
    RefObject(const RefObject&) = delete;
    RefObject& operator=(const RefObject&) = delete;
    virtual ~RefObject();

    void AddRef() { ++_ref_count; }
    // Destroys the object when the count was 1; a count of 0 only goes down.
    void Release() {
        if (_ref_count-- == 1) delete this;
    }
    std::int32_t RefCount() const { return _ref_count; }

    // Shared objects live in the engine library's memory, so allocation
    // failures can be injected and leaks counted like any other block.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;
    static void operator delete(void*, void*) noexcept {}

protected:
    std::int32_t _ref_count = 0;
};

// Adds a reference (null allowed).
template <class T>
inline T* AddReference(T* object) {
    if (object) object->AddRef();
    return object;
}
// Releases and clears a held pointer (null allowed).
template <class T>
inline void ReleaseRef(T*& held) {
    if (held) {
        T* old = held;
        held = nullptr;
        old->Release();
    }
}
// Replacing a held pointer: the new one is referenced before the old one is
// released, and nothing changes when both are the same object.
template <class T, class U>
inline void ReplaceRef(T*& held, U* object) {
    if (held == object) return;
    if (object) object->AddRef();
    T* old = held;
    held = object;
    if (old) old->Release();
}

// A holder of one reference.
template <class T>
class RefPtr {
public:
    RefPtr() = default;
    RefPtr(std::nullptr_t) {}
    // Takes over a reference the caller already owns (a factory's result).
    static RefPtr Adopt(T* object) {
        RefPtr p;
        p._object = object;
        return p;
    }
    // Adds a reference of its own.
    explicit RefPtr(T* object) : _object(object) {
        if (_object) _object->AddRef();
    }
    RefPtr(const RefPtr& other) : RefPtr(other._object) {}
    RefPtr(RefPtr&& other) noexcept : _object(std::exchange(other._object, nullptr)) {}
    RefPtr& operator=(const RefPtr& other) {
        ReplaceRef(_object, other._object);
        return *this;
    }
    RefPtr& operator=(RefPtr&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(_object, std::exchange(other._object, nullptr));
            if (old) old->Release();
        }
        return *this;
    }
    ~RefPtr() { ReleaseRef(_object); }

    T* get() const { return _object; }
    T* operator->() const { return _object; }
    T& operator*() const { return *_object; }
    explicit operator bool() const { return _object != nullptr; }
    // Gives the reference to the caller.
    T* Detach() { return std::exchange(_object, nullptr); }
    void Reset() { ReleaseRef(_object); }

private:
    T* _object = nullptr;
};

// A new object with one reference held by the result; empty when memory runs out.
template <class T, class... Args>
RefPtr<T> MakeRef(Args&&... args) {
    T* object = new (std::nothrow) T(std::forward<Args>(args)...);
    return RefPtr<T>(object);
}
