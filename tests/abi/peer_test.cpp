// The two deliverables side by side: the same requests get the same
// answers, and each reads the chunks the other writes. The other build is
// reached through its probe program; in a tree without one these skip.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "abi_support.h"

namespace {

using abi_test::bitsOf;
using abi_test::chunkOf;
using abi_test::hex;
using abi_test::library;
using abi_test::parameterBits;
using abi_test::runProbe;

// An empty path from peerProbePath() ends the test as skipped. GTEST_SKIP returns from the
// function it stands in, so the macro belongs in the test body itself; in a helper it would leave
// only the helper.
#define REQUIRE_PEER()                     \
    if (abi_test::peerProbePath().empty()) \
    GTEST_SKIP() << "no probe of the other architecture in this tree"

std::string hexBits(float value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(bitsOf(value)));
    return text;
}

// Values whose display texts and chunk bytes probe the edges.
const float kValues[] = {0.0f,  0.5f,   1.0f, 0.7f,   0.999999940f, 1.5f,    -0.5f,  -0.0f,
                         1e-6f, 12.25f, 1e7f, -1e30f, 1e30f,        3.4e38f, -1e-10f};

// One request per line, all to instance 0, which the first "new" makes, until the closing lines
// bring in a second one. Both probes get the same text, so their answers can be compared by
// position.
std::string answersScript() {
    std::ostringstream script;
    script << "new\n";
    for (int opcode : {vst::effGetEffectName, vst::effGetVendorString, vst::effGetProductString,
                       vst::effGetProgramName})
        script << "text 0 " << opcode << "\n";
    for (int index = -1; index <= 3; ++index)
        for (int opcode : {vst::effGetParamName, vst::effGetParamLabel, vst::effGetParamDisplay})
            script << "text 0 " << opcode << " " << index << "\n";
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
    script << "getchunk 0\ngetchunk 0 preset\n";
    for (float value : kValues) {
        for (int index = 0; index < 3; ++index)
            script << "param 0 " << index << " " << hexBits(value) << "\n"
                   << "getparam 0 " << index << "\ndisplay 0 " << index << "\n";
        script << "getchunk 0\n";
    }
    // Restores that hold, keep NaN, and ignore a short chunk.
    for (const std::string& chunk :
         {chunkOf(-0.25f, 2.0f, 0.75f), chunkOf(-0.0f, 1e30f, -1e-30f),
          std::string("\x00\x00\xC0\x7F\x00\x00\x80\x7F\x00\x00\x80\xFF", 12),
          chunkOf(0.1f, 0.2f, 0.3f) + "tail", std::string("\x00\x00\x80\x3E", 4)}) {
        // The strings made from raw bytes carry explicit lengths because they hold zero bytes, at
        // which a plain literal would end. The 4-byte chunk comes after one of 0.1, 0.2 and 0.3,
        // so when it is ignored those values are read back.
        script << "setchunk 0 " << hex(chunk) << "\n";
        for (int index = 0; index < 3; ++index) script << "getparam 0 " << index << "\n";
        script << "getchunk 0\n";
    }
    script << "new\nclose 0\ngetchunk 1\nclose 1\n";
    return script.str();
}

TEST(BothBuilds, GiveTheSameAnswers) {
    REQUIRE_PEER();
    const std::string script = answersScript();
    const std::vector<std::string> ours = runProbe(abi_test::probePath(), script);
    const std::vector<std::string> theirs = runProbe(abi_test::peerProbePath(), script);
    // Two probes that both failed to run would give equal, empty lists; the lower bound keeps that
    // from passing. Equal counts then make theirs[line] valid throughout the loop.
    ASSERT_GT(ours.size(), 100u);
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t line = 0; line < ours.size(); ++line)
        EXPECT_EQ(ours[line], theirs[line]) << "answer line " << line + 1;
    // Pins one answer to a known text, so the test does not rest on agreement alone. ours[0]
    // answers "new" and ours[1] the request for the effect name.
    EXPECT_EQ(ours[1], "text 1 Velmaris");
}

std::string chunkLine(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (line.rfind("chunk ", 0) == 0) return line.substr(6);
    return {};
}

// Two digits make a byte, so "803f" gives 0x80 and 0x3f. The bound i + 1 leaves out an unpaired
// last digit and ends the loop at once on empty text.
std::string unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

TEST(BothBuilds, ReadTheChunksTheOtherWrites) {
    REQUIRE_PEER();
    for (float value : kValues) {
        // Ours to theirs.
        host::Instance writer(library());
        writer.setParameter(0, value);
        writer.setParameter(1, 0.7f);
        writer.setParameter(2, 0.0f);
        const std::string written = writer.chunk();
        const std::vector<std::string> read =
            runProbe(abi_test::peerProbePath(), "new\nsetchunk 0 " + hex(written) +
                                                    "\ngetparam 0 0\ngetparam 0 1\ngetparam 0 2"
                                                    "\ngetchunk 0\n");
        host::Instance reader(library());
        // The expected values come from a restore in this process, not from the writer, because
        // restoring holds values to 0..1: 1.5 is written as 1.5 but read back as 1.0.
        reader.setChunk(written);
        char expected[3][32];
        for (int index = 0; index < 3; ++index)
            std::snprintf(expected[index], sizeof expected[index], "param %08x",
                          static_cast<unsigned>(bitsOf(reader.getParameter(index))));
        ASSERT_EQ(read.size(), 6u);
        EXPECT_EQ(read[1], "setchunk 0");
        EXPECT_EQ(read[2], expected[0]) << "value " << hexBits(value);
        EXPECT_EQ(read[3], expected[1]);
        EXPECT_EQ(read[4], expected[2]);
        EXPECT_EQ(read[5], "chunk " + hex(reader.chunk()));

        // Theirs to ours.
        const std::string theirs = unhex(chunkLine(
            runProbe(abi_test::peerProbePath(), "new\nparam 0 0 " + hexBits(value) +
                                                    "\nparam 0 1 0x3f333333\nparam 0 2 0x00000000"
                                                    "\ngetchunk 0\n")));
        // 0x3f333333 is the bits of 0.7f, so both writers were given the same three values. A
        // chunk carries them as set, even 1e30, and so the bytes must match exactly.
        EXPECT_EQ(hex(theirs), hex(written)) << "value " << hexBits(value);
        host::Instance restored(library());
        EXPECT_EQ(restored.setChunk(theirs), 0);
        EXPECT_EQ(parameterBits(restored), parameterBits(reader));
    }
}

}  // namespace
