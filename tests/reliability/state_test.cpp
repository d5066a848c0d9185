// Saved state under abuse: round trips of any stored values, chunks of every
// awkward size (placed against an inaccessible page, so a read past the
// given size faults), no data at all, and chunk buffers that must stay valid
// while the host reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using reliability::PageEndBytes;
using reliability::Random;

// A NaN is outside the range like a value below it.
float holdToRange(float value) {
    if (!(value >= 0.0f)) return 0.0f;
    if (value > 1.0f) return 1.0f;
    return value;
}

std::string chunkOf(float freq, float reso, float output) {
    std::string bytes(12, '\0');
    std::memcpy(&bytes[0], &freq, 4);
    std::memcpy(&bytes[4], &reso, 4);
    std::memcpy(&bytes[8], &output, 4);
    return bytes;
}

// Whatever setParameter stored, the chunk carries it exactly, and a new
// instance restored from it holds the values (held to 0..1) and shows the
// same texts as an instance given those values directly.
TEST(ChunkRoundTrip, AnyStoredValuesSurviveSaveAndRestore) {
    host::Library library(host::defaultPluginPath());
    Random random(12);
    for (int trial = 0; trial < 200; ++trial) {
        host::Instance source(library);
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
            ASSERT_TRUE(reliability::sameBits(inChunk, values[index]));
        }

        host::Instance restored(library);
        host::Instance direct(library);
        ASSERT_EQ(restored.setChunk(saved, trial % 2 == 0), 0);
        for (int index = 0; index < 3; ++index) {
            direct.setParameter(index, holdToRange(values[index]));
            ASSERT_TRUE(
                reliability::sameValue(restored.getParameter(index), holdToRange(values[index])));
            ASSERT_EQ(restored.text(vst::effGetParamDisplay, index),
                      direct.text(vst::effGetParamDisplay, index));
        }
        ASSERT_EQ(restored.chunk(), direct.chunk());
    }
}

// Chunks of every size, each ending against an inaccessible page: the
// plug-in answers 0, reads nothing past the size (or it faults here), takes
// the first 12 bytes of a long chunk and keeps working.
TEST(ChunkSizes, NeverReadsPastTheGivenSize) {
    host::Library library(host::defaultPluginPath());
    Random random(77);
    const std::size_t sizes[] = {0, 1, 11, 12, 13, 16, 1000, 1u << 20};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        host::Instance instance(library);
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
TEST(ChunkSizes, NoDataAndNegativeSizesChangeNothing) {
    host::Library library(host::defaultPluginPath());
    host::Instance instance(library);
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

// A chunk handed to the host stays readable and unchanged, whatever else the
// host does, until it asks for the next one; effGetChunk writes only the
// pointer slot it was given.
TEST(ChunkBuffers, StayValidAndUnchangedUntilTheNextGetChunk) {
    host::Library library(host::defaultPluginPath());
    host::Instance instance(library);
    instance.resume();
    Random random(5);
    struct Slot {
        unsigned char before[16];
        void* pointer;
        unsigned char after[16];
    } slot;
    for (int round = 0; round < 50; ++round) {
        std::memset(&slot, 0x5C, sizeof slot);
        ASSERT_EQ(instance.dispatch(vst::effGetChunk, round % 2, 0, &slot.pointer), 12);
        for (unsigned char byte : slot.before) ASSERT_EQ(byte, 0x5C);
        for (unsigned char byte : slot.after) ASSERT_EQ(byte, 0x5C);
        const auto* handed = static_cast<const unsigned char*>(slot.pointer);
        ASSERT_NE(handed, nullptr);
        const std::vector<unsigned char> copy(handed, handed + 12);

        // Everything a host may do between saving and reading the bytes.
        for (int index = 0; index < 3; ++index)
            instance.setParameter(index, static_cast<float>(random.unit()));
        instance.setChunk(chunkOf(0.1f, 0.2f, 0.3f));
        float in[64] = {}, outL[64], outR[64];
        float* inputs[2] = {in, in};
        float* outputs[2] = {outL, outR};
        instance.processReplacing(inputs, outputs, 64);
        instance.suspend();
        instance.resume();
        host::Instance other(library);
        const std::string otherChunk = other.chunk();

        ASSERT_EQ(std::memcmp(handed, copy.data(), 12), 0) << "round " << round;
    }
}

// Runs the other build's probe on a script and returns what it printed.
std::string runPeerProbe(const std::string& probe, const std::string& script) {
    char path[] = "/tmp/velmaris_chunk_script_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    const ssize_t written = write(fd, script.data(), script.size());
    close(fd);
    std::string output;
    if (written == static_cast<ssize_t>(script.size())) {
        // The probe finds its own build's deliverable once ours is not named.
        if (FILE* pipe = popen(("env -u VELMARIS_PLUGIN " + probe + " < " + path).c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, pipe)) output += line;
            pclose(pipe);
        }
    }
    unlink(path);
    return output;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The two deliverables read each other's chunks: a chunk from this build
// restored by the other one's probe gives back the same bytes, and the
// other way round.
TEST(ChunkAcrossBuilds, EachBuildReadsTheOthersChunks) {
    const char* peer = std::getenv("VELMARIS_PEER_PROBE");
    if (!peer || !*peer) GTEST_SKIP() << "no probe of the other build in this tree";
    host::Library library(host::defaultPluginPath());
    const std::string chunks[] = {chunkOf(0.0f, 1.0f, 0.5f), chunkOf(0.7f, 0.123456f, 0.99999994f),
                                  chunkOf(1e-30f, 0.3f, 1.0f)};
    for (const std::string& chunk : chunks) {
        host::Instance here(library);
        here.setChunk(chunk);
        const std::string ours = here.chunk();
        const std::string output =
            runPeerProbe(peer, "new\nsetchunk 0 " + hex(ours) + "\ngetchunk 0\n");
        EXPECT_NE(output.find("chunk " + hex(ours) + "\n"), std::string::npos) << output;
    }
    const std::string output =
        runPeerProbe(peer, "new\nparam 0 0 0.25\nparam 0 2 0.75\ngetchunk 0\n");
    const std::size_t at = output.find("chunk ");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string theirs = output.substr(at + 6, 24);
    std::string bytes;
    for (std::size_t i = 0; i < theirs.size(); i += 2)
        bytes += static_cast<char>(std::stoi(theirs.substr(i, 2), nullptr, 16));
    host::Instance here(library);
    here.setChunk(bytes);
    EXPECT_EQ(here.getParameter(0), 0.25f);
    EXPECT_EQ(here.getParameter(1), 0.5f);
    EXPECT_EQ(here.getParameter(2), 0.75f);
    EXPECT_EQ(here.chunk(), bytes);
}

}  // namespace
