// The two deliverables side by side, each reached through a program of its
// own build (the probe, velmaris): the same requests get the same answers,
// each reads the chunks the other writes, long varied scripts give the same
// output bits (every output hashed), and both command-line hosts render the
// same files and name the other's plug-in; the Windows DLLs, under Wine, give
// the same answers and bits as the Linux deliverable. Built only in a tree
// that has the other architecture's tree beside it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "plugin.h"
#include "random.h"
#include "same_bits.h"

namespace {

using support::bitsOf;
using support::chunkOf;
using support::Dice;
using support::hex;
using support::library;
using support::parameterBits;
using support::runProbe;
using support::unhex;

// Fails the test, where the Windows and aarch64 macros below skip it. ASSERT_FALSE returns from
// the function it stands in, so this belongs in a test body, ahead of the first use of the peer's
// path; inside a helper it would leave just the helper.
#define REQUIRE_PEER() \
    ASSERT_FALSE(support::peerProbePath().empty()) << "VELMARIS_PEER_PROBE is not set"

// Scripts carry floats as bit patterns so that both probes start from the same value, with no
// decimal rounding and with NaN and -0.0 kept: 0.5f becomes 0x3f000000. The text is always ten
// characters, so it fits the buffer with its terminator.
std::string hexBits(float value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(bitsOf(value)));
    return text;
}

// Values whose display texts and chunk bytes probe the edges.
const float kValues[] = {0.0f,  0.5f,   1.0f, 0.7f,   0.999999940f, 1.5f,    -0.5f,  -0.0f,
                         1e-6f, 12.25f, 1e7f, -1e30f, 1e30f,        3.4e38f, -1e-10f};

// Builds the script of plain requests, with no audio command in it, that three tests run. A `new`
// takes the next instance number from 0 up, and later commands name the instance by it. The order
// matters: state left by one command shows in the answers to the next, and one test expects the
// effect name on the second output line.
std::string answersScript() {
    std::ostringstream script;
    script << "new\n";
    for (int opcode : {vst::effGetEffectName, vst::effGetVendorString, vst::effGetProductString,
                       vst::effGetProgramName})
        script << "text 0 " << opcode << "\n";
    // The parameters are 0 to 2, so -1 and 3 also compare what each build answers just outside the
    // range at both ends.
    for (int index = -1; index <= 3; ++index)
        for (int opcode : {vst::effGetParamName, vst::effGetParamLabel, vst::effGetParamDisplay})
            script << "text 0 " << opcode << " " << index << "\n";
    // Near misses stand beside the real texts: "plugassend" differs from "plugAsSend" in case
    // alone, and "x2in2" is a mere prefix of "x2in2out". A build that compared loosely would
    // answer these differently from one that compares exactly.
    for (const char* name : {"plugAsChannelInsert", "plugAsSend", "x2in2out", "plugassend",
                             "receiveVstMidiEvent", "x2in2"})
        script << "cando 0 " << name << "\n";
    const int questions[] = {vst::effGetVendorVersion,
                             vst::effGetPlugCategory,
                             vst::effGetVstVersion,
                             vst::effGetProgram,
                             vst::effCanBeAutomated,
                             vst::effGetTailSize,
                             40,
                             99};
    for (int opcode : questions) script << "ask 0 " << opcode << "\n";
    // Taken before any parameter is set, so these two lines compare the start values of a new
    // instance.
    script << "getchunk 0\ngetchunk 0 preset\n";
    for (float value : kValues) {
        // One value goes into all three parameters before the chunk is taken, so the chunk line
        // shows it in every slot. Values outside 0..1 are meant to come back as given here, since
        // setting does not hold them to the range.
        for (int index = 0; index < 3; ++index)
            script << "param 0 " << index << " " << hexBits(value) << "\n"
                   << "getparam 0 " << index << "\ndisplay 0 " << index << "\n";
        script << "getchunk 0\n";
    }
    // Restores that hold values to the range (a NaN becomes 0) and ignore a
    // short chunk.
    for (const std::string& chunk :
         {chunkOf(-0.25f, 2.0f, 0.75f), chunkOf(-0.0f, 1e30f, -1e-30f),
          std::string("\x00\x00\xC0\x7F\x00\x00\x80\x7F\x00\x00\x80\xFF", 12),
          chunkOf(0.1f, 0.2f, 0.3f) + "tail", std::string("\x00\x00\x80\x3E", 4)}) {
        // Each restore acts on what the one before it left. The last chunk has 4 bytes and is
        // ignored, so its answers should still be 0.1, 0.2 and 0.3 from the chunk ending in
        // "tail", whose extra bytes are not read.
        script << "setchunk 0 " << hex(chunk) << "\n";
        for (int index = 0; index < 3; ++index) script << "getparam 0 " << index << "\n";
        script << "getchunk 0\n";
    }
    // Instance 0 is closed while instance 1 is open, so the chunk request shows that the second
    // one keeps its number and its state without the first.
    script << "new\nclose 0\ngetchunk 1\nclose 1\n";
    return script.str();
}

TEST(BothBuilds, GiveTheSameAnswers) {
    REQUIRE_PEER();
    const std::string script = answersScript();
    const std::vector<std::string> ours = runProbe(support::probePath(), script);
    const std::vector<std::string> theirs = runProbe(support::peerProbePath(), script);
    // Two probes that both failed to run would agree on empty output, so a minimum number of lines
    // is required before the comparison means anything.
    ASSERT_GT(ours.size(), 100u);
    // Has to stop the test, because the loop below indexes both lists with one counter.
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t line = 0; line < ours.size(); ++line)
        EXPECT_EQ(ours[line], theirs[line]) << "answer line " << line + 1;
    EXPECT_EQ(ours[1], "text 1 Velmaris");
}

// Gives the hex digits of the first chunk answer, or an empty string when there is none. rfind
// with position 0 tests the start of the line alone, so an answer such as "setchunk 0" is not
// taken for a chunk.
std::string chunkLine(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (line.rfind("chunk ", 0) == 0) return line.substr(6);
    return {};
}

// This build's side runs in the test program through library(), the other side in its probe. For
// each value the chunk goes both ways, and the expected results come from restoring the same bytes
// here.
TEST(BothBuilds, ReadTheChunksTheOtherWrites) {
    REQUIRE_PEER();
    for (float value : kValues) {
        // Ours to theirs.
        host::vst2::Instance writer(library());
        // Setting keeps an out-of-range value, so the chunk written can hold one, and it is the
        // restoring side that must hold it to 0..1.
        writer.setParameter(0, value);
        writer.setParameter(1, 0.7f);
        writer.setParameter(2, 0.0f);
        const std::string written = writer.chunk();
        const std::vector<std::string> read =
            runProbe(support::peerProbePath(), "new\nsetchunk 0 " + hex(written) +
                                                   "\ngetparam 0 0\ngetparam 0 1\ngetparam 0 2"
                                                   "\ngetchunk 0\n");
        // A second instance restores the same bytes to give the expected answers. For a value of
        // 1.5 the writer's chunk holds 1.5 while the reader reports 1.0, so the peer must answer
        // "param 3f800000".
        host::vst2::Instance reader(library());
        reader.setChunk(written);
        char expected[3][32];
        for (int index = 0; index < 3; ++index)
            std::snprintf(expected[index], sizeof expected[index], "param %08x",
                          static_cast<unsigned>(bitsOf(reader.getParameter(index))));
        // Six commands give six answer lines; read[0] answers `new` and is not compared.
        ASSERT_EQ(read.size(), 6u);
        EXPECT_EQ(read[1], "setchunk 0");
        EXPECT_EQ(read[2], expected[0]) << "value " << hexBits(value);
        EXPECT_EQ(read[3], expected[1]);
        EXPECT_EQ(read[4], expected[2]);
        // Compared with the reader's chunk and not with `written`: after a restore the two differ
        // whenever the value lay outside 0..1.
        EXPECT_EQ(read[5], "chunk " + hex(reader.chunk()));

        // Theirs to ours.
        const std::string theirs = unhex(chunkLine(
            runProbe(support::peerProbePath(), "new\nparam 0 0 " + hexBits(value) +
                                                   "\nparam 0 1 0x3f333333\nparam 0 2 0x00000000"
                                                   "\ngetchunk 0\n")));
        // The peer was set to the same three values, 0x3f333333 being the bits of 0.7f, and has
        // restored nothing. Its chunk must therefore equal the writer's bytes, out-of-range values
        // included.
        EXPECT_EQ(hex(theirs), hex(written)) << "value " << hexBits(value);
        host::vst2::Instance restored(library());
        EXPECT_EQ(restored.setChunk(theirs), 0);
        EXPECT_EQ(parameterBits(restored), parameterBits(reader));
    }

    // A restored state goes across unchanged, as a set one does.
    for (const std::string& chunk :
         {chunkOf(0.0f, 1.0f, 0.5f), chunkOf(0.7f, 0.123456f, 0.99999994f),
          chunkOf(1e-30f, 0.3f, 1.0f)}) {
        // These values lie within 0..1, so neither restore alters them and the peer must return
        // exactly the bytes it was sent.
        host::vst2::Instance here(library());
        here.setChunk(chunk);
        const std::string ours = here.chunk();
        EXPECT_EQ(chunkLine(runProbe(support::peerProbePath(),
                                     "new\nsetchunk 0 " + hex(ours) + "\ngetchunk 0\n")),
                  hex(ours));
    }
    // Values the other build was given as decimal texts.
    const std::string theirs = unhex(chunkLine(
        runProbe(support::peerProbePath(), "new\nparam 0 0 0.25\nparam 0 2 0.75\ngetchunk 0\n")));
    // Catches a probe that gave no chunk line, for which chunkLine() returns an empty string; the
    // checks below would otherwise report confusing values.
    ASSERT_EQ(theirs.size(), 12u);
    host::vst2::Instance here(library());
    here.setChunk(theirs);
    // 0.25 and 0.75 are exact in binary, so parsing their decimal texts cannot round and plain
    // equality is right. Parameter 1 was not sent and must show its start value, 0.5.
    EXPECT_EQ(here.getParameter(0), 0.25f);
    EXPECT_EQ(here.getParameter(1), 0.5f);
    EXPECT_EQ(here.getParameter(2), 0.75f);
    EXPECT_EQ(here.chunk(), theirs);
}

// The recipe for one generated script. The same shapes serve the peer, Windows and aarch64 suites,
// so a change here alters what all three compare.
struct ScriptShape {
    const char* name;
    // Fixes every choice makeScript() draws, so a failing script can be built again from its
    // shape.
    unsigned seed;
    int instances;
    // The number of audio commands in the script, and so of "hash " lines the tests demand from
    // the probe.
    int calls;
    const char* const* rates;  // decimal texts, as a host's settings file would hold them
    // Goes along with `rates` because a pointer does not carry the length of its array.
    std::size_t rateCount;
};

const char* const kCommonRates[] = {"44100", "88200"};
const char* const kAllRates[] = {"44100", "48000",  "88200",   "96000", "22050", "44100.5",
                                 "11025", "192000", "8000.25", "47016", "96073", "32000"};

// Automation in and out of 0..1, sample-rate and block-size changes, both
// precisions, all three buffer layouts, every kind of input; the last part
// of each instance's life also sends non-finite parameters and inputs.
std::string makeScript(const ScriptShape& shape) {
    // All choices come from this one sequence. Adding, removing or reordering a draw changes the
    // rest of the script for every shape, though both sides of a comparison still receive the same
    // text.
    Dice dice(shape.seed);
    std::ostringstream script;
    for (int i = 0; i < shape.instances; ++i) script << "new\n";
    const float tameValues[] = {0.0f, 1.0f, 0.5f, 0.97f, 0.968f, 0.999f, 1e-6f};
    const float wildValues[] = {-0.5f,
                                1.5f,
                                2.0f,
                                -0.0f,
                                1.0000001f,
                                std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity()};
    const char* const tameKinds[] = {"noise", "loud", "tiny", "silence", "dc", "mixed"};
    const char* const commands[] = {"process", "inplace", "crossed"};
    // Lengths of 0 and -1 are sent on purpose: such a call processes no frames, yet it must still
    // answer with a hash line, as the tests count one per call.
    const long sizes[] = {0, 1, 2, 3, 7, 64, 65, 511, 4096, -1};
    for (int call = 0; call < shape.calls; ++call) {
        const int id = static_cast<int>(dice.below(static_cast<std::size_t>(shape.instances)));
        // Roughly the last fifth: with 400 calls the limit is 320, so calls 321 to 399 are wild.
        // The values in wildValues, the odd rates and the "special" input are drawn in this part
        // alone, which leaves the earlier calls to compare ordinary use.
        const bool wild = call > shape.calls * 4 / 5;
        if (dice.below(3) == 0) {
            // Maps -1..1 onto 0..1: a draw of -0.5 becomes (-0.5 + 1) * 0.5 = 0.25. The two lines
            // below may then replace it, a wild value taking precedence over a tame one.
            float value = static_cast<float>((dice.unit() + 1.0) * 0.5);
            if (dice.below(3) == 0) value = dice.pick(tameValues);
            if (wild && dice.below(3) == 0) value = dice.pick(wildValues);
            script << "param " << id << " " << dice.below(3) << " " << hexBits(value) << "\n";
        }
        // Late on, also rates no device has: 0, negative, infinite, NaN.
        const char* const oddRates[] = {"0",          "-44100",     "1e-30",
                                        "0x7f800000", "0xff800000", "0x7fc00000"};
        // About one call in ten changes the rate. In the wild part half of these changes take an
        // odd rate; before it, `wild &&` stops early and the extra draw is not made.
        if (dice.below(10) == 0)
            script << "rate " << id << " "
                   << (wild && dice.below(2) ? dice.pick(oddRates)
                                             : shape.rates[dice.below(shape.rateCount)])
                   << "\n";
        // Two results in twelve do something. A suspend is always followed by its resume, so audio
        // is not sent to a suspended instance. The block size is drawn apart from the frame count
        // below, so a call may be longer than the size last announced.
        switch (dice.below(12)) {
            case 0: script << "suspend " << id << "\nresume " << id << "\n"; break;
            case 1: script << "block " << id << " " << 1 + dice.below(4096) << "\n"; break;
            default: break;
        }
        // Half the lengths come from the list of edge sizes, the others are anything from 1 to
        // 300.
        const long frames =
            dice.below(2) ? dice.pick(sizes) : 1 + static_cast<long>(dice.below(300));
        const char* kind = wild && dice.below(4) == 0 ? "special" : dice.pick(tameKinds);
        // The draws in this chain happen in the order written, because C++17 evaluates the
        // operands of << from left to right. Every pass ends here, which gives exactly one audio
        // command per call.
        script << dice.pick(commands) << " " << id << " " << (dice.below(2) ? "single" : "double")
               << " " << frames << " " << kind << " " << dice.next() % 100000 << "\n";
    }
    for (int i = 0; i < shape.instances; ++i) script << "close " << i << "\n";
    return script.str();
}

// GoogleTest finds this by argument-dependent lookup and prints the name for the parameter.
// Without it the struct would be shown as raw bytes, pointers among them.
void PrintTo(const ScriptShape& shape, std::ostream* out) {
    *out << shape.name;
}

// Adds nothing to the base class; a parameterised suite needs a class of its own for its tests and
// its instantiation to be tied together.
class BothBuildsOutputs : public testing::TestWithParam<ScriptShape> {};

TEST_P(BothBuildsOutputs, ProduceTheSameOutputBits) {
    REQUIRE_PEER();
    const std::string script = makeScript(GetParam());
    const std::vector<std::string> ours = support::runProbe(support::probePath(), script);
    const std::vector<std::string> theirs = support::runProbe(support::peerProbePath(), script);
    std::size_t hashes = 0;
    // The comparison yields a bool, which adds 1 for a line that starts with "hash " and 0 for
    // others.
    for (const std::string& line : ours) hashes += line.rfind("hash ", 0) == 0;
    ASSERT_EQ(hashes, static_cast<std::size_t>(GetParam().calls))
        << "the probe did not run the script";
    ASSERT_EQ(ours.size(), theirs.size());
    std::size_t differing = 0;
    for (std::size_t line = 0; line < ours.size(); ++line) {
        if (ours[line] == theirs[line]) continue;
        // Differences often come in long runs, so the first five are printed in full and the rest
        // only counted for the total below.
        if (++differing <= 5)
            ADD_FAILURE() << "output line " << line + 1 << ":\n  64-bit " << ours[line]
                          << "\n  32-bit " << theirs[line];
    }
    EXPECT_EQ(differing, 0u) << "of " << ours.size() << " lines";
}

const ScriptShape kShapes[] = {
    // At 44100 and 88200 Hz the exponents of the frequency coefficient are
    // 2 and 3; at any other rate they are not whole numbers.
    {"common_rates", 11, 3, 400, kCommonRates, std::size(kCommonRates)},
    {"all_rates", 12, 4, 600, kAllRates, std::size(kAllRates)},
    {"many_instances", 13, 9, 600, kAllRates, std::size(kAllRates)},
};

// GoogleTest puts this into the test's name, so shape names must be unique and keep to letters,
// digits and underscores.
std::string shapeName(const testing::TestParamInfo<ScriptShape>& param) {
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Exact, BothBuildsOutputs, testing::ValuesIn(kShapes), shapeName);

// ---- the Windows DLLs, under Wine, against this Linux deliverable

// The seeds come from the C runtime's rand(), Microsoft's generator on
// Windows: a probe that draws them from the same generator
// (support/microsoft_rand.h) speaks for the Linux deliverable here, so every
// line must match, the seeded ones too. The Windows probes run with the x87
// precision control at 53 bits, as in a host built with MSVC; the Linux one
// keeps glibc's 64. Only in a tree given the Windows trees.
struct WindowsProbe {
    // The environment variable that holds the probe's path, not the path itself.
    const char* variable;
    const char* name;
};
const WindowsProbe kWindowsProbes[] = {{"VELMARIS_WINDOWS_PROBE_64", "Windows 64-bit"},
                                       {"VELMARIS_WINDOWS_PROBE_32", "Windows 32-bit"}};

// Skips where REQUIRE_PEER fails, since the Windows trees are optional. GTEST_SKIP returns from
// the current function, so the tests use this directly and not through the helper below.
#define REQUIRE_WINDOWS()                                          \
    if (clitest::environment("VELMARIS_WINDOWS_PROBE_64").empty()) \
        GTEST_SKIP() << "no Windows trees given (VELMARIS_WINDOWS_TREES)";

// Runs the script through each Windows probe and compares its lines with ours.
void expectWindowsLines(const std::vector<std::string>& ours, const std::string& script) {
    const std::vector<std::string> wine = {clitest::environment("VELMARIS_WINE_RUN"),
                                           clitest::environment("VELMARIS_WINE_PREFIX")};
    for (const WindowsProbe& probe : kWindowsProbes) {
        // The extra first command must have its counterpart in the script behind `ours`, which
        // starts with "x87 64". With one on each side the lines stay in step and the counts agree.
        const std::vector<std::string> theirs =
            runProbe(clitest::environment(probe.variable), "x87 53\n" + script, wine);
        // A mismatch leaves this helper at once, so the remaining probe is not run.
        ASSERT_EQ(ours.size(), theirs.size()) << probe.name;
        std::size_t differing = 0;
        for (std::size_t line = 0; line < ours.size(); ++line) {
            if (ours[line] == theirs[line]) continue;
            if (++differing <= 5)
                ADD_FAILURE() << "line " << line + 1 << ":\n  Linux " << ours[line] << "\n  "
                              << probe.name << " " << theirs[line];
        }
        EXPECT_EQ(differing, 0u) << probe.name << ": of " << ours.size() << " lines";
    }
}

TEST(WindowsBuilds, GiveTheAnswersOfLinux) {
    REQUIRE_WINDOWS();
    const std::string script = answersScript();
    // The script has no audio command, so the ordinary probe serves here; the outputs test below
    // needs the one that draws its seeds from Microsoft's generator.
    const std::vector<std::string> ours = runProbe(support::probePath(), "x87 64\n" + script);
    ASSERT_GT(ours.size(), 100u);
    expectWindowsLines(ours, script);
}

class WindowsBuildsOutputs : public testing::TestWithParam<ScriptShape> {};

TEST_P(WindowsBuildsOutputs, ProduceTheLinuxBitsForTheSameSeeds) {
    REQUIRE_WINDOWS();
    const std::string script = makeScript(GetParam());
    const std::vector<std::string> ours =
        runProbe(clitest::environment("VELMARIS_MSVCRT_SEEDS_PROBE"), "x87 64\n" + script);
    std::size_t hashes = 0;
    for (const std::string& line : ours) hashes += line.rfind("hash ", 0) == 0;
    ASSERT_EQ(hashes, static_cast<std::size_t>(GetParam().calls))
        << "the probe did not run the script";
    expectWindowsLines(ours, script);
}

INSTANTIATE_TEST_SUITE_P(Exact, WindowsBuildsOutputs, testing::ValuesIn(kShapes), shapeName);

// ---- the aarch64 deliverable, under qemu-aarch64, against this one

// Its probe and velmaris run under the emulator; glibc's rand() draws the
// same seeds on both machines, so every line must match. Only in a tree
// given the aarch64 tree.
#define REQUIRE_AARCH64()                                       \
    if (clitest::environment("VELMARIS_AARCH64_PROBE").empty()) \
        GTEST_SKIP() << "no aarch64 tree given (VELMARIS_AARCH64_TREE)";

// Splits the variable at white space, so a command with options becomes separate words:
// "qemu-aarch64 -L root" gives three. A path containing a space would be split too, and an unset
// variable gives an empty list.
std::vector<std::string> aarch64Emulator() {
    std::vector<std::string> words;
    std::istringstream in(clitest::environment("VELMARIS_AARCH64_EMULATOR"));
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

void expectAarch64Lines(const std::vector<std::string>& ours, const std::string& script) {
    // The script goes over unchanged, with no x87 command as for Windows: that unit belongs to
    // x86. The callers therefore run their own side without one as well.
    const std::vector<std::string> theirs =
        runProbe(clitest::environment("VELMARIS_AARCH64_PROBE"), script, aarch64Emulator());
    ASSERT_EQ(ours.size(), theirs.size());
    std::size_t differing = 0;
    for (std::size_t line = 0; line < ours.size(); ++line) {
        if (ours[line] == theirs[line]) continue;
        if (++differing <= 5)
            ADD_FAILURE() << "line " << line + 1 << ":\n  x86-64  " << ours[line] << "\n  aarch64 "
                          << theirs[line];
    }
    EXPECT_EQ(differing, 0u) << "of " << ours.size() << " lines";
}

TEST(Aarch64Build, GivesTheAnswersOfX86_64) {
    REQUIRE_AARCH64();
    const std::string script = answersScript();
    const std::vector<std::string> ours = runProbe(support::probePath(), script);
    ASSERT_GT(ours.size(), 100u);
    expectAarch64Lines(ours, script);
}

class Aarch64BuildOutputs : public testing::TestWithParam<ScriptShape> {};

TEST_P(Aarch64BuildOutputs, ProduceTheSameOutputBits) {
    REQUIRE_AARCH64();
    const std::string script = makeScript(GetParam());
    const std::vector<std::string> ours = runProbe(support::probePath(), script);
    std::size_t hashes = 0;
    for (const std::string& line : ours) hashes += line.rfind("hash ", 0) == 0;
    ASSERT_EQ(hashes, static_cast<std::size_t>(GetParam().calls))
        << "the probe did not run the script";
    expectAarch64Lines(ours, script);
}

INSTANTIATE_TEST_SUITE_P(Exact, Aarch64BuildOutputs, testing::ValuesIn(kShapes), shapeName);

struct CrossCase {
    const char* name;
    // The libsndfile format of the input file; the output is described by its name alone.
    int format;
    const char* outName;
    const char* precision;
};

class BothBuildsRenders : public ::testing::TestWithParam<CrossCase> {};

// Renders one input twice, each velmaris with the plug-in of its own build, and requires equal
// files. Options and input are shared, so a difference can come only from the host or the plug-in.
TEST_P(BothBuildsRenders, RenderIdenticalFiles) {
    const CrossCase& c = GetParam();
    const std::string peer = clitest::environment("VELMARIS_PEER_CLI");
    ASSERT_FALSE(peer.empty()) << "VELMARIS_PEER_CLI is not set";
    clitest::ScratchFolder folder;
    clitest::writeAudio(folder.path("in"), clitest::noise(2, 44100, 20000, 21), c.format);
    const std::vector<std::string> options = {"--set",       "Freq=0.45", "--set",
                                              "Reso=0.8",    "--block",   "300",
                                              "--precision", c.precision, "--quiet"};
    auto arguments = [&](const std::string& out) {
        std::vector<std::string> all = {"render", folder.path("in"), folder.path(out)};
        all.insert(all.end(), options.begin(), options.end());
        return all;
    };
    // The prefixes keep the two results apart in the one scratch folder while leaving the
    // extension as it was.
    const std::string own = std::string("64-") + c.outName, other = std::string("32-") + c.outName;
    // Each build's own deliverable, named here: the environment of this
    // test names the 64-bit one.
    auto withPlugin = [](std::vector<std::string> all, const char* variable) {
        all.insert(all.end(), {"--plugin", clitest::environment(variable)});
        return all;
    };
    const clitest::Result first = clitest::run(withPlugin(arguments(own), "VELMARIS_PLUGIN"));
    ASSERT_EQ(first.status, 0) << first.err;
    // The second argument picks the program to run; without it, as above, this build's velmaris is
    // used.
    const clitest::Result second =
        clitest::run(withPlugin(arguments(other), "VELMARIS_PEER_VST2"), peer);
    ASSERT_EQ(second.status, 0) << second.err;
    const clitest::Result diff = clitest::run({"diff", folder.path(own), folder.path(other)});
    EXPECT_EQ(diff.status, 0) << diff.out;
    // Stricter than comparing audio: the files must match byte for byte, headers included. The
    // diff before it is there to describe a mismatch in readable form.
    EXPECT_EQ(clitest::readFile(folder.path(own)), clitest::readFile(folder.path(other)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BothBuildsRenders,
    ::testing::Values(
        CrossCase{"FloatWavSingle", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", "single"},
        CrossCase{"DoubleWavDouble", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, "out.wav", "double"},
        CrossCase{"Pcm24Single", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.wav", "single"},
        CrossCase{"Flac16Double", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.flac", "double"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The aarch64 velmaris with its own deliverable renders the file this one
// renders, and each refuses the other's plug-in by name.
class Aarch64Renders : public ::testing::TestWithParam<CrossCase> {};

TEST_P(Aarch64Renders, RenderIdenticalFiles) {
    REQUIRE_AARCH64();
    const CrossCase& c = GetParam();
    clitest::ScratchFolder folder;
    clitest::writeAudio(folder.path("in"), clitest::noise(2, 48000, 20000, 22), c.format);
    // Takes the name of an environment variable for the plug-in, so each call pairs an output name
    // with the deliverable of the build that renders it.
    auto arguments = [&](const std::string& out, const char* plugin) {
        return std::vector<std::string>{"render",
                                        folder.path("in"),
                                        folder.path(out),
                                        "--set",
                                        "Freq=0.3",
                                        "--set",
                                        "Reso=0.95",
                                        "--block",
                                        "256",
                                        "--precision",
                                        c.precision,
                                        "--quiet",
                                        "--plugin",
                                        clitest::environment(plugin)};
    };
    const std::string own = std::string("x86_64-") + c.outName,
                      other = std::string("aarch64-") + c.outName;
    const clitest::Result first = clitest::run(arguments(own, "VELMARIS_PLUGIN"));
    ASSERT_EQ(first.status, 0) << first.err;
    const clitest::Result second = clitest::run(arguments(other, "VELMARIS_AARCH64_VST2"),
                                                clitest::environment("VELMARIS_AARCH64_CLI"));
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(clitest::readFile(folder.path(own)), clitest::readFile(folder.path(other)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Aarch64Renders,
    ::testing::Values(
        CrossCase{"FloatWavSingle", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.wav", "single"},
        CrossCase{"Flac16Double", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.flac", "double"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(Aarch64Build, EachVelmarisNamesTheOthersDeliverable) {
    REQUIRE_AARCH64();
    // The path is that of the aarch64 plug-in, so this velmaris must refuse it with status 4 and
    // name both architectures on its error output. The second run turns the roles round.
    const clitest::Result own =
        clitest::run({"info", "--plugin", clitest::environment("VELMARIS_AARCH64_VST2")});
    EXPECT_EQ(own.status, 4);
    EXPECT_NE(own.err.find("is a 64-bit ARM (aarch64) plug-in; this velmaris is 64-bit x86-64"),
              std::string::npos)
        << own.err;
    const clitest::Result other =
        clitest::run({"info", "--plugin", clitest::environment("VELMARIS_PLUGIN")},
                     clitest::environment("VELMARIS_AARCH64_CLI"));
    EXPECT_EQ(other.status, 4);
    EXPECT_NE(other.err.find("is a 64-bit x86-64 plug-in; this velmaris is 64-bit ARM (aarch64)"),
              std::string::npos)
        << other.err;
}

// Checks the refusal in both directions. The expected texts include the advice on which velmaris
// to use, which the aarch64 test above does not look for.
TEST(BothBuilds, EachNamesTheOtherDeliverable) {
    const std::string peer = clitest::environment("VELMARIS_PEER_CLI");
    const clitest::Result own =
        clitest::run({"info", "--plugin", clitest::environment("VELMARIS_PEER_VST2")});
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
    // The counterpart to the refusals: the 32-bit velmaris accepts the same plug-in that the
    // 64-bit one turned away, so that refusal was about architecture and not a broken file.
    const clitest::Result peerInfo =
        clitest::run({"info", "--plugin", clitest::environment("VELMARIS_PEER_VST2")}, peer);
    EXPECT_EQ(peerInfo.status, 0) << peerInfo.err;
    EXPECT_NE(peerInfo.out.find("Velmaris32.so (32-bit i386)"), std::string::npos) << peerInfo.out;
}

}  // namespace
