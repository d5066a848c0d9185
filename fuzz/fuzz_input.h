// What the libFuzzer targets share: the input read as a host's calls, and
// the stop for a finding no sanitizer reports by itself.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzz {

// Values past the input's end read as zeros.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data(data), left(size) {}
    bool empty() const { return left == 0; }
    std::uint8_t byte() { return left ? (--left, *data++) : 0; }
    template <typename T>
    T value() {
        T result{};
        const std::size_t n = left < sizeof(T) ? left : sizeof(T);
        std::memcpy(&result, data, n);
        data += n;
        left -= n;
        return result;
    }
    std::vector<std::uint8_t> bytes(std::size_t n) {
        if (n > left) n = left;
        std::vector<std::uint8_t> out(data, data + n);
        data += n;
        left -= n;
        return out;
    }

private:
    const std::uint8_t* data;
    std::size_t left;
};

inline void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace fuzz
