// Debian's lv2apply renders a generated stereo file through the bundle, one
// frame per run(); the VST edition rendered by velmaris at one-frame blocks
// with the same settings, and the reference model, must give the same bits.
// Each process draws its seeds from an unseeded rand(), as srand(1) leaves it.
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lv2_support.h"

namespace lv2test {
namespace {

namespace fs = std::filesystem;

// Checks one effect three ways: a generated signal goes to a WAV file, two command-line programs
// each render that file, and an in-process model renders the same samples from memory. Audio
// carries the interleaved samples between these steps, so one index names the same frame and side
// in each result. The fixture must have built its scratch folder before a command runs, since the
// plugin is found through it and the sound files live there. Both commands must exit with 0 before
// their output is read, and sizes are compared before samples.
struct Audio {
    int sampleRate = 0;
    int channels = 0;
    int format = 0;
    std::vector<float> samples;  // interleaved
};

// A file that cannot be opened gives an empty Audio with rate and channels of 0, which the caller
// notices through its checks on rate and size.
Audio readAudio(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    Audio audio{info.samplerate, info.channels, info.format,
                std::vector<float>(static_cast<std::size_t>(info.frames * info.channels))};
    sf_readf_float(file, audio.samples.data(), info.frames);
    sf_close(file);
    return audio;
}

// The format field of the argument is not used: output is 32-bit float WAV, so samples reach the
// programs unrounded. The channel count must not be 0, as it divides the sample count.
bool writeAudio(const fs::path& path, const Audio& audio) {
    SF_INFO info{};
    info.samplerate = audio.sampleRate;
    info.channels = audio.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    const sf_count_t frames = static_cast<sf_count_t>(audio.samples.size()) / audio.channels;
    const bool written = sf_writef_float(file, audio.samples.data(), frames) == frames;
    // Closing stands left of the && so that the file is closed even after a short write.
    return sf_close(file) == 0 && written;
}

// A stretch of each kind of input the engine treats apart: noise, silence
// for the input guard, tiny values about its threshold, loud, and a mixture.
Audio generatedInput(int sampleRate) {
    Audio audio{sampleRate, 2, 0, {}};
    const Signal kinds[] = {Signal::noise, Signal::silence, Signal::tiny, Signal::loud,
                            Signal::mixed};
    for (Signal kind : kinds) {
        // A fixed seed for each kind makes the signal the same on every call.
        InputSource source(kind, static_cast<std::uint64_t>(kind) + 1);
        // A twentieth of a second for each kind: at 44100 Hz that is 2205 frames, so the five
        // kinds give 11025 frames, or 22050 samples.
        for (int k = 0; k < sampleRate / 20; ++k) {
            audio.samples.push_back(source.next());
            audio.samples.push_back(source.next());
        }
    }
    return audio;
}

std::vector<float> modelRender(const Audio& input, const Call& settings) {
    // One model serves the whole render, so its state carries over from frame to frame as it does
    // in the two programs.
    reference::Engine model = reference::modelAfterSrand(1);
    model.sampleRate = static_cast<float>(input.sampleRate);
    model.paramFreq = settings.freq;
    model.paramReso = settings.reso;
    model.paramOutput = settings.output;
    std::vector<float> out(input.samples.size());
    // Testing k + 1 rather than subtracting from the size keeps an empty input from wrapping
    // round.
    for (std::size_t k = 0; k + 1 < input.samples.size(); k += 2) {
        float inL = input.samples[k], inR = input.samples[k + 1];
        float* inputs[2] = {&inL, &inR};
        float* outputs[2] = {&out[k], &out[k + 1]};
        model.processReplacing(inputs, outputs, 1);
    }
    return out;
}

// Nine significant digits are enough to bring any float back exactly when parsed: 0.7f becomes
// 0.699999988. Fewer could hand the programs a neighbouring value and change the output bits.
std::string decimal(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// Gives the command's exit code, or -1 if it did not exit normally, for instance when a signal
// ended it. A program the shell cannot find shows up as 127.
int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Lv2Apply : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a modifiable array.
        char pattern[] = "/tmp/velmaris-lv2apply-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
        // lilv takes every entry of an LV2_PATH folder for a bundle: one
        // holding ours alone.
        fs::create_directory(scratch / "lv2");
        // The target is made absolute because a relative link would be resolved from the scratch
        // folder, not from the working directory.
        fs::create_directory_symlink(fs::absolute(host::lv2::defaultBundlePath()),
                                     scratch / "lv2" / "Velmaris.lv2");
    }
    // remove_all deletes the link itself without following it, so the real bundle stays.
    void TearDown() override { fs::remove_all(scratch); }

    fs::path scratch;
};

struct Setting {
    int sampleRate;
    Call call;
};

TEST_F(Lv2Apply, RendersAsTheVstEditionAtOneFrameBlocksAndAsTheModel) {
    const Setting settings[] = {
        {44100, {1, 0.5f, 0.5f, 1.0f}},   {48000, {1, 0.3f, 0.8f, 0.7f}},
        {96000, {1, 1.0f, 1.0f, 1.0f}},   {22050, {1, 0.0f, 0.0f, 0.25f}},
        {44100, {1, 0.9f, 0.98f, 0.05f}}, {8000, {1, 0.123456791f, 0.7f, 0.5f}},
    };
    const std::string lv2apply = VELMARIS_LV2APPLY;
    const std::string velmaris = VELMARIS_CLI;
    for (const Setting& setting : settings) {
        SCOPED_TRACE(std::to_string(setting.sampleRate) + " Hz, Freq " +
                     decimal(setting.call.freq) + ", Reso " + decimal(setting.call.reso) +
                     ", Output " + decimal(setting.call.output));
        const Audio input = generatedInput(setting.sampleRate);
        const fs::path in = scratch / "in.wav", lv2Out = scratch / "lv2.wav",
                       vstOut = scratch / "vst.wav";
        ASSERT_TRUE(writeAudio(in, input));
        // Output left from the previous setting must go, or a program that wrote nothing could be
        // judged by an old file.
        fs::remove(lv2Out);
        fs::remove(vstOut);

        const std::string applyCommand =
            "LV2_PATH='" + (scratch / "lv2").string() + "' '" + lv2apply + "' -i '" + in.string() +
            "' -o '" + lv2Out.string() + "' -c freq " + decimal(setting.call.freq) + " -c reso " +
            decimal(setting.call.reso) + " -c output " + decimal(setting.call.output) +
            " urn:quillmoth:velmaris";
        ASSERT_EQ(shell(applyCommand), 0) << applyCommand;
        const std::string renderCommand =
            "'" + velmaris + "' render '" + in.string() + "' '" + vstOut.string() +
            "' --block 1 --quiet --set Freq=" + decimal(setting.call.freq) +
            " --set Reso=" + decimal(setting.call.reso) +
            " --set Output=" + decimal(setting.call.output);
        ASSERT_EQ(shell(renderCommand), 0) << renderCommand;

        const Audio lv2 = readAudio(lv2Out), vst = readAudio(vstOut);
        const std::vector<float> model = modelRender(input, setting.call);
        ASSERT_EQ(lv2.sampleRate, setting.sampleRate);
        ASSERT_EQ(lv2.channels, 2);
        // The mask drops the container type and keeps the sample encoding. An integer encoding
        // would have rounded the samples before the comparison.
        ASSERT_EQ(lv2.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
        ASSERT_EQ(lv2.samples.size(), input.samples.size());
        ASSERT_EQ(vst.samples.size(), input.samples.size());
        for (std::size_t i = 0; i < input.samples.size(); ++i) {
            const char* side = i % 2 ? "right" : "left";
            ASSERT_TRUE(sameBits(lv2.samples[i], vst.samples[i]))
                << "frame " << i / 2 << ", " << side << ": velmaris gives "
                << describe(vst.samples[i]) << ", lv2apply " << describe(lv2.samples[i]);
            // With the check above, this ties all three results together, and the first differing
            // sample ends the test.
            ASSERT_TRUE(sameBits(lv2.samples[i], model[i]))
                << "frame " << i / 2 << ", " << side << ": the model gives " << describe(model[i])
                << ", lv2apply " << describe(lv2.samples[i]);
        }
    }
}

}  // namespace
}  // namespace lv2test
