// A small reader over a fuzzer's input: pulls fixed-size values off the front, zero once the
// bytes run out, so every input, however short, is a valid case.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    template <class T>
    T Take() {
        T value{};
        const size_t n = sizeof(T) < m_size ? sizeof(T) : m_size;
        if (n) std::memcpy(&value, m_data, n);
        m_data += n;
        m_size -= n;
        return value;
    }
    const uint8_t* Rest() const { return m_data; }
    size_t RestSize() const { return m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// Geometry values that reach the interesting edges often: small sizes mostly, but zero,
// negative and huge ones too.
inline int32_t FuzzDimension(FuzzInput& in) {
    const uint8_t kind = in.Take<uint8_t>();
    const int32_t raw = in.Take<int32_t>();
    switch (kind % 8) {
        case 0: return raw;  // anything at all
        case 1: return -static_cast<int32_t>(raw & 0xff);
        case 2: return static_cast<int32_t>(raw & 0xfff);
        default: return static_cast<int32_t>(raw & 0x3f);  // small frames, most of the time
    }
}
