// info, diff, demo and response: what they print and write.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

#include "cli_support.h"
#include "plugin.h"
#include "presets.h"
#include "response.h"
#include "vst2_host.h"

namespace {

// Runs the velmaris program through clitest::run with real arguments and checks exit status,
// standard output and standard error; the last two Response tests call the drawing and measuring
// code directly instead. Tests that need files write them into a ScratchFolder of their own, so no
// test depends on another's output. The statuses expected here are 0 for success, 1 when diff
// finds a difference, 2 for bad arguments, 3 for input that can't be read, 4 when no plug-in is
// found and 6 when an output file already exists. ASSERT guards what later lines build on, EXPECT
// lets the remaining checks run. This helper counts how often a text holds a part.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    // The search goes on one character after the last match, so overlapping matches count too:
    // "aa" is found twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

TEST(Info, ShowsIdentityParametersAndCapabilities) {
    // Whole lines with their padding are compared, so a change of column width or number format
    // fails here as well as a wrong value.
    const clitest::Result text = clitest::run({"info"});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* line :
         {"name            Velmaris\n", "vendor          quillmoth\n",
          "product         quillmoth Velmaris\n", "vendor version  1000\n",
          "VST version     2400\n", "category        1 (effect)\n",
          "unique ID       'velm' = 1986358381 (0x76656C6D)\n", "inputs          2\n",
          "outputs         2\n",
          "programs        none (no program list), program name \"Default\"\n",
          "flags           0x1030: canReplacing, programChunks, canDoubleReplacing\n",
          "    0  Freq       0.500000       (value 0.5)\n",
          "    2  Output     1.000000       (value 1)\n", "  x2in2out               yes (1)\n",
          "  receiveVstMidiEvent    no (-1)\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "in\n" << text.out;

    // 0.7 has no exact 32-bit form. The nearest float prints as 0.699999988, and the display text
    // shows its digits cut off, not rounded, after six places: 0.699999. The flags are the 0x1030
    // of the text form in decimal: 4096 + 48 = 4144.
    const clitest::Result json = clitest::run({"info", "--json", "--set", "Freq=0.7"});
    ASSERT_EQ(json.status, 0) << json.err;
    for (const char* member :
         {"\"name\": \"Velmaris\"", "\"uniqueId\": 1986358381", "\"uniqueIdText\": \"velm\"",
          "\"inputs\": 2", "\"flags\": 4144",
          "\"flagNames\": [\"canReplacing\", \"programChunks\", \"canDoubleReplacing\"]",
          "{\"index\": 0, \"name\": \"Freq\", \"label\": \"\", \"value\": 0.699999988, "
          "\"display\": \"0.699999\"}",
          "\"plugAsSend\": 1", "\"receiveVstMidiEvent\": -1"})
        EXPECT_NE(json.out.find(member), std::string::npos) << member << " in\n" << json.out;
    // A rough check that every object and array is closed. It holds as long as no string in the
    // output contains an unpaired brace or bracket.
    EXPECT_EQ(count(json.out, "{"), count(json.out, "}"));
    EXPECT_EQ(count(json.out, "["), count(json.out, "]"));
}

// JSON has no NaN or infinity: such values are null, with the display text.
TEST(Info, JsonWritesNullForNonFiniteValues) {
    const clitest::Result json = clitest::run(
        {"info", "--json", "--plugin", clitest::environment("VELMARIS_FAKE_INSTRUMENT")});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(
        json.out.find("\"name\": \"NaN\", \"label\": \"\", \"value\": null, \"display\": \"odd\""),
        std::string::npos)
        << json.out;
    // The closing brace must be followed directly by the line end, so this entry has no comma
    // after it.
    EXPECT_NE(json.out.find("\"value\": null, \"display\": \"odd\"}\n"), std::string::npos)
        << json.out;
    // The search is case-sensitive: the parameter name "NaN" in quotes doesn't match "nan", while
    // a number printed by the C or C++ library as nan, -nan or inf would.
    for (const char* bare : {"nan", "inf"})
        EXPECT_EQ(json.out.find(bare), std::string::npos) << bare << " in\n" << json.out;
}

// Without VELMARIS_PLUGIN, velmaris finds its deliverable beside itself in
// the installed layouts, and --plugin NAME in the usual VST folders.
TEST(Info, FindsTheDeliverableWhereItIsInstalled) {
    clitest::ScratchFolder folder;
    const std::string plugin = clitest::readFile(host::vst2::defaultPluginPath());
    // rfind gives npos when there is no slash, and npos + 1 wraps to 0, so a bare file name is
    // kept whole.
    const std::string name =
        host::vst2::defaultPluginPath().substr(host::vst2::defaultPluginPath().rfind('/') + 1);
    const std::string program = clitest::readFile(clitest::environment("VELMARIS_CLI"));
    // Builds one installed layout under the scratch folder, the program in bin and the plug-in in
    // vst, and returns the path of the copied program. Copies are needed because the lookup under
    // test starts from where the running program lies.
    auto install = [&](const std::string& bin, const std::string& vst) {
        std::filesystem::create_directories(folder.path(bin));
        std::filesystem::create_directories(folder.path(vst));
        clitest::writeFile(folder.path(bin + "/velmaris"), program);
        // The copy needs execute permission to be started.
        chmod(folder.path(bin + "/velmaris").c_str(), 0755);
        clitest::writeFile(folder.path(vst + "/" + name), plugin);
        return folder.path(bin + "/velmaris");
    };
    // HOME must stay the fourth entry: withVstPath replaces it by its index, 3.
    const std::vector<std::string> bare = {"VELMARIS_PLUGIN", "VST_PATH", "LXVST_PATH",
                                           "HOME=" + folder.path("home")};
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
    };
    const std::string system = install("usr/bin", "usr/lib/vst");
    const std::string user = install("home/.local/bin", "home/.vst");
    std::filesystem::create_directories(folder.path("elsewhere"));
    // In a vendor's folder inside a VST folder, as hosts scan them.
    std::filesystem::create_directories(folder.path("vst-path/vendor"));
    clitest::writeFile(folder.path("vst-path/vendor/" + name), plugin);
    std::vector<std::string> withVstPath = bare;
    // The first folder of the list doesn't exist, so the lookup has to carry on to the second, and
    // there down into the vendor folder.
    withVstPath.push_back("VST_PATH=" + folder.path("nowhere") + ":" + folder.path("vst-path"));
    // The user install above put a plug-in in home/.vst. Pointing HOME at a folder without .vst
    // keeps that copy from answering for the one in VST_PATH.
    withVstPath[3] = "HOME=" + folder.path("elsewhere");
    for (const Case& c : {Case{"system install", system, {"info"}, bare},
                          Case{"user install", user, {"info"}, bare},
                          Case{"name in ~/.vst", system, {"info", "--plugin", name}, bare},
                          Case{"name in VST_PATH", system, {"info", "--plugin", name}, withVstPath},
                          Case{"name without .so",
                               system,
                               {"info", "--plugin", name.substr(0, name.size() - 3)},
                               withVstPath}}) {
        // Each case runs in "elsewhere", which holds no plug-in, so a hit can't come from the
        // current folder.
        const clitest::Result result =
            clitest::run(c.arguments, c.program, folder.path("elsewhere"), c.environment);
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
        EXPECT_NE(result.out.find("name            Velmaris\n"), std::string::npos) << c.name;
    }
    std::filesystem::create_directories(folder.path("alone"));
    clitest::writeFile(folder.path("alone/velmaris"), program);
    chmod(folder.path("alone/velmaris").c_str(), 0755);
    // Takes the VST_PATH value off again but keeps the changed HOME, so neither leads to a
    // plug-in. The program in "alone" has none beside it either.
    withVstPath.pop_back();
    const clitest::Result alone = clitest::run({"info"}, folder.path("alone/velmaris"),
                                               folder.path("elsewhere"), withVstPath);
    // Unless this machine has it installed in a system folder.
    if (!clitest::exists("/usr/lib/vst/" + name) &&
        !clitest::exists("/usr/local/lib/vst/" + name)) {
        // The message has to name the file that was looked for, so the user knows what is absent.
        EXPECT_EQ(alone.status, 4);
        EXPECT_NE(alone.err.find(name), std::string::npos) << alone.err;
    }
}

// A plug-in named without a folder is the file in the current folder, not
// a library that the loader would look for in the system's folders.
TEST(Info, TakesABarePluginNameFromTheCurrentFolder) {
    clitest::ScratchFolder folder;
    clitest::writeFile(folder.path("Copy.so"), clitest::readFile(host::vst2::defaultPluginPath()));
    // The empty second argument leaves the choice of program to clitest::run; the third is the
    // folder to run in, here the scratch folder itself.
    const clitest::Result result =
        clitest::run({"info", "--plugin", "Copy.so"}, {}, folder.path(""));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("name            Velmaris\n"), std::string::npos) << result.out;
}

// One pair of files to compare. B starts as a copy of A and change alters it; status and report
// are what diff must then give, report being only a part of the output. The name becomes the end
// of the test's name, so it must be unique and made of letters, digits or underscores.
struct DiffCase {
    const char* name;
    std::function<void(clitest::Audio&)> change;  // applied to B
    int status;
    std::string report;
};

// GoogleTest lists these parameterised tests under "Cases/Diff", so the plain TEST(Diff, ...)
// tests below form a suite of their own and don't clash with this fixture.
class Diff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(Diff, ReportsTheLargestDifference) {
    const DiffCase& c = GetParam();
    clitest::ScratchFolder folder;
    clitest::Audio a = clitest::noise(2, 48000, 4800, 4);
    // B is copied before the change, so whatever diff reports comes from c.change alone.
    clitest::Audio b = a;
    c.change(b);
    // Samples are stored as floating point, so no rounding to integer steps adds differences of
    // its own.
    clitest::writeAudio(folder.path("a.wav"), a, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    clitest::writeAudio(folder.path("b.wav"), b, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const clitest::Result result =
        clitest::run({"diff", folder.path("a.wav"), folder.path("b.wav")});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.out.find(c.report), std::string::npos) << result.out;
}

// AboveFullScale sends a sample to the opposite end of the range: 0.25 becomes -1.0, a difference
// of 1.25 and so about 1.9 dB above full scale. Shorter removes 20 samples, which is 10 frames of
// two channels, leaving 4790.
INSTANTIATE_TEST_SUITE_P(
    Cases, Diff,
    ::testing::Values(
        DiffCase{"Identical", [](clitest::Audio&) {}, 0, "identical: 4800 frames, 2 channels"},
        DiffCase{
            "OneSample",
            [](clitest::Audio& b) {
                // Samples are interleaved, so frame 2400 of channel 1 is at 2 * 2400 + 1, and 2400
                // / 48000 gives the 0.05 s of the report. 1/1024 is exactly 0.0009765625.
                b.samples[2 * 2400 + 1] += 1.0 / 1024;  // -60.2 dB
                // A smaller difference in an earlier frame: reporting the first difference found
                // instead of the largest would fail the case.
                b.samples[2 * 100] += 1.0 / 4096;
            },
            1,
            "2 samples differ; the largest difference is 0.0009765625 at frame 2400 (0.050000 s), "
            "channel 1: 60.2 dB below full scale"},
        DiffCase{"AboveFullScale",
                 [](clitest::Audio& b) { b.samples[10] = b.samples[10] > 0 ? -1.0 : 1.0; }, 1,
                 "dB above full scale"},
        DiffCase{"OneSampleDiffers", [](clitest::Audio& b) { b.samples[11] = 0.0; }, 1,
                 "1 sample differs; the largest difference"},
        DiffCase{"Shorter", [](clitest::Audio& b) { b.samples.resize(b.samples.size() - 20); }, 1,
                 "A has 4800 frames, B has 4790"},
        DiffCase{"Mono",
                 [](clitest::Audio& b) {
                     // Cutting the 9600 samples to 4800 keeps the frame count at 4800 for one
                     // channel. Otherwise B would have 9600 frames and the lengths would differ
                     // too.
                     b.channels = 1;
                     b.samples.resize(4800);
                 },
                 1, "A has 2 channels, B has 1"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// --tolerance: equal when no difference is above the level.
TEST(Diff, ToleranceAllowsSmallDifferencesOnly) {
    clitest::ScratchFolder folder;
    clitest::Audio a = clitest::noise(2, 48000, 4800, 4);
    clitest::Audio b = a;
    // The files below hold 64-bit samples, so this tiny step isn't blurred by the rounding of
    // 32-bit floats.
    b.samples[77] += 1.0 / (1 << 23);  // -138.5 dB
    clitest::writeAudio(folder.path("a.wav"), a, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    clitest::writeAudio(folder.path("b.wav"), b, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    clitest::writeAudio(folder.path("mono.wav"), clitest::noise(1, 48000, 4800, 4),
                        SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    struct Case {
        std::vector<std::string> options;
        int status;
        const char* report;
    };
    // The difference lies at -138.5 dB: below a limit of -120, above one of -140. The limit is
    // given once as a separate argument and once after "=", and the separate one begins with a
    // dash, so it must be taken as a value and not as another option.
    for (const Case& c : {Case{{}, 1, "138.5 dB below full scale"},
                          Case{{"--tolerance", "-120"}, 0, "equal within the tolerance of -120 dB"},
                          Case{{"--tolerance=-140"}, 1, "beyond the tolerance of -140 dB"}}) {
        std::vector<std::string> arguments = {"diff", folder.path("a.wav"), folder.path("b.wav")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const clitest::Result result = clitest::run(arguments);
        EXPECT_EQ(result.status, c.status) << result.out;
        EXPECT_NE(result.out.find(c.report), std::string::npos) << result.out;
    }
    // A tolerance of 0 dB allows differences up to full scale, yet a different channel count still
    // makes the files unequal.
    EXPECT_EQ(
        clitest::run({"diff", folder.path("a.wav"), folder.path("mono.wav"), "--tolerance", "0"})
            .status,
        1);
    // A level that isn't a number is a usage error, kept apart from status 1, which means that the
    // files differ.
    EXPECT_EQ(
        clitest::run({"diff", folder.path("a.wav"), folder.path("b.wav"), "--tolerance", "loud"})
            .status,
        2);
}

// A stream whose header does not say how long it is (AU written to a pipe)
// is compared by what it holds.
TEST(Diff, ComparesAStreamOfUnknownLengthByWhatItHolds) {
    clitest::ScratchFolder folder;
    const clitest::Audio a = clitest::noise(1, 8000, 1000, 9);
    clitest::writeAudio(folder.path("a.wav"), a, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Writes the lowest bytes of a value, highest first: bigEndian(24, 4) gives 00 00 00 18. With
    // two bytes the upper half is dropped, which is how a negative 16-bit sample keeps its two's
    // complement form.
    auto bigEndian = [](std::uint32_t value, int bytes) {
        std::string text;
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            text += static_cast<char>((value >> shift) & 0xFF);
        return text;
    };
    // ".snd", data offset, size unknown, 16-bit linear, rate, channels.
    std::string stream = ".snd" + bigEndian(24, 4) + bigEndian(0xFFFFFFFF, 4) + bigEndian(3, 4) +
                         bigEndian(8000, 4) + bigEndian(1, 4);
    // Scales each sample to 16 bits as the WAV file holds it: -0.5 becomes -16384, written as C0
    // 00. The cast goes through int because converting a negative double straight to an unsigned
    // type is undefined.
    for (double sample : a.samples)
        stream += bigEndian(static_cast<std::uint32_t>(static_cast<int>(sample * 32768.0)), 2);
    // "-" makes diff read A from standard input, which is the last argument of clitest::run.
    const clitest::Result same =
        clitest::run({"diff", "-", folder.path("a.wav")}, {}, {}, {}, stream);
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    EXPECT_NE(same.out.find("identical: 1000 frames, 1 channel\n"), std::string::npos) << same.out;
    // Two more zero bytes are one more mono frame. It has to be counted although the header is the
    // same as before.
    const clitest::Result longer =
        clitest::run({"diff", "-", folder.path("a.wav")}, {}, {}, {}, stream + bigEndian(0, 2));
    EXPECT_EQ(longer.status, 1);
    EXPECT_NE(longer.out.find("A has 1001 frames, B has 1000"), std::string::npos) << longer.out;
}

TEST(Diff, UnreadableFileIsAnInputError) {
    clitest::ScratchFolder folder;
    clitest::writeAudio(folder.path("a.wav"), clitest::noise(1, 8000, 10, 1),
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // b.wav is never written, so only the second file is at fault.
    EXPECT_EQ(clitest::run({"diff", folder.path("a.wav"), folder.path("b.wav")}).status, 3);
}

TEST(Demo, WritesDryAndSweptWetCopies) {
    clitest::ScratchFolder folder;
    // The folder "demo" doesn't exist yet; the command has to create it.
    const clitest::Result result = clitest::run({"demo", folder.path("demo")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("swept"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("real time"), std::string::npos) << result.out;
    const clitest::Audio dry = clitest::readAudio(folder.path("demo/velmaris-demo-dry.wav"));
    const clitest::Audio wet = clitest::readAudio(folder.path("demo/velmaris-demo-wet.wav"));
    EXPECT_EQ(dry.channels, 2);
    EXPECT_EQ(dry.sampleRate, 44100);
    // Eight seconds at 44100 frames a second. The wet copy must be as long, so the two can be
    // compared frame by frame.
    EXPECT_EQ(dry.frames(), 8u * 44100u);
    EXPECT_EQ(wet.frames(), dry.frames());
    double peak = 0.0;
    for (double sample : dry.samples) peak = std::max(peak, std::fabs(sample));
    // An exact comparison is possible because 0.5 has an exact binary form and must be stored
    // unchanged.
    EXPECT_EQ(peak, 0.5);
    EXPECT_NE(wet.samples, dry.samples);
    // The sweep opens the filter half way through: relative to its level,
    // the wet signal changes from sample to sample far more in the middle
    // second than in the first.
    auto brightness = [&](std::size_t from) {
        double change = 0.0, energy = 0.0;
        for (std::size_t i = from; i < from + 44100; ++i) {
            change += std::fabs(wet.samples[2 * i + 2] - wet.samples[2 * i]);
            energy += wet.samples[2 * i] * wet.samples[2 * i];
        }
        return change / std::sqrt(energy);
    };
    // The middle second starts at frame 154350, 3.5 s in, and so is centred on the 4 s mark of the
    // 8 s file.
    EXPECT_GT(brightness(4 * 44100 - 22050), 1.5 * brightness(0));

    EXPECT_EQ(clitest::run({"demo", folder.path("demo")}).status, 6)
        << "replaced without --overwrite";
}

// The demo's sweep is render's automation: the command it prints, which
// names velmaris as it was started, makes the same wet file from the dry one.
TEST(Demo, IsARenderWithAutomation) {
    clitest::ScratchFolder folder;
    // The plug-in's "Output" is 1 by default, so the 0.9 here must appear in the printed command
    // too, or the two wet files would differ in level.
    const clitest::Result demo =
        clitest::run({"demo", folder.path("demo"), "--block", "256", "--set", "Output=0.9"});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const std::string lead = "the wet file is also: ";
    const auto at = demo.out.find(lead);
    ASSERT_NE(at, std::string::npos) << demo.out;
    const auto from = at + lead.size();
    // Takes the rest of the line after the lead and splits it at white space only. There is no
    // handling of quotes, so the paths of the program and the scratch folder must not contain
    // spaces.
    std::istringstream command(demo.out.substr(from, demo.out.find('\n', from) - from));
    std::vector<std::string> arguments;
    for (std::string word; command >> word;) arguments.push_back(word);
    // Ensures that the indexes used below exist: one word is erased, and arguments[2] is read
    // after that.
    ASSERT_GE(arguments.size(), 4u);
    const std::string program = arguments[0];
    EXPECT_EQ(program, clitest::environment("VELMARIS_CLI"));
    arguments.erase(arguments.begin());
    ASSERT_EQ(arguments[0], "render");
    ASSERT_EQ(arguments[2], "WET.wav");
    // The printed command has a placeholder for the output. Only that word is replaced, so the
    // rest runs as printed.
    arguments[2] = folder.path("wet.wav");
    const clitest::Result render = clitest::run(arguments, program);
    ASSERT_EQ(render.status, 0) << render.err;
    // Samples are compared for exact equality: the two commands must process the audio in the same
    // way, not merely sound alike.
    EXPECT_EQ(clitest::readAudio(folder.path("wet.wav")).samples,
              clitest::readAudio(folder.path("demo/velmaris-demo-wet.wav")).samples);
}

// preset save writes what info --save-state writes; preset show reads any
// preset file back, through the plug-in when it is its own.
TEST(Preset, SavesAndShowsPresets) {
    clitest::ScratchFolder folder;
    const clitest::Result save = clitest::run(
        {"preset", "save", folder.path("p.fxp"), "--set", "Freq=0.25", "--set", "Reso=0.75"});
    ASSERT_EQ(save.status, 0) << save.err;
    ASSERT_EQ(clitest::run({"info", "--set", "Freq=0.25", "--set", "Reso=0.75", "--save-state",
                            folder.path("q.fxp")})
                  .status,
              0);
    EXPECT_EQ(clitest::readFile(folder.path("p.fxp")), clitest::readFile(folder.path("q.fxp")));
    // p.fxp exists by now, and without --overwrite it isn't replaced.
    EXPECT_EQ(clitest::run({"preset", "save", folder.path("p.fxp")}).status, 6);
    // Standard output gets the state alone (a raw chunk: the name has no
    // extension), from preset save and from render; info, which prints there
    // itself, refuses.
    const clitest::Result raw =
        clitest::run({"preset", "save", "-", "--set", "Freq=0.25", "--set", "Reso=0.75"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    // A single line of report mixed into standard output would change this size, so it also shows
    // that the state comes alone.
    EXPECT_EQ(raw.out.size(), 12u) << "Velmaris's raw chunk";
    // The readable report isn't lost but moves to standard error.
    EXPECT_NE(raw.err.find("Freq"), std::string::npos) << raw.err;
    // The device's own name must lead to the same bytes as "-".
    const clitest::Result named = clitest::run(
        {"preset", "save", "/dev/stdout", "--set", "Freq=0.25", "--set", "Reso=0.75", "--quiet"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, raw.out);
    clitest::writeAudio(folder.path("in.wav"), clitest::noise(2, 44100, 100, 2),
                        SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The audio goes to a file here, which leaves standard output free for the state; the summary
    // again goes to standard error.
    const clitest::Result rendered =
        clitest::run({"render", folder.path("in.wav"), folder.path("out.wav"), "--set", "Freq=0.25",
                      "--set", "Reso=0.75", "--save-state", "-"});
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(rendered.out, raw.out);
    EXPECT_NE(rendered.err.find("100 frames"), std::string::npos) << rendered.err;
    EXPECT_EQ(clitest::run({"info", "--save-state", "-"}).status, 2);
    // Audio and state can't share one standard output, so the command is refused as a usage error.
    EXPECT_EQ(clitest::run({"render", folder.path("in.wav"), "-", "--save-state", "-"}).status, 2);

    const clitest::Result show = clitest::run({"preset", "show", folder.path("p.fxp")});
    ASSERT_EQ(show.status, 0) << show.err;
    for (const char* part :
         {"program of an opaque chunk for plug-in 'velm'", "chunk           12 bytes",
          "as Velmaris reads it:", "Freq       0.250000", "Reso       0.750000"})
        EXPECT_NE(show.out.find(part), std::string::npos) << part << " in\n" << show.out;

    // Values for another plug-in are shown as the file holds them.
    cli::Preset values;
    // Builds a bank of plain values by hand. The identifier spells 'abcd' in ASCII, not the 'velm'
    // of this plug-in, and the values have exact binary forms, so they print short: 0.125 and not
    // a long fraction.
    values.kind = cli::PresetKind::bank;
    values.pluginId = 0x61626364;
    values.opaque = false;
    values.programs = {{"Lead", {0.0f, 0.5f}}, {"Pad", {1.0f, 0.125f}}};
    clitest::writeFile(folder.path("other.fxb"), cli::encodePreset(values));
    const clitest::Result other = clitest::run({"preset", "show", folder.path("other.fxb")});
    ASSERT_EQ(other.status, 0) << other.err;
    for (const char* part :
         {"bank of parameter values for plug-in 'abcd'", "program 0       \"Lead\": 0 0.5",
          "program 1       \"Pad\": 1 0.125", "not for Velmaris ('velm')"})
        EXPECT_NE(other.out.find(part), std::string::npos) << part << " in\n" << other.out;

    // The file starts as a preset does but ends after four bytes, so it must be rejected as
    // unreadable.
    clitest::writeFile(folder.path("bad.fxp"), "CcnK");
    EXPECT_EQ(clitest::run({"preset", "show", folder.path("bad.fxp")}).status, 3);
    // A folder is no empty raw chunk.
    const clitest::Result folderShown = clitest::run({"preset", "show", folder.path("")});
    EXPECT_EQ(folderShown.status, 3);
    EXPECT_NE(folderShown.err.find("is a folder, not a preset file"), std::string::npos)
        << folderShown.err;
    // The refusal must come before anything is printed as the preset's content.
    EXPECT_TRUE(folderShown.out.empty()) << folderShown.out;
    EXPECT_EQ(clitest::run({"preset", "list"}).status, 2);
}

TEST(Response, DrawsOneCurvePerGroup) {
    clitest::ScratchFolder folder;
    // --set applies to every curve and --curve adds to it for one, which is why both legend labels
    // below begin with Output=0.5.
    const clitest::Result result =
        clitest::run({"response", "--set", "Output=0.5", "--curve", "Freq=0.3,Reso=0.9", "--curve",
                      "Freq=0.6", "--out", folder.path("r.svg")});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string svg = clitest::readFile(folder.path("r.svg"));
    // rfind with position 0 can match only at the very start, so this checks what the file begins
    // with and doesn't search the rest.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_EQ(count(svg, "<polyline"), 2u);
    EXPECT_NE(svg.find(">Output=0.5, Freq=0.3, Reso=0.9</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Output=0.5, Freq=0.6</text>"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    // The printed report has one peak for each curve, matching the two polylines in the picture.
    EXPECT_EQ(count(result.out, "peak"), 2u) << result.out;
    EXPECT_EQ(clitest::run({"response", "--out", folder.path("r.svg")}).status, 6);
    // Freq=2 is refused, and the message has to name the option and the parameter, since several
    // groups may be given.
    const clitest::Result badCurve =
        clitest::run({"response", "--curve", "Freq=2", "--out", folder.path("s.svg")});
    EXPECT_EQ(badCurve.status, 2);
    EXPECT_NE(badCurve.err.find("--curve Freq"), std::string::npos) << badCurve.err;
    const clitest::Result png = clitest::run({"response", "--out", folder.path("r.png")});
    EXPECT_EQ(png.status, 2);
    EXPECT_NE(png.err.find("SVG"), std::string::npos) << png.err;
    // The format is refused before the output file is created, so no empty file stays behind.
    EXPECT_FALSE(clitest::exists(folder.path("r.png")));
    // On standard output the picture is all there is; the report goes to stderr.
    const clitest::Result streamed =
        clitest::run({"response", "--curve", "Freq=0.6", "--out", "-"});
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(streamed.out.rfind("<svg", 0), 0u) << streamed.out.substr(0, 80);
    // "</svg>" and the line end are seven characters: nothing may follow the picture.
    EXPECT_EQ(streamed.out.substr(streamed.out.size() - 7), "</svg>\n");
    EXPECT_EQ(count(streamed.err, "peak"), 1u) << streamed.err;
}

// A plug-in's name in the title or a label in the legend may hold any
// character: the picture stays well-formed and shows the text as given.
TEST(Response, WritesTitleAndLabelsAsText) {
    cli::ResponseCurve curve;
    curve.label = "Freq=0.3 & \"bright\" <a>";
    curve.hertz = {100.0, 1000.0};
    curve.decibels = {0.0, -3.0};
    // The title holds each character that needs care. The apostrophe is expected to stay as it is,
    // which is allowed in element text.
    const std::string svg = cli::responseSvg({curve}, "A&B's <filter> \"x\"");
    EXPECT_NE(svg.find(">A&amp;B's &lt;filter&gt; &quot;x&quot;</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">Freq=0.3 &amp; &quot;bright&quot; &lt;a&gt;</text>"), std::string::npos)
        << svg;
    // Neither name may remain as a tag: both are real SVG elements and would change the drawing
    // instead of being shown.
    EXPECT_EQ(svg.find("<a>"), std::string::npos);
    EXPECT_EQ(svg.find("<filter>"), std::string::npos);
}

// The measured response against what the filter's equations say: at low
// frequencies the low-pass state settles at r times the input and the
// output at sqrt(r) times "Output"; the resonance lies at 2 asin(f / 2).
TEST(Response, MatchesTheFilterAtDcAndAtResonance) {
    // The parameter values of one measurement. They are also put into the filter's equations, so
    // the expected figures don't come from the measuring code itself.
    struct Case {
        float freq, reso, output;
    };
    const cli::PluginLibrary library(host::vst2::defaultPluginPath());
    constexpr double rate = 44100.0;
    constexpr double pi = 3.14159265358979323846;
    for (const Case c : {Case{0.3f, 0.5f, 1.0f}, Case{0.3f, 0.9f, 0.5f}, Case{0.6f, 0.95f, 1.0f}}) {
        const cli::ResponseCurve curve = cli::measureResponse(
            library, {{"Freq", c.freq}, {"Reso", c.reso}, {"Output", c.output}},
            static_cast<float>(rate), "");
        // Levels from a response that hadn't died away wouldn't match the equations, so the case
        // stops here.
        ASSERT_TRUE(curve.settled);
        // With Reso 0.5, r is 0.25, and its root of 0.5 gives -6.02 dB at full output. With Reso
        // 0.9 and Output 0.5, r is 0.01, and 0.1 * 0.5 gives -26.02 dB. The floor of 0.001 isn't
        // reached by these cases.
        const double r = std::max((1.0 - c.reso) * (1.0 - c.reso), 0.001);
        const double f = 1.225 * c.freq * c.freq;
        // The first point of the curve stands in for zero frequency, so it must lie far below the
        // resonance.
        EXPECT_NEAR(curve.decibels.front(), 20.0 * std::log10(std::sqrt(r) * c.output), 0.01)
            << "Freq " << c.freq << " Reso " << c.reso;
        // An index rather than an iterator, since hertz and decibels are parallel and the peak's
        // frequency is looked up by it.
        const auto peak =
            std::max_element(curve.decibels.begin(), curve.decibels.end()) - curve.decibels.begin();
        // asin gives an angle per sample, turned into hertz by rate / (2 pi). For Freq 0.3, f is
        // 0.11025 and the resonance lies near 774 Hz; for Freq 0.6, f is 0.441 and it lies near
        // 3121 Hz.
        const double resonance = 2.0 * std::asin(f / 2.0) * rate / (2.0 * pi);
        // The ratio makes the allowed error relative. A strong resonance has a sharp peak and must
        // agree within 0.5 %; at Reso 0.5 the damping broadens and shifts the peak, so 5 % is
        // allowed.
        EXPECT_NEAR(curve.hertz[static_cast<std::size_t>(peak)] / resonance, 1.0,
                    c.reso > 0.8 ? 0.005 : 0.05)
            << "Freq " << c.freq << " Reso " << c.reso;
    }
}

}  // namespace
