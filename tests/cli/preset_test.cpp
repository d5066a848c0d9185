// Saved state through velmaris: preset files written to the layout hosts
// exchange, read back into the same chunk, and refused when foreign or
// malformed.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <functional>

#include "cli_support.h"
#include "presets.h"

namespace {

// Emits the top byte first whatever the byte order of the machine, since the bytes come from
// shifts of the value. bigEndian(0x61626364) is therefore "abcd", the id the refusal tests below
// look for in the message.
std::string bigEndian(std::uint32_t value) {
    std::string bytes;
    // The counter must be signed: the loop ends when it reaches -8, and an unsigned one would wrap
    // instead.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

// Copies the float's bits into an integer, then sends the low byte first: 0.5f has the bits
// 0x3F000000 and becomes 00 00 00 3F. memcpy reads the bits without breaking the aliasing rules.
std::string littleEndianFloat(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::string bytes;
    for (int shift = 0; shift <= 24; shift += 8) bytes += static_cast<char>((bits >> shift) & 0xFF);
    return bytes;
}

// Velmaris's chunk: its three values as little-endian floats.
std::string chunkOf(float freq, float reso, float output) {
    return littleEndianFloat(freq) + littleEndianFloat(reso) + littleEndianFloat(output);
}

// The size counts what follows it, so it leaves out the magic and itself, 8 bytes in all. A
// program around velmaris's 12-byte chunk has 64 here and is 72 bytes long.
std::string withSize(const std::string& typeAndBody) {
    return "CcnK" + bigEndian(static_cast<std::uint32_t>(typeAndBody.size())) + typeAndBody;
}

// The files as a host expects them, built here byte by byte.
std::string programFile(const std::string& chunk, std::uint32_t id = 0x76656C6D) {
    // The name field is 28 bytes wide whatever the text, zero-filled by the resize. The chunk's
    // length thus sits at a fixed offset, 8 + 20 + 28 = 56, which the malformed cases below patch.
    std::string name = "Default";
    name.resize(28, '\0');
    return withSize("FPCh" + bigEndian(1) + bigEndian(id) + bigEndian(1) + bigEndian(3) + name +
                    bigEndian(static_cast<std::uint32_t>(chunk.size())) + chunk);
}

// Differs from the program in its version word of 2, and in having a word of 0 and 124 zero bytes
// where the name would be. The chunk's length lands at offset 8 + 20 + 4 + 124 = 156.
std::string bankFile(const std::string& chunk, std::uint32_t id = 0x76656C6D) {
    return withSize("FBCh" + bigEndian(2) + bigEndian(id) + bigEndian(1) + bigEndian(1) +
                    bigEndian(0) + std::string(124, '\0') +
                    bigEndian(static_cast<std::uint32_t>(chunk.size())) + chunk);
}

// One kind of file to save. The command line is the same for each case but for the file name, so
// the name's extension alone has to choose the layout.
struct SaveCase {
    const char* name;
    const char* file;
    std::function<std::string(const std::string&)> expected;  // from the chunk
};

class StateRoundTrip : public ::testing::TestWithParam<SaveCase> {};

// Compares the saved file byte for byte with one built here, then loads it and saves again as a
// bare chunk. The second step shows that reading undoes the wrapping, which the first can't.
TEST_P(StateRoundTrip, SavesTheLayoutAndLoadsTheSameChunk) {
    const SaveCase& c = GetParam();
    clitest::ScratchFolder folder;
    const std::string saved = folder.path(c.file);
    // The three values are exact in binary, so the decimal text and the float literals below give
    // the same bits and the byte comparison has no rounding to allow for.
    const clitest::Result save = clitest::run({"info", "--set", "Freq=0.25", "--set", "Reso=0.75",
                                               "--set", "Output=0.5", "--save-state", saved});
    ASSERT_EQ(save.status, 0) << save.err;
    const std::string chunk = chunkOf(0.25f, 0.75f, 0.5f);
    EXPECT_EQ(clitest::readFile(saved), c.expected(chunk));

    const clitest::Result load =
        clitest::run({"info", "--load-state", saved, "--save-state", folder.path("back.chunk")});
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(clitest::readFile(folder.path("back.chunk")), chunk);
    EXPECT_NE(load.out.find("Reso       0.750000"), std::string::npos) << load.out;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StateRoundTrip,
    ::testing::Values(
        SaveCase{"Program", "state.fxp", [](const std::string& c) { return programFile(c); }},
        SaveCase{"Bank", "state.fxb", [](const std::string& c) { return bankFile(c); }},
        SaveCase{"RawChunk", "state.bin", [](const std::string& c) { return c; }}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A state loaded before the first block renders the same as the same
// values set on the command line; --set then overrides the loaded value.
TEST(State, LoadedStateRendersLikeSettingsAndSetOverridesIt) {
    // Both renders read the same input, one with its values from the preset and one from --set.
    // The values are sums of powers of two, such as 0.1875 = 3/16, so both routes hold identical
    // floats.
    clitest::ScratchFolder folder;
    clitest::writeAudio(folder.path("in.wav"), clitest::noise(2, 44100, 2000, 9),
                        SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    clitest::writeFile(folder.path("preset.fxp"), programFile(chunkOf(0.1875f, 0.875f, 0.75f)));
    ASSERT_EQ(clitest::run({"render", folder.path("in.wav"), folder.path("a.wav"), "--load-state",
                            folder.path("preset.fxp")})
                  .status,
              0);
    ASSERT_EQ(clitest::run({"render", folder.path("in.wav"), folder.path("b.wav"), "--set",
                            "Freq=0.1875", "--set", "Reso=0.875", "--set", "Output=0.75"})
                  .status,
              0);
    EXPECT_EQ(clitest::run({"diff", folder.path("a.wav"), folder.path("b.wav")}).status, 0);

    // Freq must show the value from --set while Reso keeps the preset's: an override replaces one
    // parameter, not the loaded state.
    const clitest::Result overridden =
        clitest::run({"info", "--load-state", folder.path("preset.fxp"), "--set", "Freq=0.6"});
    EXPECT_NE(overridden.out.find("Freq       0.600000"), std::string::npos) << overridden.out;
    EXPECT_NE(overridden.out.find("Reso       0.875000"), std::string::npos) << overridden.out;
}

// One file to refuse and the text its message must contain. The bytes come from a function, called
// when the test body runs.
struct BadStateCase {
    const char* name;
    const char* file;
    std::function<std::string()> bytes;
    std::string reason;
};

class BadState : public ::testing::TestWithParam<BadStateCase> {};

// Pins the reason as well as status 3, because a file can be refused for the wrong fault and still
// give that status.
TEST_P(BadState, IsAnInputFileError) {
    const BadStateCase& c = GetParam();
    clitest::ScratchFolder folder;
    clitest::writeFile(folder.path(c.file), c.bytes());
    const clitest::Result result = clitest::run({"info", "--load-state", folder.path(c.file)});
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
}

// Twelve bytes of valid chunk shared by the cases. Having static storage, it can be used in the
// lambdas below without a capture.
const std::string kChunk = chunkOf(0.1f, 0.2f, 0.3f);

INSTANTIATE_TEST_SUITE_P(
    Cases, BadState,
    ::testing::Values(
        BadStateCase{"ProgramForAnotherPlugin", "p.fxp",
                     [] { return programFile(kChunk, 0x61626364); }, "for plug-in 'abcd'"},
        BadStateCase{"BankForAnotherPlugin", "b.fxb", [] { return bankFile(kChunk, 0x61626364); },
                     "for plug-in 'abcd'"},
        BadStateCase{"Truncated", "p.fxp", [] { return programFile(kChunk).substr(0, 50); },
                     "runs past the end"},
        BadStateCase{"ChunkLongerThanFile", "p.fxp",
                     [] {
                         // Only the chunk's own length, at offset 56, is changed to 1000 while 12
                         // bytes follow. The outer size still fits the file, so the inner check
                         // has to find the fault.
                         std::string bytes = programFile(kChunk);
                         bytes.replace(56, 4, bigEndian(1000));
                         return bytes;
                     },
                     "ends inside the chunk"},
        BadStateCase{"UnknownType", "p.fxp",
                     [] {
                         // The type follows the 4-byte magic and the 4-byte size, hence offset 8.
                         std::string bytes = programFile(kChunk);
                         bytes.replace(8, 4, "FxZz");
                         return bytes;
                     },
                     "unknown preset type 'FxZz'"},
        BadStateCase{"NoMagic", "p.fxp", [] { return kChunk; }, "lacks the 'CcnK' magic"},
        BadStateCase{"RawChunkTooShort", "state.bin", [] { return kChunk.substr(0, 11); },
                     "holds 11 bytes"},
        BadStateCase{"EmptyRawChunk", "state.bin", [] { return std::string(); }, "holds 0 bytes"},
        BadStateCase{"MagicOnly", "p.fxp", [] { return std::string("CcnK"); },
                     "ends inside the header"},
        BadStateCase{"SevenBytes", "p.fxb", [] { return std::string("CcnK\0\0\0", 7); },
                     "ends inside the header"},
        BadStateCase{"ValueCountPastTheFile", "p.fxp",
                     [] {
                         // 0x40000001 values: four times that wraps to 4 in 32 bits.
                         std::string name(28, '\0');
                         // One value of 4 bytes follows the header, just what the wrapped product
                         // would ask for. A reader that multiplies in 32 bits would accept the
                         // file and then go on to read far past its end.
                         return withSize("FxCk" + bigEndian(1) + bigEndian(0x76656C6D) +
                                         bigEndian(1) + bigEndian(0x40000001) + name +
                                         bigEndian(0));
                     },
                     "ends inside the parameter values"},
        BadStateCase{"ValueNotANumber", "p.fxp",
                     [] {
                         std::string name(28, '\0');
                         // The bits 0x7FC00000 are a NaN and sit second of three. The message
                         // counts from 0, so it names value 1.
                         return withSize("FxCk" + bigEndian(1) + bigEndian(0x76656C6D) +
                                         bigEndian(1) + bigEndian(3) + name + bigEndian(0) +
                                         bigEndian(0x7FC00000) + bigEndian(0));
                     },
                     "parameter value 1 is not finite (nan)"},
        BadStateCase{"ValueInBankInfinite", "b.fxb",
                     [] {
                         std::string name(28, '\0');
                         // A bank of parameter values holds whole programs, each with its own
                         // magic and size, so this one is wrapped before the bank is. Its third
                         // value has the bits of positive infinity.
                         const std::string program =
                             withSize("FxCk" + bigEndian(1) + bigEndian(0x76656C6D) + bigEndian(1) +
                                      bigEndian(3) + name + bigEndian(0) + bigEndian(0) +
                                      bigEndian(0x7F800000));
                         return withSize("FxBk" + bigEndian(2) + bigEndian(0x76656C6D) +
                                         bigEndian(1) + bigEndian(1) + bigEndian(0) +
                                         std::string(124, '\0') + program);
                     },
                     "parameter value 2 is not finite (inf)"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Presets of plug-ins that keep parameter values rather than a chunk.
TEST(PresetFiles, ParameterValueProgramsAndBanksRoundTrip) {
    cli::Preset program;
    program.kind = cli::PresetKind::program;
    program.pluginId = 0x71707772;
    program.pluginVersion = 7;
    program.opaque = false;
    program.programs = {{"Lead", {0.0f, 0.5f, 1.0f}}};
    const std::string bytes = cli::encodePreset(program);
    std::string name = "Lead";
    name.resize(28, '\0');
    // Parameter values are stored big-endian, unlike the floats inside velmaris's chunk: 0.5 is 3F
    // 00 00 00 here.
    const std::string values = bigEndian(0) + bigEndian(0x3F000000) + bigEndian(0x3F800000);
    EXPECT_EQ(bytes, withSize("FxCk" + bigEndian(1) + bigEndian(0x71707772) + bigEndian(7) +
                              bigEndian(3) + name + values));

    // Starts as a copy of the program, so id, version and the first program carry over. The
    // current program is set to 1, the last valid index of two, since a reader that dropped the
    // field could pass with 0.
    cli::Preset bank = program;
    bank.kind = cli::PresetKind::bank;
    bank.programs.push_back({"Pad", {0.25f, 0.75f, 0.125f}});
    bank.currentProgram = 1;
    for (const cli::Preset& original : {program, bank}) {
        const cli::Preset back = cli::decodePreset(cli::encodePreset(original), original.kind);
        EXPECT_EQ(back.kind, original.kind);
        EXPECT_FALSE(back.opaque);
        EXPECT_EQ(back.pluginId, original.pluginId);
        EXPECT_EQ(back.pluginVersion, original.pluginVersion);
        EXPECT_EQ(back.currentProgram, original.currentProgram);
        // Stops the test on a wrong count, as the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(back.programs.size(), original.programs.size());
        for (std::size_t i = 0; i < back.programs.size(); ++i) {
            EXPECT_EQ(back.programs[i].name, original.programs[i].name);
            EXPECT_EQ(back.programs[i].parameters, original.programs[i].parameters);
        }
    }
}

}  // namespace
