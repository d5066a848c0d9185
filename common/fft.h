// An in-place radix-2 Fourier transform of a power-of-two length, for the
// tools that measure audio (velmaris response, the spectrogram). Each
// twiddle is computed afresh rather than by repeated multiplication, so
// long transforms gather no rounding drift. Unnormalised both ways.
#pragma once

#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace common {

inline void fft(std::vector<std::complex<double>>& data, bool inverse = false) {
    constexpr double kPi = 3.14159265358979323846;
    const std::size_t size = data.size();
    for (std::size_t i = 1, j = 0; i < size; ++i) {
        std::size_t bit = size >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    for (std::size_t length = 2; length <= size; length <<= 1) {
        const double angle = (inverse ? 2.0 : -2.0) * kPi / static_cast<double>(length);
        for (std::size_t start = 0; start < size; start += length)
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> twiddle =
                    std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> even = data[start + k];
                const std::complex<double> odd = data[start + k + length / 2] * twiddle;
                data[start + k] = even + odd;
                data[start + k + length / 2] = even - odd;
            }
    }
}

}  // namespace common
