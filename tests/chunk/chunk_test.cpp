// The saved state: 12 bytes, three little-endian floats, held to 0..1 when
// restored. Also under abuse: round trips of any stored values, chunks of
// every awkward size (placed against an inaccessible page, so a read past
// the given size faults), no data at all, and chunk buffers that must stay
// valid while the host reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "buffers.h"
#include "plugin.h"
#include "random.h"
#include "same_bits.h"

namespace {

using support::bitsOf;
using support::chunkOf;
using support::hex;
using support::library;
using support::PageEndBytes;
using support::parameterBits;
using support::Random;

const std::string kDefaultChunk("\x00\x00\x00\x3F\x00\x00\x00\x3F\x00\x00\x80\x3F", 12);

TEST(Chunk, OfANewInstanceIsTwelveLittleEndianBytes) {
    for (bool isPreset : {false, true}) {
        host::vst2::Instance instance(library());
        void* data = nullptr;
        EXPECT_EQ(instance.dispatch(vst::effGetChunk, isPreset ? 1 : 0, 0, &data), 12);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(hex(std::string(static_cast<const char*>(data), 12)), hex(kDefaultChunk))
            << (isPreset ? "preset" : "bank");
    }
}

// Any non-zero index means a preset; the bytes are the same.
TEST(Chunk, PresetAndBankRequestsGiveTheSameBytes) {
    host::vst2::Instance instance(library());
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
    host::vst2::Instance instance(library());
    instance.setParameter(0, 1.5f);
    EXPECT_EQ(instance.getParameter(0), 1.5f);
    const std::string saved = instance.chunk();
    EXPECT_EQ(hex(saved), hex(chunkOf(1.5f, 0.5f, 1.0f)));
    host::vst2::Instance restored(library());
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
        {support::floatFromBits(0x7fa00000u), 0.0f},  // a signalling NaN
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
        host::vst2::Instance instance(library());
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
        const support::PageEndBytes data(bytes);
        host::vst2::Instance instance(library());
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
        const support::PageEndBytes data(full.substr(0, size));
        host::vst2::Instance instance(library());
        instance.setParameter(1, 0.375f);
        EXPECT_EQ(
            instance.dispatch(vst::effSetChunk, 0, static_cast<vst::IntPtr>(size), data.data()), 0);
        EXPECT_EQ(parameterBits(instance),
                  (std::vector<std::uint32_t>{bitsOf(0.5f), bitsOf(0.375f), bitsOf(1.0f)}))
            << size << " bytes";
    }
    host::vst2::Instance instance(library());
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
        host::vst2::Instance instance(library());
        EXPECT_EQ(instance.dispatch(vst::effSetChunk, 0, size, const_cast<char*>(bytes.data())), 0);
        EXPECT_EQ(hex(instance.chunk()), hex(bytes)) << "size " << size;
    }
}

TEST(Chunk, NullPointersAreAnsweredSafely) {
    host::vst2::Instance instance(library());
    EXPECT_EQ(instance.dispatch(vst::effGetChunk, 0, 0, nullptr), 0);
    EXPECT_EQ(instance.dispatch(vst::effGetChunk, 1, 0, nullptr), 0);
    EXPECT_EQ(instance.dispatch(vst::effSetChunk, 0, 12, nullptr), 0);
    EXPECT_EQ(instance.dispatch(vst::effSetChunk, 1, 16, nullptr), 0);
    EXPECT_EQ(hex(instance.chunk()), hex(kDefaultChunk));
}

// The host may read a chunk it was given while it goes on using the
// instance, whatever it does, until it asks for the next one, which holds
// the state as it is then; effGetChunk writes only the pointer slot it was
// given.
TEST(Chunk, AHandedOutBufferStaysUnchangedUntilTheNextRequest) {
    host::vst2::Instance instance(library());
    instance.resume();
    Random random(5);
    struct Slot {
        unsigned char before[16];
        void* pointer;
        unsigned char after[16];
    } slot;
    const std::string restored = chunkOf(0.1f, 0.2f, 0.3f);
    for (int round = 0; round < 50; ++round) {
        std::memset(&slot, 0x5C, sizeof slot);
        ASSERT_EQ(instance.dispatch(vst::effGetChunk, round % 2, 0, &slot.pointer), 12);
        for (unsigned char byte : slot.before) ASSERT_EQ(byte, 0x5C);
        for (unsigned char byte : slot.after) ASSERT_EQ(byte, 0x5C);
        const auto* handed = static_cast<const char*>(slot.pointer);
        ASSERT_NE(handed, nullptr);
        const std::string copy(handed, 12);
        EXPECT_EQ(hex(copy), hex(round == 0 ? kDefaultChunk : restored)) << "round " << round;

        // Everything a host may do between saving and reading the bytes.
        for (int index = 0; index < 3; ++index)
            instance.setParameter(index, static_cast<float>(random.unit()));
        instance.setChunk(restored);
        float in[64] = {}, outL[64], outR[64];
        float* inputs[2] = {in, in};
        float* outputs[2] = {outL, outR};
        instance.processReplacing(inputs, outputs, 64);
        instance.suspend();
        instance.resume();
        host::vst2::Instance other(library());
        const std::string otherChunk = other.chunk();

        ASSERT_EQ(hex(std::string(handed, 12)), hex(copy)) << "round " << round;
    }
}

TEST(Chunk, MovesTheStateFromOneInstanceToAnother) {
    host::vst2::Instance source(library());
    source.setParameter(0, 0.7f);
    source.setParameter(1, std::nextafterf(1.0f, 0.0f));
    source.setParameter(2, 0.123456789f);
    host::vst2::Instance target(library());
    EXPECT_EQ(target.setChunk(source.chunk()), 0);
    EXPECT_EQ(parameterBits(target), parameterBits(source));
    for (vst::Int32 index = 0; index < 3; ++index)
        EXPECT_EQ(target.text(vst::effGetParamDisplay, index),
                  source.text(vst::effGetParamDisplay, index));
}

// A NaN is outside the range like a value below it.
float holdToRange(float value) {
    if (!(value >= 0.0f)) return 0.0f;
    if (value > 1.0f) return 1.0f;
    return value;
}

// Whatever setParameter stored, the chunk carries it exactly, and a new
// instance restored from it holds the values (held to 0..1) and shows the
// same texts as an instance given those values directly.
TEST(Chunk, AnyStoredValuesSurviveSaveAndRestore) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    Random random(12);
    for (int trial = 0; trial < 200; ++trial) {
        host::vst2::Instance source(library);
        float values[3];
        for (float& value : values)
            value =
                trial % 3 == 0 ? random.floatBits() : static_cast<float>(random.signedUnit() * 1.5);
        for (int index = 0; index < 3; ++index) source.setParameter(index, values[index]);
        const std::string saved = source.chunk(trial % 2 == 1);
        ASSERT_EQ(saved.size(), 12u);
        for (int index = 0; index < 3; ++index) {
            float inChunk;
            std::memcpy(&inChunk, saved.data() + 4 * index, 4);
            ASSERT_EQ(bitsOf(inChunk), bitsOf(values[index]));
        }

        host::vst2::Instance restored(library);
        host::vst2::Instance direct(library);
        ASSERT_EQ(restored.setChunk(saved, trial % 2 == 0), 0);
        for (int index = 0; index < 3; ++index) {
            direct.setParameter(index, holdToRange(values[index]));
            ASSERT_TRUE(
                support::sameBits(restored.getParameter(index), holdToRange(values[index])));
            ASSERT_EQ(restored.text(vst::effGetParamDisplay, index),
                      direct.text(vst::effGetParamDisplay, index));
        }
        ASSERT_EQ(restored.chunk(), direct.chunk());
    }
}

// Chunks of every size, each ending against an inaccessible page: the
// plug-in answers 0, reads nothing past the size (or it faults here), takes
// the first 12 bytes of a long chunk and keeps working.
TEST(Chunk, NeverReadsPastTheGivenSize) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    Random random(77);
    const std::size_t sizes[] = {0, 1, 11, 12, 13, 16, 1000, 1u << 20};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        host::vst2::Instance instance(library);
        PageEndBytes data(size);
        for (std::size_t i = 0; i < size; ++i)
            data.data()[i] = static_cast<unsigned char>(random.next());
        if (size >= 12) {
            const float first[3] = {0.125f, 2.5f, -7.0f};  // held to 0.125, 1, 0
            std::memcpy(data.data(), first, sizeof first);
        }
        const float before[3] = {instance.getParameter(0), instance.getParameter(1),
                                 instance.getParameter(2)};
        EXPECT_EQ(
            instance.dispatch(vst::effSetChunk, 0, static_cast<vst::IntPtr>(size), data.data()), 0);
        EXPECT_EQ(
            instance.dispatch(vst::effSetChunk, 1, static_cast<vst::IntPtr>(size), data.data()), 0);
        if (size >= 12) {
            EXPECT_EQ(instance.getParameter(0), 0.125f);
            EXPECT_EQ(instance.getParameter(1), 1.0f);
            EXPECT_EQ(instance.getParameter(2), 0.0f);
        } else {
            // Too short to be a state we wrote: values stay what they were
            // or become values of the range, never garbage.
            for (int index = 0; index < 3; ++index) {
                const float now = instance.getParameter(index);
                EXPECT_TRUE(now == before[index] || (now >= 0.0f && now <= 1.0f)) << now;
            }
        }
        EXPECT_EQ(instance.chunk().size(), 12u);
    }
}

// Sizes a host should never send (negative, or no data at all) are
// answered 0 and change nothing.
TEST(Chunk, NoDataAndNegativeSizesChangeNothing) {
    host::vst2::Library library(host::vst2::defaultPluginPath());
    host::vst2::Instance instance(library);
    const std::string before = instance.chunk();
    PageEndBytes empty(0);
    const vst::IntPtr sizes[] = {0,
                                 12,
                                 16,
                                 -1,
                                 -12,
                                 std::numeric_limits<vst::Int32>::min(),
                                 std::numeric_limits<vst::IntPtr>::min()};
    for (vst::IntPtr size : sizes) {
        SCOPED_TRACE(size);
        EXPECT_EQ(instance.dispatch(vst::effSetChunk, 0, size, nullptr), 0);
        if (size <= 0) {
            EXPECT_EQ(instance.dispatch(vst::effSetChunk, 0, size, empty.data()), 0);
        }
        EXPECT_EQ(instance.chunk(), before);
    }
    // effGetChunk with nowhere to put the pointer.
    EXPECT_EQ(instance.dispatch(vst::effGetChunk, 0, 0, nullptr), 0);
}

}  // namespace
