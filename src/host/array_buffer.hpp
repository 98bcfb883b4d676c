// ArrayBuffer: an interpreter object's array of float64 or int64 values, read in place through the buffer protocol.
#pragma once

#include <cstdint>
#include <memory>

#include "host/python_objects.hpp"

namespace tandil {

enum class ElementType { Float64, Int64 };

// An exporter's C-contiguous array, held from the exporter for as long as
// the holder lives: the exporter keeps its memory in place meanwhile (an
// array with an export refuses to resize). Made and released only while the
// calling thread holds the interpreter; its values may be read without it.
class ArrayBuffer {
public:
    ArrayBuffer() = default;
    ArrayBuffer(ArrayBuffer&&) noexcept = default;
    ArrayBuffer& operator=(ArrayBuffer&& other) noexcept;
    ArrayBuffer(const ArrayBuffer&) = delete;
    ArrayBuffer& operator=(const ArrayBuffer&) = delete;
    ~ArrayBuffer();

    bool held() const { return record_ != nullptr; }
    void* values() const { return record_->buf; }
    std::int64_t extent(int dimension) const { return static_cast<std::int64_t>(record_->shape[dimension]); }

private:
    friend ArrayBuffer readArrayBuffer(PyObject*, ElementType, int, bool);
    // On the heap: an exporter may point the record's shape into the record
    // itself, so it must not move while held.
    std::unique_ptr<BufferRecord> record_;
};

// The object's buffer, when the interpreter has the buffer protocol and the
// object exports a C-contiguous array of `dimensions` dimensions of native
// 8-byte values of that type (writable when asked); otherwise a buffer that
// is not held, with no error pending.
ArrayBuffer readArrayBuffer(PyObject* object, ElementType type, int dimensions, bool writable);

}  // namespace tandil
