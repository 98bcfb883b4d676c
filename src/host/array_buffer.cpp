// readArrayBuffer: asks the exporter for a C-contiguous array and checks what it gives, field by field.
#include "host/array_buffer.hpp"

#include <cstring>

#include "host/api_table.hpp"

namespace tandil {
namespace {

constexpr PySsize kElementBytes = 8;

// The buffer protocol's format letters (those of the struct module): byte
// order marks, of which these three mean this machine's order (native, or
// standard sizes, or little-endian on a little-endian machine); a double; a
// long long; a long, which the item size tells to be of 8 bytes.
constexpr char kNativeOrder = '@';
constexpr char kStandardOrder = '=';
constexpr char kLittleEndian = '<';
constexpr char kDouble = 'd';
constexpr char kLongLong = 'q';
constexpr char kLong = 'l';

bool nativeOrderMark(char mark) { return mark == kNativeOrder || mark == kStandardOrder || mark == kLittleEndian; }

// One element letter, after an optional byte order mark of this machine.
bool formatMatches(const char* format, ElementType type) {
    if (format == nullptr) return false;
    if (nativeOrderMark(format[0])) ++format;
    if (format[0] == '\0' || format[1] != '\0') return false;
    if (type == ElementType::Float64) return format[0] == kDouble;
    return format[0] == kLongLong || format[0] == kLong;
}

// Strides of a C-contiguous array: each dimension's step is the bytes of
// the dimensions after it. A dimension of at most one element has no step
// that matters.
bool cContiguous(const BufferRecord& record) {
    if (record.strides == nullptr) return true;
    PySsize step = record.itemsize;
    for (int k = record.ndim - 1; k >= 0; --k) {
        if (record.shape[k] > 1 && record.strides[k] != step) return false;
        step *= record.shape[k];
    }
    return true;
}

bool acceptable(const BufferRecord& record, ElementType type, int dimensions, bool writable) {
    if (record.ndim != dimensions || record.shape == nullptr || record.suboffsets != nullptr) return false;
    if (record.itemsize != kElementBytes || !formatMatches(record.format, type)) return false;
    if (writable && record.readonly != 0) return false;
    PySsize values = 1;
    for (int k = 0; k < dimensions; ++k) {
        if (record.shape[k] < 0) return false;
        values *= record.shape[k];
    }
    return record.len == values * record.itemsize && cContiguous(record);
}

}  // namespace

ArrayBuffer& ArrayBuffer::operator=(ArrayBuffer&& other) noexcept {
    if (this != &other) {
        ArrayBuffer old(std::move(*this));
        record_ = std::move(other.record_);
    }
    return *this;
}

ArrayBuffer::~ArrayBuffer() {
    if (record_ != nullptr) api().PyBuffer_Release(record_.get());
}

ArrayBuffer readArrayBuffer(PyObject* object, ElementType type, int dimensions, bool writable) {
    ArrayBuffer buffer;
    if (api().PyObject_GetBuffer == nullptr) return buffer;
    auto record = std::make_unique<BufferRecord>();
    std::memset(record.get(), 0, sizeof(BufferRecord));
    const int flags = kBufferCContiguous | kBufferFormat | (writable ? kBufferWritable : 0);
    if (api().PyObject_GetBuffer(object, record.get(), flags) != 0) {
        api().PyErr_Clear();
        return buffer;
    }
    buffer.record_ = std::move(record);
    if (!acceptable(*buffer.record_, type, dimensions, writable)) buffer = ArrayBuffer();
    return buffer;
}

}  // namespace tandil
