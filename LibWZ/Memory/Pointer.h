#pragma once
// Reference-counted owning pointer. Counters are plain integers (not atomic):
// every holder lives on the OpenGL thread.
#include <cstdint>

#include "../System/Errors.h"

namespace LibWZ {
namespace Memory {

// Makes the destination share the source's object: destination object :=
// source object, destination counter := source counter, count + 1.
// A source without counter must hold no object ("src == NULL"). A counter
// already holding 2^31 throws "TransferRefCount - instance counter
// reached its maximum value!".
template <typename T>
void TransferRefCount(uint32_t** dstCounter, T** dstObject, uint32_t* srcCounter, T* src) {
    *dstObject = src;
    if (srcCounter == nullptr) Errors::assertFatal(src == nullptr, "src == NULL", __FILE__, __LINE__);
    *dstCounter = srcCounter;
    if (srcCounter != nullptr) {
        if (*srcCounter >= 0x80000000u)
            throw Errors::Fatal("TransferRefCount - instance counter reached its maximum value!");
        ++(*srcCounter);
    }
}

// Gives up one share; the last share frees the counter and destroys the object.
template <typename T>
void ReleaseRefCount(uint32_t** counter, T** ptr) {
    using Errors::assertFatal;
    if (*counter == nullptr) {
        assertFatal(ptr == nullptr || (*ptr) == nullptr, "(*ptr) == NULL", __FILE__, __LINE__);
        return;
    }
    if (--(**counter) > 0) return;
    delete *counter;
    *counter = nullptr;
    assertFatal(ptr != nullptr, "ptr != NULL", __FILE__, __LINE__);
    assertFatal((*ptr) != nullptr, "(*ptr) != NULL", __FILE__, __LINE__);
    T* object = *ptr;
    *ptr = nullptr;
    delete object;
}

template <typename T>
class CountedPointer {
public:
    CountedPointer() = default;
    // Takes ownership of a freshly created object (a new counter holding 1;
    // no counter for null).
    explicit CountedPointer(T* object) : m_Object(object) {
        if (object != nullptr) m_Counter = new uint32_t(1);
    }
    CountedPointer(const CountedPointer& other) {
        TransferRefCount(&m_Counter, &m_Object, other.m_Counter, other.m_Object);
    }
    CountedPointer& operator=(const CountedPointer& other) {
        // Self-assignment of the last share would destroy the object before
        // sharing it again.
        if (this == &other) return *this;
        ReleaseRefCount(&m_Counter, &m_Object);
        TransferRefCount(&m_Counter, &m_Object, other.m_Counter, other.m_Object);
        return *this;
    }
    ~CountedPointer() { release(); }

    // Gives up this holder's share; the pointer is empty afterwards.
    void release() {
        ReleaseRefCount(&m_Counter, &m_Object);
        m_Counter = nullptr;
        m_Object = nullptr;
    }

    // Checked dereference: an empty pointer throws "Invalid pointer !, file %s, line %d".
    T* check(T* object) const {
        if (object == nullptr) throw Errors::Fatal("Invalid pointer !, file %s, line %d", __FILE__, __LINE__);
        return object;
    }
    T* operator->() const { return check(m_Object); }
    T& operator*() const { return *check(m_Object); }

    bool isNull() const { return m_Object == nullptr; }
    T* raw() const { return m_Object; }
    // Number of holders sharing the object; 0 when empty.
    uint32_t refCount() const { return m_Counter ? *m_Counter : 0; }

private:
    uint32_t* m_Counter = nullptr;
    T* m_Object = nullptr;
};

}  // namespace Memory
}  // namespace LibWZ
