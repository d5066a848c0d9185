// velmaris driving an effect that is not ours: LSP's stereo delay
// compensator from Debian's lsp-plugins-vst, which at a delay of D samples
// and its default gains passes the input through exactly, D samples late.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "cli_support.h"

namespace {

std::string delayPlugin() {
    return clitest::environment("VELMARIS_THIRD_PARTY_DIR") + "/comp-delay-stereo.so";
}

// The display text that `info --json` gives for the named parameter.
std::string displayOf(const std::string& json, const std::string& name) {
    // The search is plain text: it takes the first "display" after the name, so it relies on the
    // name coming before the display text in each entry. If the name is absent, `at` is npos, the
    // second find then also returns npos, and the test below yields an empty string.
    const auto at = json.find("\"name\": \"" + name + "\"");
    const std::string key = "\"display\": \"";
    const auto display = json.find(key, at);
    if (at == std::string::npos || display == std::string::npos) return {};
    const auto start = display + key.size();
    return json.substr(start, json.find('"', start) - start);
}

TEST(ThirdParty, InfoReadsTheForeignPlugin) {
    const clitest::Result result = clitest::run({"info", "--plugin", delayPlugin()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("name            Delay Compensator Stereo"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("inputs          2"), std::string::npos);
    EXPECT_NE(result.out.find("samp"), std::string::npos);
}

// The delay is read back from the plug-in instead of being computed here, so both runs must set
// samp to the same 0.001.
TEST(ThirdParty, RenderDelaysByTheSetNumberOfSamples) {
    const clitest::Result info =
        clitest::run({"info", "--json", "--plugin", delayPlugin(), "--set", "samp=0.001"});
    ASSERT_EQ(info.status, 0) << info.err;
    // An empty display text makes stoi throw, which also fails the test.
    const int delay = std::stoi(displayOf(info.out, "samp"));
    ASSERT_GT(delay, 0) << info.out;

    clitest::ScratchFolder folder;
    const clitest::Audio in = clitest::noise(2, 48000, 5000, 13);
    clitest::writeAudio(folder.path("in.wav"), in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // 5000 frames in blocks of 333 make 15 full blocks and one of 5, so the delay must carry over
    // block borders and through a short last block.
    const clitest::Result render =
        clitest::run({"render", folder.path("in.wav"), folder.path("out.wav"), "--plugin",
                      delayPlugin(), "--set", "samp=0.001", "--block", "333"});
    ASSERT_EQ(render.status, 0) << render.err;
    const clitest::Audio out = clitest::readAudio(folder.path("out.wav"));
    ASSERT_EQ(out.frames(), in.frames());
    // Samples are interleaved, so a delay of 10 frames shifts the stereo data by 20 values:
    // out.samples[20] must equal in.samples[0], and everything before it must be zero.
    const auto shift = static_cast<std::size_t>(delay) * 2;
    for (std::size_t i = 0; i < out.samples.size(); ++i)
        ASSERT_EQ(out.samples[i], i < shift ? 0.0 : in.samples[i - shift]) << "sample " << i;
}

TEST(ThirdParty, RefusesWhatThePluginCannotDo) {
    clitest::ScratchFolder folder;
    clitest::writeAudio(folder.path("in.wav"), clitest::noise(2, 44100, 100, 1),
                        SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const clitest::Result twice =
        clitest::run({"render", folder.path("in.wav"), folder.path("out.wav"), "--plugin",
                      delayPlugin(), "--precision", "double"});
    EXPECT_EQ(twice.status, 5);
    EXPECT_NE(twice.err.find("64-bit samples"), std::string::npos) << twice.err;
    const std::string mono =
        clitest::environment("VELMARIS_THIRD_PARTY_DIR") + "/comp-delay-mono.so";
    const clitest::Result channels =
        clitest::run({"render", folder.path("in.wav"), folder.path("out.wav"), "--plugin", mono});
    EXPECT_EQ(channels.status, 5);
    EXPECT_NE(channels.err.find("has 1 input and the file has 2 channels"), std::string::npos)
        << channels.err;
    // Neither refused render may leave an output file behind, not even a partial one.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"in.wav"});
}

}  // namespace
