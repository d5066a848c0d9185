// velmaris render against the plug-in driven directly through the record:
// the same blocks, parameters, sample rate and precision must give the same
// samples, and the files must keep IN's length and format.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

#include "audio_writer.h"
#include "automation.h"
#include "cli_support.h"
#include "vst2_host.h"

namespace {

using clitest::Audio;

// Renders files with the velmaris command and compares them with what the plug-in gives when this
// process drives it itself. directRender loads the default plug-in, repeats the block, parameter
// and precision settings of a command and returns interleaved stereo samples, which must equal the
// rendered file exactly. Further tests cover settings, automation, tails, standard streams,
// integer rounding, output formats, links and devices, warnings, and the cleanup after interrupted
// renders. They work in scratch folders, and several use a file rendered earlier in the same test
// as the reference. The last two tests call the automation parser and the audio writer directly.
struct Parameter {
    // Position in the plug-in's parameter list. The tests here pair 0 with Freq, 1 with Reso and 2
    // with Output.
    int index;
    // Normalized to 0..1, the range the command line accepts for --set.
    float value;
};

// The plug-in's output for `in`, driven block by block as a DAW would; a
// mono file feeds both inputs. The generator is reset first, so the noise
// seeds are those of the first instance of a fresh process. Unless the
// settings glide, a call of 0 frames before the first block makes them hold
// from frame 0.
// Called before each block with the frame it ends at.
using BlockHook = std::function<void(const host::vst2::Instance&, std::size_t)>;

// `block` has to be positive, since it is the loop's step. `twice` picks processDoubleReplacing.
// The result has two channels whatever `in` has.
Audio directRender(const Audio& in, int block, bool twice, const std::vector<Parameter>& parameters,
                   bool glide = false, const BlockHook& beforeBlock = {}) {
    // Declared before the instance and therefore destroyed after it, so the plug-in's code stays
    // loaded while the instance is closed.
    host::vst2::Library library(host::vst2::defaultPluginPath());
    // In C, rand() without a seed gives the sequence of srand(1). Seeding here puts a later call
    // in this test process in the state a new velmaris process starts with; it has to come before
    // the instance is made.
    std::srand(1);
    host::vst2::Instance instance(library);
    instance.setSampleRate(static_cast<float>(in.sampleRate));
    instance.setBlockSize(block);
    // Set before resume(), so that the plug-in starts with the values in place.
    for (const Parameter& p : parameters) instance.setParameter(p.index, p.value);
    instance.resume();
    Audio out;
    out.channels = 2;
    out.sampleRate = in.sampleRate;
    const std::size_t frames = in.frames();
    const auto channels = static_cast<std::size_t>(in.channels);
    // Parentheses give vectors of `block` elements. Both precisions get buffers, though one set
    // goes to the plug-in.
    std::vector<float> fl(block), fr(block), gl(block), gr(block);
    std::vector<double> dl(block), dr(block), el(block), er(block);
    if (!glide) {
        // Nothing is read or written in a call of 0 frames, but the plug-in still gets valid
        // buffer pointers.
        float* inputs[2] = {fl.data(), fr.data()};
        float* outputs[2] = {gl.data(), gr.data()};
        double* doubleInputs[2] = {dl.data(), dr.data()};
        double* doubleOutputs[2] = {el.data(), er.data()};
        if (twice)
            instance.processDoubleReplacing(doubleInputs, doubleOutputs, 0);
        else
            instance.processReplacing(inputs, outputs, 0);
    }
    for (std::size_t start = 0; start < frames; start += static_cast<std::size_t>(block)) {
        // The last block may be short: 1000 frames in blocks of 512 are processed as 512 and then
        // 488.
        const std::size_t count = std::min(frames - start, static_cast<std::size_t>(block));
        // The hook runs before the block is processed but gets the frame at its end, because a
        // parameter set now is the value the block ramps to. With 4410 frames in blocks of 100 it
        // sees 100, 200 and so on, and at last 4410.
        if (beforeBlock) beforeBlock(instance, start + count);
        for (std::size_t k = 0; k < count; ++k) {
            const double left = in.samples[(start + k) * channels];
            // The last channel of the frame: offset 1 in a stereo file, offset 0 in a mono one,
            // where right then equals left.
            const double right = in.samples[(start + k) * channels + channels - 1];
            // Both sets are filled from the same sample. The float set is rounded to single
            // precision, as a single-precision render sees it, and the double set keeps the value
            // in full.
            fl[k] = static_cast<float>(left);
            fr[k] = static_cast<float>(right);
            dl[k] = left;
            dr[k] = right;
        }
        if (twice) {
            double* inputs[2] = {dl.data(), dr.data()};
            double* outputs[2] = {el.data(), er.data()};
            instance.processDoubleReplacing(inputs, outputs, static_cast<vst::Int32>(count));
            for (std::size_t k = 0; k < count; ++k) {
                out.samples.push_back(el[k]);
                out.samples.push_back(er[k]);
            }
        } else {
            float* inputs[2] = {fl.data(), fr.data()};
            float* outputs[2] = {gl.data(), gr.data()};
            instance.processReplacing(inputs, outputs, static_cast<vst::Int32>(count));
            for (std::size_t k = 0; k < count; ++k) {
                // Widening float to double is exact, so the samples can be compared with == later.
                out.samples.push_back(gl[k]);
                out.samples.push_back(gr[k]);
            }
        }
    }
    return out;
}

struct RenderCase {
    const char* name;
    int channels;
    int sampleRate;
    // Where this is not a multiple of the block size, the case also covers a short last block.
    std::size_t frames;
    int block;
    bool twice;  // --precision double
    // Chosen to hold the processing precision, float for single and double for double, so that
    // writing the file rounds nothing.
    int format;
    // Has a default so that just the case that glides needs to name it.
    bool glide = false;
};

class RenderMatchesDirectDriving : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderMatchesDirectDriving, SampleForSample) {
    const RenderCase& c = GetParam();
    clitest::ScratchFolder folder;
    const Audio in = clitest::noise(c.channels, c.sampleRate, c.frames, 7);
    clitest::writeAudio(folder.path("in.wav"), in, c.format);
    // Parameters by exact name, by name in another case, and by index.
    const clitest::Result result =
        clitest::run({"render", folder.path("in.wav"), folder.path("out.wav"), "--set", "Freq=0.3",
                      "--set", "reso=0.7", "--set", "2=0.5", "--block", std::to_string(c.block),
                      "--precision", c.twice ? "double" : "single", c.glide ? "--glide" : "--"});
    // The command above ends in "--" where a case does not glide. It marks the end of the options
    // and nothing follows it, so it fills the place of --glide without effect.
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(std::to_string(c.frames) + " frames"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("real time"), std::string::npos) << result.out;

    const Audio out = clitest::readAudio(folder.path("out.wav"));
    // IN is read back from the file and not taken from memory: the file holds the noise as its
    // format stores it, and that is what velmaris read.
    const Audio expected = directRender(clitest::readAudio(folder.path("in.wav")), c.block, c.twice,
                                        {{0, 0.3f}, {1, 0.7f}, {2, 0.5f}}, c.glide);
    // Stereo even for a mono IN, because the plug-in has two outputs.
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.sampleRate, c.sampleRate);
    EXPECT_EQ(out.format, c.format);
    // Has to stop the test on failure, since the loop below indexes the output by the expected
    // size and would run past the end of a shorter file.
    ASSERT_EQ(out.frames(), c.frames);
    // Exact equality, with no tolerance. The samples are interleaved, so index 7 is frame 3,
    // channel 1.
    for (std::size_t i = 0; i < expected.samples.size(); ++i)
        ASSERT_EQ(out.samples[i], expected.samples[i]) << "frame " << i / 2 << " channel " << i % 2;
}

// The sizes are picked for their remainders: 1000 in blocks of 512 leaves 488, 300 is less than
// one block of 512, 1050 by 100 leaves 50, and 7 by 1 makes seven calls of one frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderMatchesDirectDriving,
    ::testing::Values(
        RenderCase{"LastBlockShort", 2, 44100, 1000, 512, false, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        RenderCase{"ShorterThanOneBlock", 2, 44100, 300, 512, false,
                   SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        RenderCase{"DoublePrecision", 2, 48000, 1050, 100, true, SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
        RenderCase{"MonoFeedsBothInputs", 1, 22050, 300, 64, false,
                   SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        RenderCase{"OneFramePerBlock", 2, 96000, 7, 1, true, SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
        RenderCase{"GlideFromTheDefaults", 2, 44100, 1000, 256, false,
                   SF_FORMAT_WAV | SF_FORMAT_FLOAT, true}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The settings are in force from frame 0 whatever the block size, from
// --set as from --load-state: the block size changes nothing.
TEST(Render, SettingsHoldFromTheFirstFrame) {
    clitest::ScratchFolder folder;
    clitest::writeAudio(folder.path("in.wav"), clitest::noise(2, 44100, 3000, 13),
                        SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::vector<Audio> outputs;
    // For 3000 frames these sizes mean 3000 blocks, then five full blocks and one of 440, and
    // finally a single short block.
    for (const char* block : {"1", "512", "4096"}) {
        const std::string out = folder.path(std::string("out-") + block + ".wav");
        const clitest::Result result =
            clitest::run({"render", folder.path("in.wav"), out, "--set", "Freq=0.1", "--set",
                          "Reso=0.95", "--block", block});
        ASSERT_EQ(result.status, 0) << result.err;
        outputs.push_back(clitest::readAudio(out));
    }
    // The comparison is exact: a setting that ramped over the first block would ramp over a
    // different length for each size and change the samples.
    EXPECT_EQ(outputs[0].samples, outputs[1].samples) << "block 1 against 512";
    EXPECT_EQ(outputs[2].samples, outputs[1].samples) << "one block against 512";

    // Saves a state with Output at 0, so the same silence can be asked for by --set and by
    // --load-state.
    ASSERT_EQ(
        clitest::run({"info", "--set", "Output=0", "--save-state", folder.path("mute.fxp")}).status,
        0);
    for (const std::vector<std::string>& muted :
         {std::vector<std::string>{"--set", "Output=0"},
          std::vector<std::string>{"--load-state", folder.path("mute.fxp")}}) {
        // --overwrite is needed because both passes write muted.wav.
        std::vector<std::string> arguments = {"render", folder.path("in.wav"),
                                              folder.path("muted.wav"), "--overwrite"};
        arguments.insert(arguments.end(), muted.begin(), muted.end());
        const clitest::Result result = clitest::run(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const Audio out = clitest::readAudio(folder.path("muted.wav"));
        // The peak is taken over the whole file. A fade from the default level down to 0 would
        // show up as loud samples at the start.
        double peak = 0.0;
        for (double sample : out.samples) peak = std::max(peak, std::fabs(sample));
        EXPECT_LT(peak, 1e-6) << muted[0];
    }
}

// Automation as a DAW plays it: each block ramps to the line's value at the
// block's end; a line of one value is the same as --set.
TEST(Render, AutomationRampsEachBlockToTheLineAtItsEnd) {
    clitest::ScratchFolder folder;
    clitest::writeAudio(folder.path("in.wav"), clitest::noise(2, 44100, 4410, 12),
                        SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // One point per line, seconds and then value, with # for a comment. A single point holds its
    // value for the whole render.
    clitest::writeFile(folder.path("reso.txt"), "# Reso held\n0 0.8\n");
    const clitest::Result result = clitest::run(
        {"render", folder.path("in.wav"), folder.path("out.wav"), "--block", "100", "--automate",
         "Freq=0.02:0.2,0.07:0.6,0.07:0.4", "--automate", "Reso=@" + folder.path("reso.txt")});
    ASSERT_EQ(result.status, 0) << result.err;
    // Repeats the line given to --automate for Freq. At the end of the block that stops at frame
    // 1500, or 0.0340 s, it gives 0.2 + 0.280 * 0.4, about 0.312.
    auto line = [](double seconds) {
        if (seconds <= 0.02) return 0.2f;
        // As the points are stored: values in float, times in double.
        if (seconds < 0.07)
            return static_cast<float>(0.2f + (seconds - 0.02) / (0.07 - 0.02) * (0.6f - 0.2f));
        // The step at 0.07 s falls on frame 3087. The block ending at 3000 still aims at about
        // 0.584 and the one ending at 3100 at 0.4, so the peak of 0.6 is not reached.
        return 0.4f;
    };
    // The starting values are those of the two lines at time 0; the call of 0 frames makes them
    // hold before the first block.
    const Audio expected =
        directRender(clitest::readAudio(folder.path("in.wav")), 100, false, {{0, 0.2f}, {1, 0.8f}},
                     false, [&](const host::vst2::Instance& instance, std::size_t end) {
                         // Divides in double, as the seconds of the line are doubles; a rounded
                         // time could change the last bit of the value and break the exact
                         // comparison.
                         instance.setParameter(0, line(static_cast<double>(end) / 44100.0));
                         instance.setParameter(1, 0.8f);
                     });
    EXPECT_EQ(clitest::readAudio(folder.path("out.wav")).samples, expected.samples);

    // The point lies at 1.5 s but IN lasts 0.1 s (4410 frames at 44100 Hz), so the value before
    // the first point is what applies throughout.
    ASSERT_EQ(clitest::run({"render", folder.path("in.wav"), folder.path("held.wav"), "--automate",
                            "Freq=1.5:0.3"})
                  .status,
              0);
    // A file of points written on Windows reads the same.
    clitest::writeFile(folder.path("held.txt"), "# Freq held\r\n1.5\t0.3\r\n");
    // The file has carriage returns and a tab between the fields; neither may end up in the parsed
    // number.
    ASSERT_EQ(clitest::run({"render", folder.path("in.wav"), folder.path("held-file.wav"),
                            "--automate", "Freq=@" + folder.path("held.txt")})
                  .status,
              0);
    EXPECT_EQ(clitest::readFile(folder.path("held-file.wav")),
              clitest::readFile(folder.path("held.wav")));
    ASSERT_EQ(
        clitest::run({"render", folder.path("in.wav"), folder.path("set.wav"), "--set", "Freq=0.3"})
            .status,
        0);
    // The diff command exits with 0 when the two files match.
    EXPECT_EQ(clitest::run({"diff", folder.path("held.wav"), folder.path("set.wav")}).status, 0);

    // In order: times that go backwards, a value above 1, a point that does not parse, an unknown
    // parameter, and one parameter given to both --automate and --set, in different case.
    for (const std::vector<std::string>& wrong :
         std::vector<std::vector<std::string>>{{"--automate", "Freq=1:0.5,0.5:0.2"},
                                               {"--automate", "Freq=0:1.5"},
                                               {"--automate", "Freq=0:0.5,x"},
                                               {"--automate", "Nope=0:0.5"},
                                               {"--automate", "Freq=0:0.5", "--set", "freq=0.2"}}) {
        std::vector<std::string> arguments = {"render", folder.path("in.wav"),
                                              folder.path("wrong.wav")};
        arguments.insert(arguments.end(), wrong.begin(), wrong.end());
        const clitest::Result refused = clitest::run(arguments);
        EXPECT_EQ(refused.status, 2) << wrong[1] << ": " << refused.err;
        EXPECT_FALSE(clitest::exists(folder.path("wrong.wav")));
    }
    // A points file that is missing counts as an unreadable input file, status 3, and not as a
    // usage error.
    EXPECT_EQ(clitest::run({"render", folder.path("in.wav"), folder.path("wrong.wav"), "--automate",
                            "Freq=@" + folder.path("none.txt")})
                  .status,
              3);
    // Opening a folder for reading can succeed on Linux and fail later, so the message has to name
    // the real cause.
    const clitest::Result pointsInFolder = clitest::run(
        {"render", folder.path("in.wav"), folder.path("wrong.wav"), "--automate", "Freq=@/tmp"});
    EXPECT_EQ(pointsInFolder.status, 3);
    EXPECT_NE(pointsInFolder.err.find("/tmp is a folder"), std::string::npos) << pointsInFolder.err;
}

// --tail renders on with silence in; the file is then longer by the tail,
// and the ringing is in it.
TEST(Render, TailRingsOutPastTheEndOfIn) {
    clitest::ScratchFolder folder;
    Audio click;
    click.channels = 2;
    click.sampleRate = 44100;
    click.samples.assign(2 * 1000, 0.0);
    // The click sits at frame 990 of 1000, in both channels, so nearly all of its ringing falls in
    // the tail. The factor 2 turns a frame into an index of interleaved samples.
    click.samples[2 * 990] = click.samples[2 * 990 + 1] = 0.5;
    clitest::writeAudio(folder.path("in.wav"), click, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const clitest::Result result =
        clitest::run({"render", folder.path("in.wav"), folder.path("out.wav"), "--set", "Reso=0.97",
                      "--set", "Freq=0.3", "--tail", "0.5"});
    ASSERT_EQ(result.status, 0) << result.err;
    // 0.5 s at 44100 Hz is 22050 frames, added to the 1000 of IN.
    EXPECT_NE(result.out.find("23050 frames"), std::string::npos) << result.out;
    const Audio out = clitest::readAudio(folder.path("out.wav"));
    ASSERT_EQ(out.frames(), 1000u + 22050u);
    double late = 0.0;
    // Frames 11000 to 11999 lie about 0.23 to 0.25 s after the end of IN, in the middle of the
    // tail.
    for (std::size_t i = 2 * 11000; i < 2 * 12000; ++i)
        late = std::max(late, std::fabs(out.samples[i]));
    EXPECT_GT(late, 1e-4) << "no ringing a quarter second after IN ended";
    // With a level the tail ends once the output has stayed below it for
    // 0.2 s, long before the 30 s.
    const clitest::Result early =
        clitest::run({"render", folder.path("in.wav"), folder.path("early.wav"), "--set",
                      "Reso=0.97", "--set", "Freq=0.3", "--tail", "30", "--tail-level", "-60"});
    ASSERT_EQ(early.status, 0) << early.err;
    const Audio ended = clitest::readAudio(folder.path("early.wav"));
    // 0.2 s is 8820 frames, the least a tail can last, since the output has to stay quiet that
    // long. The ringing adds to it, hence "greater than".
    EXPECT_GT(ended.frames(), 1000u + 8820u);
    // Five seconds is a loose upper bound, far below the 30 s that --tail allows.
    EXPECT_LT(ended.frames(), 1000u + 44100u * 5);
    // The last 8820 frames are the quiet stretch that ended the tail. -60 dB is a factor of 0.001.
    for (std::size_t i = ended.samples.size() - 2 * 8820; i < ended.samples.size(); ++i)
        ASSERT_LT(std::fabs(ended.samples[i]), 0.001) << "sample " << i;
    // A level without --tail has no tail to end and is a usage error.
    EXPECT_EQ(
        clitest::run({"render", folder.path("in.wav"), folder.path("w.wav"), "--tail-level", "-60"})
            .status,
        2);
    // "nan" needs its own refusal: many parsers accept it as a number, and comparisons with it are
    // false, so a simple range check can let it pass.
    for (const char* wrong : {"-1", "x", "4000", "nan"})
        EXPECT_EQ(
            clitest::run({"render", folder.path("in.wav"), folder.path("w.wav"), "--tail", wrong})
                .status,
            2)
            << wrong;
}

// - is standard input and output, through a pipe as well as a file.
TEST(Render, ReadsAndWritesStandardStreams) {
    clitest::ScratchFolder folder;
    clitest::writeAudio(folder.path("in.wav"), clitest::noise(2, 44100, 3000, 15),
                        SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // The reference for the rest of the test: the same render through ordinary file names.
    ASSERT_EQ(clitest::run({"render", folder.path("in.wav"), folder.path("file.wav"), "--format",
                            "wav:float", "--quiet"})
                  .status,
              0);
    // The last argument is fed to the command as its standard input.
    const clitest::Result streams = clitest::run({"render", "-", "-", "--format", "wav:float"}, {},
                                                 {}, {}, clitest::readFile(folder.path("in.wav")));
    ASSERT_EQ(streams.status, 0) << streams.err;
    // Standard output carries the audio here, so the summary has to go to stderr or it would
    // corrupt the file.
    EXPECT_NE(streams.err.find("standard output: 3000 frames"), std::string::npos) << streams.err;
    clitest::writeFile(folder.path("streamed.wav"), streams.out);
    // Samples are compared and not bytes, so the header of a streamed file may differ from that of
    // a normal one.
    EXPECT_EQ(clitest::readAudio(folder.path("streamed.wav")).samples,
              clitest::readAudio(folder.path("file.wav")).samples);

    // Pipes on both sides, so velmaris can seek in neither its input nor its output. The quotes
    // keep a path with spaces in one piece.
    const std::string pipeline =
        "cat '" + folder.path("in.wav") + "' | '" + clitest::environment("VELMARIS_CLI") +
        "' render - - --format wav:float --quiet | cat > '" + folder.path("piped.wav") + "'";
    const clitest::Result piped = clitest::run({"-c", pipeline}, "/bin/sh");
    // The shell reports the status of the last command in a pipeline, here cat. A failed render
    // shows up in the sample comparison that follows.
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(clitest::readAudio(folder.path("piped.wav")).samples,
              clitest::readAudio(folder.path("file.wav")).samples);

    // Standard output by its names: written where the shell sends it, a
    // pipe or a file it made, never replaced, and the summary kept out of it.
    const std::string velmaris =
        "'" + clitest::environment("VELMARIS_CLI") + "' render '" + folder.path("in.wav") + "' ";
    // Three names for descriptor 1, which have to be treated like "-" and not as files to create.
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        // The first sink is a pipe and the second a regular file the shell has opened. If velmaris
        // put a new file in its place, the shell's file would not get the audio.
        for (const std::string& sink : {"| cat > '" + folder.path("named.wav") + "'",
                                        "> '" + folder.path("named.wav") + "'"}) {
            const std::string command = velmaris + name + " --format wav:float " + sink;
            const clitest::Result named = clitest::run({"-c", command}, "/bin/sh");
            ASSERT_EQ(named.status, 0) << command << ": " << named.err;
            EXPECT_NE(named.err.find("3000 frames"), std::string::npos) << command;
            EXPECT_EQ(clitest::readAudio(folder.path("named.wav")).samples,
                      clitest::readAudio(folder.path("file.wav")).samples)
                << command;
        }
    }
    // 7>&- closes descriptor 7 in the shell, so velmaris is pointed at a descriptor that is not
    // open and has to name it in the error.
    const clitest::Result closed =
        clitest::run({"-c", velmaris + "/dev/fd/7 --format wav:float 7>&-"}, "/bin/sh");
    EXPECT_EQ(closed.status, 6) << closed.err;
    EXPECT_NE(closed.err.find("descriptor 7"), std::string::npos) << "[" << closed.err << "]";
}

// Integer files: velmaris rounds to nearest and holds full scale itself.
TEST(Render, IntegerOutputIsRoundedAndClipped) {
    for (const int encoding : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}) {
        clitest::ScratchFolder folder;
        const Audio in = clitest::noise(2, 44100, 2000, 3);
        clitest::writeAudio(folder.path("in.wav"), in, SF_FORMAT_WAV | encoding);
        // Loud enough that the resonance goes past full scale.
        const clitest::Result result =
            clitest::run({"render", folder.path("in.wav"), folder.path("out.wav"), "--set",
                          "Reso=0.3", "--set", "Freq=0.9", "--quiet"});
        ASSERT_EQ(result.status, 0) << result.err;
        // --quiet silences the summary but not the warning that samples were clipped.
        EXPECT_NE(result.err.find("clipped"), std::string::npos) << "--quiet hid: " << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
        const Audio out = clitest::readAudio(folder.path("out.wav"));
        EXPECT_EQ(out.format, SF_FORMAT_WAV | encoding);
        // The expected samples are the plug-in's unrounded ones; the loop below does the rounding
        // and holding that velmaris should have done.
        const Audio expected = directRender(clitest::readAudio(folder.path("in.wav")), 512, false,
                                            {{0, 0.9f}, {1, 0.3f}});
        // Full scale is 2 to the 15th or to the 23rd, the factor between a sample and its integer
        // code.
        const double scale = encoding == SF_FORMAT_PCM_16 ? 32768.0 : 8388608.0;
        ASSERT_EQ(out.samples.size(), expected.samples.size());
        for (std::size_t i = 0; i < expected.samples.size(); ++i) {
            // Rounds first and holds afterwards. For 16 bits, 1.2 becomes 39321.6, then 39322, and
            // is held at 32767. The top is scale - 1 because the positive side has one code fewer
            // than the negative.
            const double code = std::min(
                std::max(std::nearbyint(expected.samples[i] * scale), -scale), scale - 1.0);
            // Dividing by a power of two is exact in double, so == is the right comparison.
            ASSERT_EQ(out.samples[i], code / scale)
                << "sample " << i << " of " << expected.samples[i];
        }
    }
}

struct FormatCase {
    const char* name;
    // The container and encoding of IN, which the output follows unless its name or --format says
    // otherwise.
    int inFormat;
    const char* outName;
    const char* formatOption;  // empty: none
    // Container and encoding without byte order, because the test masks that off before comparing.
    int expected;              // 0: refused with a usage error
    // Changed where the codec demands it: the Opus case runs at 48000, and OpusRefusesTheRate
    // keeps 44100 to be refused.
    int rate = 44100;
    bool exactLength = true;  // lossy codecs may pad
};

class OutputFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(OutputFormat, FollowsInputNameAndOption) {
    const FormatCase& c = GetParam();
    clitest::ScratchFolder folder;
    const Audio in = clitest::noise(2, c.rate, 777, 11);
    // The input has no extension, so its container has to be recognized from its content.
    clitest::writeAudio(folder.path("in"), in, c.inFormat);
    std::vector<std::string> arguments = {"render", folder.path("in"), folder.path(c.outName),
                                          "--quiet"};
    // Tests the first character, so an empty option adds nothing and the name of OUT decides.
    if (*c.formatOption) arguments.insert(arguments.end(), {"--format", c.formatOption});
    const clitest::Result result = clitest::run(arguments);
    // A refused case ends here: there must be no output file to read, not even an empty one.
    if (!c.expected) {
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_FALSE(clitest::exists(folder.path(c.outName)));
        return;
    }
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.empty()) << "--quiet printed: " << result.out;
    const Audio out = clitest::readAudio(folder.path(c.outName));
    // Some readers add the byte order they found.
    EXPECT_EQ(out.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.expected);
    if (c.exactLength) {
        EXPECT_EQ(out.frames(), in.frames());
    }
}

// An option may give the encoding (":float"), the container ("wavex") or both ("flac:pcm16"), and
// it wins over the extension. An output name without an extension keeps IN's container. The 0 rows
// are refused because the container is unknown or cannot hold the encoding, the rate or two
// channels.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFormat,
    ::testing::Values(
        FormatCase{"KeepsWav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", "",
                   SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        FormatCase{"KeepsAiff16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "out.aiff", "",
                   SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        FormatCase{"KeepsFlac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.flac", "",
                   SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        FormatCase{"KeepsWav32Int", SF_FORMAT_WAV | SF_FORMAT_PCM_32, "out.wav", "",
                   SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        FormatCase{"ContainerFromName", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.flac", "",
                   SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        FormatCase{"FlacToWav", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "out.wav", "",
                   SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        FormatCase{"EncodingOption", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", ":float",
                   SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        FormatCase{"BothOption", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, "out.snd", "flac:pcm16",
                   SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        FormatCase{"FlacCannotHoldFloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.flac", "", 0},
        FormatCase{"UnknownContainer", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", "mp4", 0},
        FormatCase{"Mp3ByName", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.mp3", "",
                   SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, false},
        FormatCase{"OggVorbisByName", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.ogg", "",
                   SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, false},
        FormatCase{"OpusByName", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.opus", "",
                   SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, false},
        FormatCase{"OpusRefusesTheRate", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.opus", "", 0},
        FormatCase{"AuByName", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.au", "",
                   SF_FORMAT_AU | SF_FORMAT_PCM_16},
        FormatCase{"UnknownExtension", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.xyz", "", 0},
        // A codec's samples have no precision to keep: 24-bit in another
        // container.
        FormatCase{"Mp3ToWav", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "out.wav", "",
                   SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, false},
        FormatCase{"VorbisToFlac", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "out.flac", "",
                   SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, false},
        FormatCase{"VorbisStaysVorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "out", "",
                   SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, false},
        FormatCase{"ULawKeptWhereHeld", SF_FORMAT_AU | SF_FORMAT_ULAW, "out.wav", "",
                   SF_FORMAT_WAV | SF_FORMAT_ULAW},
        FormatCase{"Pcm8IsUnsignedInWav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", ":pcm8",
                   SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        FormatCase{"Pcm8IsSignedInFlac", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "out.flac", "",
                   SF_FORMAT_FLAC | SF_FORMAT_PCM_S8},
        FormatCase{"NistByName", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.sph", "",
                   SF_FORMAT_NIST | SF_FORMAT_PCM_16},
        FormatCase{"VocByName", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.voc", "",
                   SF_FORMAT_VOC | SF_FORMAT_PCM_16},
        FormatCase{"IrcamByName", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.sf", "",
                   SF_FORMAT_IRCAM | SF_FORMAT_FLOAT},
        FormatCase{"MatlabByName", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, "out.mat", "",
                   SF_FORMAT_MAT5 | SF_FORMAT_DOUBLE},
        FormatCase{"AppleLossless", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.caf", "caf:alac24",
                   SF_FORMAT_CAF | SF_FORMAT_ALAC_24},
        FormatCase{"WavExtensible", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", "wavex",
                   SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
        FormatCase{"MonoOnlyContainer", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.xi", "", 0},
        FormatCase{"Mp3IsNoWavEncoding", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.wav", ":mp3", 0}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A name that asks for no container velmaris knows is refused with the list
// of choices; raw writes bare samples.
TEST(Render, ExtensionPicksTheContainerOrIsRefused) {
    clitest::ScratchFolder folder;
    clitest::writeAudio(folder.path("in.wav"), clitest::noise(2, 44100, 500, 3),
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const clitest::Result unknown =
        clitest::run({"render", folder.path("in.wav"), folder.path("out.xyz")});
    EXPECT_EQ(unknown.status, 2);
    // The message has to quote the extension it did not know as well as list the choices.
    for (const char* choice : {"'.xyz'", "wav", "flac", "ogg", "opus", "mp3", "raw"})
        EXPECT_NE(unknown.err.find(choice), std::string::npos) << choice << " in " << unknown.err;
    const clitest::Result raw =
        clitest::run({"render", folder.path("in.wav"), folder.path("out.raw")});
    ASSERT_EQ(raw.status, 0) << raw.err;
    // 500 frames of 2 channels at 2 bytes make 2000 bytes, which leaves no room for a header.
    EXPECT_EQ(clitest::readFile(folder.path("out.raw")).size(), 500u * 2 * 2);
}

// OUT that is not a regular file is written, never replaced: a device or a
// FIFO gets the file's bytes, and a link leads to its target.
TEST(Render, WritesThroughLinksDevicesAndFifos) {
    clitest::ScratchFolder folder;
    clitest::writeAudio(folder.path("in.wav"), clitest::noise(2, 44100, 300, 6),
                        SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    auto render = [&](const std::string& out, bool overwrite) {
        std::vector<std::string> arguments = {"render", folder.path("in.wav"), out, "--quiet"};
        if (overwrite) arguments.push_back("--overwrite");
        return clitest::run(arguments);
    };
    struct stat status {};

    // Accepted without --overwrite although /dev/null exists, as a device has no content to lose.
    const clitest::Result sink = render("/dev/null", false);
    EXPECT_EQ(sink.status, 0) << sink.err;
    ASSERT_EQ(stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    // Making a device node needs privileges, so this part is skipped where mknod fails. Major 1,
    // minor 3 is the null device on Linux; a private node can be risked where the real /dev/null
    // should not be.
    if (mknod(folder.path("mynull").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        const clitest::Result device = render(folder.path("mynull"), true);
        EXPECT_EQ(device.status, 0) << device.err;
        ASSERT_EQ(stat(folder.path("mynull").c_str(), &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode)) << "the device was replaced";
    }

    ASSERT_EQ(mkfifo(folder.path("fifo").c_str(), 0666), 0);
    // Held open for reading and writing, so the render's open does not wait
    // and its bytes stay in the pipe (they fit) until read here.
    const int fifo = open(folder.path("fifo").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    const clitest::Result piped = render(folder.path("fifo"), true);
    EXPECT_EQ(piped.status, 0) << piped.err;
    std::string bytes;
    char buffer[4096];
    // The test itself holds a write end, so read does not report the end of the data. O_NONBLOCK
    // makes it return -1 once the pipe is empty, and that ends the loop.
    for (ssize_t got; (got = read(fifo, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    close(fifo);
    // lstat looks at the name itself, without following a link that might have taken the FIFO's
    // place.
    ASSERT_EQ(lstat(folder.path("fifo").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO was replaced";
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // 300 frames of 2 channels at 4 bytes are 2400 bytes of samples; the header makes the file
    // larger.
    EXPECT_GT(bytes.size(), 300u * 2 * 4);

    // A render to an ordinary file gives the bytes that the link targets are compared with.
    ASSERT_EQ(render(folder.path("plain.wav"), false).status, 0);
    const std::string rendered = clitest::readFile(folder.path("plain.wav"));
    clitest::writeFile(folder.path("a.wav"), "old");
    clitest::writeFile(folder.path("b.wav"), "old");
    ASSERT_EQ(symlink("a.wav", folder.path("symlink.wav").c_str()), 0);
    ASSERT_EQ(link(folder.path("b.wav").c_str(), folder.path("hardlink.wav").c_str()), 0);
    for (const auto& [name, target] :
         {std::pair{"symlink.wav", "a.wav"}, {"hardlink.wav", "b.wav"}}) {
        // The check for an existing file has to look through the link: "old" in the target is
        // content to protect.
        EXPECT_EQ(render(folder.path(name), false).status, 6) << name << " without --overwrite";
        EXPECT_EQ(clitest::readFile(folder.path(target)), "old");
        const clitest::Result linked = render(folder.path(name), true);
        EXPECT_EQ(linked.status, 0) << linked.err;
        EXPECT_EQ(clitest::readFile(folder.path(target)), rendered) << name;
    }
    // stat would follow the link and describe a.wav; lstat shows whether symlink.wav is still a
    // link.
    ASSERT_EQ(lstat(folder.path("symlink.wav").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link was replaced";
    ASSERT_EQ(stat(folder.path("hardlink.wav").c_str(), &status), 0);
    // Had the file been replaced by a new one under this name, its link count would be 1 and b.wav
    // would still hold "old".
    EXPECT_EQ(status.st_nlink, 2u) << "the hard link was broken";
}

// Non-finite samples in IN, or made by the plug-in, are reported on stderr
// for every output encoding, and integer files get 0 for them.
TEST(Render, ReportsNonFiniteSamples) {
    clitest::ScratchFolder folder;
    Audio in = clitest::noise(2, 44100, 1000, 8);
    // NaN goes into the left channel of frame 100 and infinity into the right channel of frame
    // 600; a float file can carry both.
    in.samples[2 * 100] = NAN;
    in.samples[2 * 600 + 1] = INFINITY;
    clitest::writeAudio(folder.path("in.wav"), in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const char* format : {":float", ":pcm24", ":ulaw"}) {
        const clitest::Result result =
            clitest::run({"render", folder.path("in.wav"), folder.path("out.wav"), "--format",
                          format, "--overwrite", "--quiet"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("IN held 2 samples that are not finite"), std::string::npos)
            << format << ": " << result.err;
        // No count is checked here, unlike for IN, because how many output samples are affected
        // depends on the plug-in.
        EXPECT_NE(result.err.find("the output held"), std::string::npos)
            << format << ": " << result.err;
        // Compares two conditions: the note about zeros must appear for the integer formats and
        // must be absent for float, which can store the values as they are.
        EXPECT_EQ(result.err.find("written as 0") != std::string::npos,
                  std::string(format) != ":float")
            << format << ": " << result.err;
        if (std::string(format) == ":float") continue;
        const Audio out = clitest::readAudio(folder.path("out.wav"));
        EXPECT_EQ(out.samples[2 * 100], 0.0) << format;
    }
}

// A file cut short is rendered as far as it goes, with a warning.
TEST(Render, WarnsOfATruncatedInput) {
    clitest::ScratchFolder folder;
    clitest::writeAudio(folder.path("full.wav"), clitest::noise(2, 44100, 44100, 4),
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Keeps the 44 bytes of header and 239 frames of 4 bytes, 1000 bytes in all, while the header
    // still announces 44100 frames.
    clitest::writeFile(folder.path("cut.wav"),
                       clitest::readFile(folder.path("full.wav")).substr(0, 44 + 239 * 4));
    const clitest::Result result =
        clitest::run({"render", folder.path("cut.wav"), folder.path("out.wav"), "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("truncated"), std::string::npos) << result.err;
    EXPECT_EQ(clitest::readAudio(folder.path("out.wav")).frames(), 239u);
}

TEST(Render, NeverReplacesOutWithoutOverwrite) {
    clitest::ScratchFolder folder;
    clitest::writeAudio(folder.path("in.wav"), clitest::noise(2, 44100, 100, 1),
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    clitest::writeFile(folder.path("out.wav"), "precious");
    const clitest::Result refused =
        clitest::run({"render", folder.path("in.wav"), folder.path("out.wav")});
    EXPECT_EQ(refused.status, 6);
    EXPECT_NE(refused.err.find("--overwrite"), std::string::npos) << refused.err;
    EXPECT_EQ(clitest::readFile(folder.path("out.wav")), "precious");
    // No temporary file may be left either. The extra parentheses keep the commas of the list from
    // splitting the macro's arguments.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"in.wav", "out.wav"}));

    // Replaced, it keeps its permissions.
    ASSERT_EQ(chmod(folder.path("out.wav").c_str(), 0640), 0);
    const clitest::Result replaced =
        clitest::run({"render", folder.path("in.wav"), folder.path("out.wav"), "--overwrite"});
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(clitest::readAudio(folder.path("out.wav")).frames(), 100u);
    struct stat status {};
    ASSERT_EQ(stat(folder.path("out.wav").c_str(), &status), 0);
    // The mask drops the file type bits. 0640 differs from the 0644 a new file gets under the
    // common umask, so a file created without copying the mode would be noticed.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// A render stopped half way by a signal leaves neither OUT nor its
// temporary file behind.
TEST(Render, InterruptedRenderLeavesNothing) {
    clitest::ScratchFolder folder;
    clitest::writeAudio(folder.path("in.wav"), clitest::noise(2, 44100, 44100 * 4, 5),
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // 176400 frames in blocks of 64 are 2757 blocks at 2 ms or more each, so the render runs for
    // over five seconds and leaves time to interrupt it.
    const pid_t child =
        clitest::start({"render", folder.path("in.wav"), folder.path("out.wav"), "--plugin",
                        clitest::environment("VELMARIS_FAKE_SLOW"), "--block", "64"});
    // Wait until the render is under way: its temporary file exists.
    bool started = false;
    // Polls for up to 5 s (500 times 10 ms). A second name in the folder next to in.wav means that
    // the temporary file exists.
    for (int i = 0; i < 500 && !started; ++i) {
        started = folder.names().size() > 1;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Lets the render get some way into its blocks, so that the signal lands in the middle of the
    // work.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(child, SIGTERM);
    int status = 0;
    // Reaps the child before the assertions, so that a failed one cannot return from the test with
    // the process still running.
    waitpid(child, &status, 0);
    ASSERT_TRUE(started) << "the render never began";
    // The process has to end by the signal itself, not by a normal exit after the cleanup, so that
    // its parent can see the cause.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the render finished before it was interrupted";
    EXPECT_EQ(folder.names(), std::vector<std::string>{"in.wav"});
}

// A render ended by SIGKILL, which no handler sees, leaves its temporary
// file; the next render to the same OUT removes it, and leaves those of a
// live process and of another OUT alone.
TEST(Render, NextRenderRemovesTheTemporaryOfAKilledOne) {
    clitest::ScratchFolder folder;
    clitest::writeAudio(folder.path("in.wav"), clitest::noise(2, 44100, 44100 * 4, 5),
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const pid_t child =
        clitest::start({"render", folder.path("in.wav"), folder.path("out.wav"), "--plugin",
                        clitest::environment("VELMARIS_FAKE_SLOW"), "--block", "64"});
    bool started = false;
    for (int i = 0; i < 500 && !started; ++i) {
        started = folder.names().size() > 1;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    int status = 0;
    // Reaping matters for the next render: until then the killed process stays as a zombie and its
    // id can still look alive.
    waitpid(child, &status, 0);
    ASSERT_TRUE(started) << "the render never began";
    const std::vector<std::string> left = folder.names();
    ASSERT_EQ(left.size(), 2u);
    // Of the two names one is in.wav, so the other is the temporary file, in whichever order they
    // were listed.
    const std::string killed = left[0] == "in.wav" ? left[1] : left[0];
    // The name carries OUT's name and the id of the process that made it, and the later cleanup is
    // judged by both.
    EXPECT_EQ(killed.rfind(".out.wav.velmaris-" + std::to_string(child) + "-", 0), 0u) << killed;
    // This test's own process is alive; the killed one made no file for
    // other.wav.
    const std::string live = ".out.wav.velmaris-" + std::to_string(getpid()) + "-abcdef";
    // Has the id of the dead process but another OUT, while `live` has the right OUT and a running
    // process. Removing a file must need both to match.
    const std::string otherOut = ".other.wav.velmaris-" + std::to_string(child) + "-abcdef";
    clitest::writeFile(folder.path(live), "live");
    clitest::writeFile(folder.path(otherOut), "other");

    const clitest::Result again =
        clitest::run({"render", folder.path("in.wav"), folder.path("out.wav"), "--quiet"});
    ASSERT_EQ(again.status, 0) << again.err;
    // Includes the two planted files but not the killed render's, which must be gone. Sorted to
    // match the order of names().
    std::vector<std::string> expected = {live, otherOut, "in.wav", "out.wav"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.names(), expected);
}

}  // namespace

namespace {

// The line between points, in process: held before the first and after the
// last, linear between, a step where two points share a time.
TEST(Automation, ValueAtFollowsTheLine) {
    // Two points at 2 s make a step: the line climbs to 0.6 just before it and goes on from 0.1.
    const cli::Automation lane = cli::parseAutomation("Freq=1:0.2,2:0.6,2:0.1,4:0.5");
    // At 1.5 s the value is 0.2 + 0.5 * 0.4 = 0.4, and at 3 s it is 0.1 + 0.5 * 0.4 = 0.3. At
    // exactly 2 s the later of the two points counts.
    const std::pair<double, float> expected[] = {{0.0, 0.2f},  {1.0, 0.2f},      {1.5, 0.4f},
                                                 {1.75, 0.5f}, {1.999999, 0.6f}, {2.0, 0.1f},
                                                 {3.0, 0.3f},  {4.0, 0.5f},      {9.0, 0.5f}};
    for (const auto& [seconds, value] : expected)
        EXPECT_NEAR(lane.valueAt(seconds), value, 1e-6f) << seconds << " s";
}

// The writer's rounding, in process: ties go to even as nearbyint's do,
// beyond full scale is held, and NaN and infinities become 0.
TEST(AudioWriter, RoundsTiesToEvenHoldsFullScaleAndZeroesNonFinite) {
    clitest::ScratchFolder folder;
    // One code of a 16-bit file, so a level of 1.5 * step lies exactly between the codes 1 and 2.
    const double step = 1.0 / 32768.0;
    // Ties go to the even code: 0.5 gives 0, 1.5 and 2.5 both give 2, and 32766.5 gives 32766.
    // 32767.5 rounds to 32768 and is then held at 32767.
    const std::vector<double> levels = {
        0.5 * step,     1.5 * step, -2.5 * step, 2.5 * step, -0.5 * step, 32766.5 * step,
        32767.5 * step, -1.0,       -1.0 - step, 1e300,      NAN,         INFINITY,
        -INFINITY,      0.25};
    const std::vector<double> expected = {0.0,    2.0,    -2.0,  2.0, -0.0, 32766.0, 32767.0,
                                          -32768, -32768, 32767, 0.0, 0.0,  0.0,     8192.0};
    {
        // The inner block ends the writer's life before the file is read back.
        cli::AudioWriter writer(folder.path("out.wav"), {SF_FORMAT_WAV, SF_FORMAT_PCM_16}, 1, 44100,
                                false);
        writer.write(levels.data(), levels.size());
        writer.commit();
        // Held are 32767.5 * step, -1.0 - step and 1e300. A level of -1.0 is the code -32768
        // itself and does not count.
        EXPECT_EQ(writer.clippedSamples(), 3);
        // NaN and the two infinities. They are counted here and not as clipped, although infinity
        // lies beyond full scale.
        EXPECT_EQ(writer.nonFiniteSamples(), 3);
    }
    const Audio out = clitest::readAudio(folder.path("out.wav"));
    // Stops on a wrong length, because the loop reads the output at the expected indices.
    ASSERT_EQ(out.samples.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(out.samples[i] * 32768.0, expected[i]) << "level " << levels[i] / step;
}

}  // namespace
