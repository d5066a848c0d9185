// The two builds of velmaris, each with its own deliverable: the same render
// gives the same file, and each names the other's plug-in when given it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "cli_support.h"

namespace {

struct CrossCase {
    const char* name;
    int format;
    const char* outName;
    const char* precision;
};

// Empty because it just carries the parameter. Its tests run under the prefix "Cases/", which
// keeps them apart from the plain TEST below that uses the same suite name.
class BothBuilds : public ::testing::TestWithParam<CrossCase> {};

TEST_P(BothBuilds, RenderIdenticalFiles) {
    const CrossCase& c = GetParam();
    const std::string peer = clitest::environment("VELMARIS_PEER_CLI");
    ASSERT_FALSE(peer.empty()) << "VELMARIS_PEER_CLI is not set";
    clitest::ScratchFolder folder;
    // The input is called "in" for WAV and FLAC alike; the format code, not the name, decides what
    // is written.
    clitest::writeAudio(folder.path("in"), clitest::noise(2, 44100, 20000, 21), c.format);
    // 20000 frames are no multiple of 300: 66 blocks cover 19800 and leave 200, so the length does
    // not end on a block boundary.
    const std::vector<std::string> options = {"--set",       "Freq=0.45", "--set",
                                              "Reso=0.8",    "--block",   "300",
                                              "--precision", c.precision, "--quiet"};
    auto arguments = [&](const std::string& out) {
        std::vector<std::string> all = {"render", folder.path("in"), folder.path(out)};
        all.insert(all.end(), options.begin(), options.end());
        return all;
    };
    // The prefixes keep both results apart in one folder, for example "64-out.wav" and
    // "32-out.wav", while the extension stays at the end.
    const std::string own = std::string("64-") + c.outName, other = std::string("32-") + c.outName;
    // Each build's own deliverable, named here: the environment of this
    // test names the 64-bit one.
    auto withPlugin = [](std::vector<std::string> all, const char* variable) {
        all.insert(all.end(), {"--plugin", clitest::environment(variable)});
        return all;
    };
    const clitest::Result first = clitest::run(withPlugin(arguments(own), "VELMARIS_PLUGIN"));
    ASSERT_EQ(first.status, 0) << first.err;
    const clitest::Result second =
        clitest::run(withPlugin(arguments(other), "VELMARIS_PEER_PLUGIN"), peer);
    ASSERT_EQ(second.status, 0) << second.err;
    const clitest::Result diff = clitest::run({"diff", folder.path(own), folder.path(other)});
    EXPECT_EQ(diff.status, 0) << diff.out;
    // Compares the raw bytes, headers included, which asks for more than equal samples. The diff
    // before it supplies readable output when the two disagree.
    EXPECT_EQ(clitest::readFile(folder.path(own)), clitest::readFile(folder.path(other)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BothBuilds,
    ::testing::Values(
        CrossCase{"FloatWavSingle", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", "single"},
        CrossCase{"DoubleWavDouble", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, "out.wav", "double"},
        CrossCase{"Pcm24Single", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", "single"},
        CrossCase{"Flac16Double", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.flac", "double"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(BothBuilds, EachNamesTheOtherDeliverable) {
    const std::string peer = clitest::environment("VELMARIS_PEER_CLI");
    const clitest::Result own =
        clitest::run({"info", "--plugin", clitest::environment("VELMARIS_PEER_PLUGIN")});
    // Status 4 is the plug-in load failure in the help text. The message has to name the plug-in's
    // width, the running build's width and the build to use instead.
    EXPECT_EQ(own.status, 4);
    EXPECT_NE(
        own.err.find(
            "is a 32-bit i386 plug-in; this velmaris is 64-bit x86-64: use the 32-bit velmaris"),
        std::string::npos)
        << own.err;
    const clitest::Result other =
        clitest::run({"info", "--plugin", clitest::environment("VELMARIS_PLUGIN")}, peer);
    EXPECT_EQ(other.status, 4);
    EXPECT_NE(
        other.err.find(
            "is a 64-bit x86-64 plug-in; this velmaris is 32-bit i386: use the 64-bit velmaris"),
        std::string::npos)
        << other.err;
    // The counterpart to the refusals: the peer loads its own deliverable with status 0, so the 4
    // above stems from the mismatch and not from a peer or plug-in that fails anyway.
    const clitest::Result peerInfo =
        clitest::run({"info", "--plugin", clitest::environment("VELMARIS_PEER_PLUGIN")}, peer);
    EXPECT_EQ(peerInfo.status, 0) << peerInfo.err;
    EXPECT_NE(peerInfo.out.find("Velmaris32.so (32-bit i386)"), std::string::npos) << peerInfo.out;
}

}  // namespace
