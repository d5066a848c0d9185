// The saved state: 12 bytes, three little-endian floats, held to 0..1 when
// restored.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "abi_support.h"

namespace {

using abi_test::bitsOf;
using abi_test::chunkOf;
using abi_test::hex;
using abi_test::library;
using abi_test::parameterBits;

const std::string kDefaultChunk("\x00\x00\x00\x3F\x00\x00\x00\x3F\x00\x00\x80\x3F", 12);

TEST(Chunk, OfANewInstanceIsTwelveLittleEndianBytes) {
    for (bool isPreset : {false, true}) {
        host::Instance instance(library());
        void* data = nullptr;
        EXPECT_EQ(instance.dispatch(vst::effGetChunk, isPreset ? 1 : 0, 0, &data), 12);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(hex(std::string(static_cast<const char*>(data), 12)), hex(kDefaultChunk))
            << (isPreset ? "preset" : "bank");
    }
}

// Any non-zero index means a preset; the bytes are the same.
TEST(Chunk, PresetAndBankRequestsGiveTheSameBytes) {
    host::Instance instance(library());
    instance.setParameter(0, 0.125f);
    instance.setParameter(2, 0.75f);
    const std::string expected = chunkOf(0.125f, 0.5f, 0.75f);
    for (vst::Int32 index : {0, 1, -1, 7}) {
        void* data = nullptr;
        EXPECT_EQ(instance.dispatch(vst::effGetChunk, index, 0, &data), 12);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(hex(std::string(static_cast<const char*>(data), 12)), hex(expected)) << index;
    }
}

// The chunk holds the values as they are; only restoring holds them to 0..1.
TEST(Chunk, WritesAnOutOfRangeValueAndRestoresItHeld) {
    host::Instance instance(library());
    instance.setParameter(0, 1.5f);
    EXPECT_EQ(instance.getParameter(0), 1.5f);
    const std::string saved = instance.chunk();
    EXPECT_EQ(hex(saved), hex(chunkOf(1.5f, 0.5f, 1.0f)));
    host::Instance restored(library());
    EXPECT_EQ(restored.setChunk(saved), 0);
    EXPECT_EQ(parameterBits(restored),
              (std::vector<std::uint32_t>{bitsOf(1.0f), bitsOf(0.5f), bitsOf(1.0f)}));
}

struct RestoreCase {
    float in;
    float held;
};

TEST(Chunk, RestoreHoldsEachValueToTheUnitRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const RestoreCase cases[] = {
        {-0.25f, 0.0f},
        {2.0f, 1.0f},
        {0.75f, 0.75f},
        {0.0f, 0.0f},
        {1.0f, 1.0f},
        {0.5f, 0.5f},
        {-0.0f, -0.0f},  // not less than 0: kept as read
        {nan, 0.0f},     // outside the range like any value below it
        {-nan, 0.0f},
        {abi_test::floatFromBits(0x7fa00000u), 0.0f},  // a signalling NaN
        {inf, 1.0f},
        {-inf, 0.0f},
        {std::nextafterf(1.0f, 2.0f), 1.0f},
        {std::nextafterf(1.0f, 0.0f), std::nextafterf(1.0f, 0.0f)},
        {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::denorm_min()},
        {-std::numeric_limits<float>::denorm_min(), 0.0f},
        {std::numeric_limits<float>::max(), 1.0f},
        {std::numeric_limits<float>::lowest(), 0.0f},
    };
    // Every value in every slot, with the other two slots carrying neighbours.
    const std::size_t count = sizeof cases / sizeof cases[0];
    for (std::size_t i = 0; i < count; ++i) {
        const RestoreCase& a = cases[i];
        const RestoreCase& b = cases[(i + 1) % count];
        const RestoreCase& c = cases[(i + 5) % count];
        host::Instance instance(library());
        EXPECT_EQ(instance.setChunk(chunkOf(a.in, b.in, c.in)), 0);
        EXPECT_EQ(parameterBits(instance),
                  (std::vector<std::uint32_t>{bitsOf(a.held), bitsOf(b.held), bitsOf(c.held)}))
            << "chunk " << hex(chunkOf(a.in, b.in, c.in));
    }
}

// A longer chunk is read from its first 12 bytes; the data end where
// readable memory ends, so a read past the size the host gave would fault.
TEST(Chunk, ALongerChunkIsReadAsItsFirstTwelveBytes) {
    for (std::size_t extra : {0u, 1u, 4u, 100u}) {
        std::string bytes = chunkOf(0.25f, 0.125f, 0.0625f) + std::string(extra, '\xFF');
        const abi_test::GuardedBytes data(bytes);
        host::Instance instance(library());
        EXPECT_EQ(instance.dispatch(vst::effSetChunk, 0, static_cast<vst::IntPtr>(bytes.size()),
                                    data.data()),
                  0);
        EXPECT_EQ(parameterBits(instance),
                  (std::vector<std::uint32_t>{bitsOf(0.25f), bitsOf(0.125f), bitsOf(0.0625f)}))
            << extra << " extra bytes";
    }
}

// Fewer than 12 bytes is not a state we wrote: nothing changes, and not a
// byte beyond the given size is read.
TEST(Chunk, AShortChunkChangesNothing) {
    const std::string full = chunkOf(0.25f, 0.125f, 0.0625f);
    for (std::size_t size = 0; size < 12; ++size) {
        const abi_test::GuardedBytes data(full.substr(0, size));
        host::Instance instance(library());
        instance.setParameter(1, 0.375f);
        EXPECT_EQ(
            instance.dispatch(vst::effSetChunk, 0, static_cast<vst::IntPtr>(size), data.data()), 0);
        EXPECT_EQ(parameterBits(instance),
                  (std::vector<std::uint32_t>{bitsOf(0.5f), bitsOf(0.375f), bitsOf(1.0f)}))
            << size << " bytes";
    }
    host::Instance instance(library());
    const std::string bytes = full;
    for (vst::IntPtr size :
         {vst::IntPtr{-1}, vst::IntPtr{-12}, std::numeric_limits<vst::IntPtr>::min()}) {
        EXPECT_EQ(instance.dispatch(vst::effSetChunk, 0, size, const_cast<char*>(bytes.data())), 0);
        EXPECT_EQ(hex(instance.chunk()), hex(kDefaultChunk)) << "size " << size;
    }
}

// A size that does not fit 32 bits is still at least 12 bytes.
TEST(Chunk, AHugeByteSizeStillReadsTwelveBytes) {
    const std::string bytes = chunkOf(0.25f, 0.125f, 0.0625f);
    const vst::IntPtr sizes[] = {std::numeric_limits<vst::IntPtr>::max(),
                                 static_cast<vst::IntPtr>(std::numeric_limits<vst::Int32>::max())};
    for (vst::IntPtr size : sizes) {
        host::Instance instance(library());
        EXPECT_EQ(instance.dispatch(vst::effSetChunk, 0, size, const_cast<char*>(bytes.data())), 0);
        EXPECT_EQ(hex(instance.chunk()), hex(bytes)) << "size " << size;
    }
}

TEST(Chunk, NullPointersAreAnsweredSafely) {
    host::Instance instance(library());
    EXPECT_EQ(instance.dispatch(vst::effGetChunk, 0, 0, nullptr), 0);
    EXPECT_EQ(instance.dispatch(vst::effGetChunk, 1, 0, nullptr), 0);
    EXPECT_EQ(instance.dispatch(vst::effSetChunk, 0, 12, nullptr), 0);
    EXPECT_EQ(instance.dispatch(vst::effSetChunk, 1, 16, nullptr), 0);
    EXPECT_EQ(hex(instance.chunk()), hex(kDefaultChunk));
}

// The host may read a chunk it was given while it goes on using the
// instance, until it asks for the next one.
TEST(Chunk, AHandedOutBufferStaysUnchangedUntilTheNextRequest) {
    host::Instance instance(library());
    void* first = nullptr;
    ASSERT_EQ(instance.dispatch(vst::effGetChunk, 0, 0, &first), 12);
    const std::string before(static_cast<const char*>(first), 12);

    instance.setParameter(0, 0.0f);
    instance.setParameter(1, 0.25f);
    instance.setChunk(chunkOf(0.75f, 0.75f, 0.75f));
    float in[2][16] = {}, out[2][16] = {};
    float* inputs[2] = {in[0], in[1]};
    float* outputs[2] = {out[0], out[1]};
    instance.processReplacing(inputs, outputs, 16);
    instance.suspend();
    instance.resume();
    EXPECT_EQ(hex(std::string(static_cast<const char*>(first), 12)), hex(before));

    void* second = nullptr;
    ASSERT_EQ(instance.dispatch(vst::effGetChunk, 0, 0, &second), 12);
    EXPECT_EQ(hex(std::string(static_cast<const char*>(second), 12)),
              hex(chunkOf(0.75f, 0.75f, 0.75f)));
}

TEST(Chunk, MovesTheStateFromOneInstanceToAnother) {
    host::Instance source(library());
    source.setParameter(0, 0.7f);
    source.setParameter(1, std::nextafterf(1.0f, 0.0f));
    source.setParameter(2, 0.123456789f);
    host::Instance target(library());
    EXPECT_EQ(target.setChunk(source.chunk()), 0);
    EXPECT_EQ(parameterBits(target), parameterBits(source));
    for (vst::Int32 index = 0; index < 3; ++index)
        EXPECT_EQ(target.text(vst::effGetParamDisplay, index),
                  source.text(vst::effGetParamDisplay, index));
}

}  // namespace
