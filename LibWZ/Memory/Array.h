#pragma once
// A checked heap array: every element access is bounds-checked and a failure
// throws LibWZ::Errors::Fatal.
#include <cstdint>

#include "../System/Errors.h"

namespace LibWZ {
namespace Memory {

namespace detail {
// Throws "Memory::Array - access out of bounds, file <file>, line <line>".
[[noreturn]] void arrayIndexFailed(const char* file, int line);
}  // namespace detail

template <typename T>
class Array {
public:
    Array() = default;
    ~Array() { delete[] m_Raw; }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    // Releases any previous storage (the array is empty meanwhile), then
    // obtains storage for n elements, left uninitialised. Both counts := n.
    // Out of memory propagates as std::bad_alloc.
    void allocate(uint32_t n) {
        delete[] m_Raw;
        m_Raw = nullptr;
        m_Size = m_Allocated = 0;
        if (n == 0) return;
        m_Raw = new T[n];
        m_Size = m_Allocated = n;
    }

    // Checked access: i < 0 or i >= size() throws Fatal.
    T& operator[](int i) {
        if (i < 0 || uint32_t(i) >= m_Size) detail::arrayIndexFailed(__FILE__, __LINE__);
        return m_Raw[i];
    }
    const T& operator[](int i) const {
        if (i < 0 || uint32_t(i) >= m_Size) detail::arrayIndexFailed(__FILE__, __LINE__);
        return m_Raw[i];
    }

    uint32_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    // Contiguous storage (null when empty), for file and GL transfers.
    T* raw() { return m_Raw; }
    const T* raw() const { return m_Raw; }

private:
    T* m_Raw = nullptr;
    uint32_t m_Size = 0;
    uint32_t m_Allocated = 0;
};

}  // namespace Memory
}  // namespace LibWZ
