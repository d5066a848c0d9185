// Host memory that shows what the plug-in does with it: text buffers that
// show every byte written, channels with guard zones around their frames,
// and data that ends where readable memory ends.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace support {

// A host text buffer filled with a sentinel byte, so that a test sees where
// the plug-in wrote and where it did not.
struct TextBuffer {
    static constexpr std::size_t kSize = 512;
    static constexpr char kSentinel = '\x5A';
    char bytes[kSize];

    TextBuffer() { std::memset(bytes, kSentinel, kSize); }
    char* data() { return bytes; }
    bool untouched() const { return untouchedFrom(0); }
    bool untouchedFrom(std::size_t offset) const;
    // Position of the first terminator, or kSize when there is none.
    std::size_t terminator() const;
    // The text up to the terminator; empty when nothing was terminated.
    std::string text() const;
};

// Bytes that end exactly where an inaccessible page begins: reading one
// byte past them faults at once, in any build.
class PageEndBytes {
public:
    explicit PageEndBytes(std::size_t size);
    explicit PageEndBytes(const std::string& bytes);
    ~PageEndBytes();
    PageEndBytes(const PageEndBytes&) = delete;
    PageEndBytes& operator=(const PageEndBytes&) = delete;

    unsigned char* data() const { return bytes; }
    char* text() const { return reinterpret_cast<char*>(bytes); }

private:
    std::size_t mappedSize = 0;
    unsigned char* mapping = nullptr;
    unsigned char* bytes = nullptr;
};

// One channel of host samples with guard zones before and after the frames.
// The guards hold a byte pattern the plug-in has no reason to produce.
template <typename Sample>
class GuardedChannel {
public:
    static constexpr std::size_t kGuardFrames = 64;
    static constexpr unsigned char kGuardByte = 0xA5;

    explicit GuardedChannel(std::size_t frames)
        : frameCount(frames), storage((frames + 2 * kGuardFrames) * sizeof(Sample)) {
        std::memset(storage.data(), kGuardByte, storage.size());
    }
    Sample* data() { return reinterpret_cast<Sample*>(storage.data()) + kGuardFrames; }
    const Sample* data() const {
        return reinterpret_cast<const Sample*>(storage.data()) + kGuardFrames;
    }
    std::size_t frames() const { return frameCount; }
    Sample& operator[](std::size_t frame) { return data()[frame]; }

    bool guardsIntact() const {
        const std::size_t guardBytes = kGuardFrames * sizeof(Sample);
        const unsigned char* after = storage.data() + guardBytes + frameCount * sizeof(Sample);
        for (std::size_t i = 0; i < guardBytes; ++i)
            if (storage[i] != kGuardByte || after[i] != kGuardByte) return false;
        return true;
    }
    // Frames still holding the untouched pattern (the plug-in never wrote them).
    bool frameUntouched(std::size_t frame) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data() + frame);
        for (std::size_t i = 0; i < sizeof(Sample); ++i)
            if (bytes[i] != kGuardByte) return false;
        return true;
    }

private:
    std::size_t frameCount;
    std::vector<unsigned char> storage;
};

}  // namespace support
