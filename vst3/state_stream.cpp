#include "state_stream.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "identity.h"

namespace vst3layer {

namespace {

constexpr std::uint32_t magic(char a, char b, char c, char d) {
    return (std::uint32_t{static_cast<unsigned char>(a)} << 24) |
           (std::uint32_t{static_cast<unsigned char>(b)} << 16) |
           (std::uint32_t{static_cast<unsigned char>(c)} << 8) |
           std::uint32_t{static_cast<unsigned char>(d)};
}

constexpr std::uint32_t kWrapper = magic('V', 's', 't', 'W');
constexpr std::uint32_t kContainer = magic('C', 'c', 'n', 'K');
constexpr std::uint32_t kBankChunk = magic('F', 'B', 'C', 'h');
constexpr std::uint32_t kProgramChunk = magic('F', 'P', 'C', 'h');
constexpr std::uint32_t kProgramValues = magic('F', 'x', 'C', 'k');
constexpr std::uint32_t kBankValues = magic('F', 'x', 'B', 'k');

// Offsets inside a 'CcnK' block, from its first byte.
constexpr std::size_t kByteSizeAt = 4;  // the bytes after this field
constexpr std::size_t kFormAt = 8;
constexpr std::size_t kVersionAt = 12;
constexpr std::size_t kFxIdAt = 16;
constexpr std::size_t kCountAt = 24;           // programs of a bank, values of a program
constexpr std::size_t kCurrentProgramAt = 28;  // a bank of version 2 or later
constexpr std::size_t kProgramDataAt = 56;     // after the 28-byte program name
constexpr std::size_t kBankDataAt = 156;       // after 124 reserved bytes

std::uint32_t bigEndian(const unsigned char* bytes) noexcept {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// One 'CcnK' block at the start of bytes: its extent (8 and its byte size)
// inside size, or 0 when it is not one or does not fit.
std::size_t blockExtent(const unsigned char* bytes, std::size_t size) noexcept {
    if (size < kCountAt + 4 || bigEndian(bytes) != kContainer) return 0;
    const std::uint64_t extent = 8 + std::uint64_t{bigEndian(bytes + kByteSizeAt)};
    return extent <= size ? static_cast<std::size_t>(extent) : 0;
}

// A chunk whose size field is at sizeAt and whose bytes follow it.
bool chunkAt(const unsigned char* block, std::size_t extent, std::size_t sizeAt,
             unsigned char (&chunk)[core::kStateSize]) noexcept {
    if (extent < sizeAt + 4) return false;
    const std::uint32_t chunkSize = bigEndian(block + sizeAt);
    if (chunkSize < core::kStateSize || chunkSize > extent - sizeAt - 4) return false;
    std::memcpy(chunk, block + sizeAt + 4, core::kStateSize);
    return true;
}

// A program's values: big-endian floats, stored as the chunk's little-endian
// ones.
bool programValues(const unsigned char* block, std::size_t extent,
                   unsigned char (&chunk)[core::kStateSize]) noexcept {
    if (bigEndian(block + kFormAt) != kProgramValues ||
        bigEndian(block + kFxIdAt) != core::kUniqueId)
        return false;
    const std::uint32_t count = bigEndian(block + kCountAt);
    if (extent < kProgramDataAt || count < core::kParameterCount ||
        count > (extent - kProgramDataAt) / 4)
        return false;
    for (std::size_t value = 0; value < core::kParameterCount; ++value)
        for (std::size_t k = 0; k < 4; ++k)
            chunk[4 * value + k] = block[kProgramDataAt + 4 * value + 3 - k];
    return true;
}

bool bankValues(const unsigned char* block, std::size_t extent,
                unsigned char (&chunk)[core::kStateSize]) noexcept {
    if (extent < kBankDataAt) return false;
    const std::uint32_t programs = bigEndian(block + kCountAt);
    std::uint32_t current =
        bigEndian(block + kVersionAt) >= 2 ? bigEndian(block + kCurrentProgramAt) : 0;
    if (programs == 0) return false;
    if (current >= programs) current = 0;
    std::size_t at = kBankDataAt;
    for (std::uint32_t program = 0;; ++program) {
        const std::size_t programExtent = blockExtent(block + at, extent - at);
        if (programExtent == 0) return false;
        if (program == current) return programValues(block + at, programExtent, chunk);
        at += programExtent;
    }
}

}  // namespace

bool findStateChunk(const unsigned char* stream, std::size_t size,
                    unsigned char (&chunk)[core::kStateSize]) noexcept {
    if (!stream || size < core::kStateSize) return false;
    if (size == core::kStateSize) {
        std::memcpy(chunk, stream, core::kStateSize);
        return true;
    }
    std::size_t at = 0;
    const std::uint32_t first = bigEndian(stream);
    if (first == kWrapper) {
        // 'VstW', the header's byte size (8: version and bypass flag), then
        // the bank or program.
        const std::uint64_t headerSize = bigEndian(stream + 4);
        if (size < 8 || headerSize < 8 || headerSize > size - 8) return false;
        at = 8 + static_cast<std::size_t>(headerSize);
    } else if (first != kContainer) {
        std::memcpy(chunk, stream, core::kStateSize);
        return true;
    }
    const unsigned char* block = stream + at;
    const std::size_t extent = blockExtent(block, size - at);
    if (extent == 0) return false;
    const std::uint32_t form = bigEndian(block + kFormAt);
    if (form == kBankValues)
        return bigEndian(block + kFxIdAt) == core::kUniqueId && bankValues(block, extent, chunk);
    if (form == kProgramValues) return programValues(block, extent, chunk);
    if (bigEndian(block + kFxIdAt) != core::kUniqueId) return false;
    if (form == kBankChunk) return chunkAt(block, extent, kBankDataAt, chunk);
    if (form == kProgramChunk) return chunkAt(block, extent, kProgramDataAt, chunk);
    return false;
}

namespace {

// The stream's bytes from where it stands, up to kMaxStateStream; a read may
// return fewer bytes than asked.
bool readStream(vst3::IBStream* stream, std::unique_ptr<unsigned char[]>& bytes,
                std::size_t& size) noexcept {
    constexpr vst3::int32 kStep = 4096;
    size = 0;
    bytes.reset(new (std::nothrow) unsigned char[kMaxStateStream]);
    if (!bytes) return false;
    while (size < kMaxStateStream) {
        const auto ask = static_cast<vst3::int32>(
            kMaxStateStream - size < std::size_t{kStep} ? kMaxStateStream - size : kStep);
        vst3::int32 got = 0;
        if (stream->table->read(stream, bytes.get() + size, ask, &got) != vst3::kResultOk) break;
        if (got <= 0) break;
        size += static_cast<std::size_t>(got < ask ? got : ask);
    }
    return true;
}

}  // namespace

vst3::tresult readStateChunk(vst3::IBStream* stream,
                             unsigned char (&chunk)[core::kStateSize]) noexcept {
    if (!stream || !stream->table) return vst3::kInvalidArgument;
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
    if (!readStream(stream, bytes, size)) return vst3::kOutOfMemory;
    return findStateChunk(bytes.get(), size, chunk) ? vst3::kResultOk : vst3::kResultFalse;
}

vst3::tresult writeStateChunk(vst3::IBStream* stream,
                              unsigned char (&chunk)[core::kStateSize]) noexcept {
    if (!stream || !stream->table) return vst3::kInvalidArgument;
    // A write may take fewer bytes than given: loop, never past the chunk.
    constexpr auto kSize = static_cast<vst3::int32>(core::kStateSize);
    vst3::int32 done = 0;
    while (done < kSize) {
        const vst3::int32 left = kSize - done;
        vst3::int32 written = 0;
        if (stream->table->write(stream, chunk + done, left, &written) != vst3::kResultOk ||
            written <= 0)
            return vst3::kResultFalse;
        done += written < left ? written : left;
    }
    return vst3::kResultOk;
}

}  // namespace vst3layer
