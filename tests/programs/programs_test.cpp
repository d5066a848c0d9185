// The single program: its name, and the program requests of a plug-in that
// declares no program list.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "buffers.h"
#include "plugin.h"

namespace {

using support::library;
using support::TextBuffer;

// Checks the program name and number through the dispatcher, with programName() and
// setProgramName() wrapping the two name requests. Names are set and read back on the same
// instance, and programName() checks on each read that nothing was written past the text. Each
// test makes its own instances, so the name starts as "Default".
constexpr std::size_t kProgramNameChars = 24;

std::string programName(const host::vst2::Instance& instance) {
    TextBuffer buffer;
    EXPECT_EQ(instance.dispatch(vst::effGetProgramName, 0, 0, buffer.data()), 0);
    // 24 characters and a terminator fill bytes 0 to 24, so 25 is the first index that must stay
    // untouched. The next check is stricter for short names: "Default" ends at 7, and nothing from
    // 8 on may change.
    EXPECT_TRUE(buffer.untouchedFrom(kProgramNameChars + 1)) << "wrote past 25 bytes";
    EXPECT_TRUE(buffer.untouchedFrom(buffer.terminator() + 1)) << "wrote past the terminator";
    return buffer.text();
}

// Taken by value because the request needs a writable pointer, which data() gives on a string that
// is not const.
vst::IntPtr setProgramName(const host::vst2::Instance& instance, std::string name) {
    return instance.dispatch(vst::effSetProgramName, 0, 0, name.data());
}

TEST(ProgramName, StartsAsDefault) {
    host::vst2::Instance instance(library());
    EXPECT_EQ(programName(instance), "Default");
}

struct NameCase {
    std::string set;
    std::string readBack;
};

TEST(ProgramName, ReadsBackAtMostItsFirst24Characters) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Lengths 23, 24 and 25 surround the limit. The cases run in order on one instance, so each
    // name must fully replace the one before: "Default" follows 24 letters n and must show none of
    // them.
    const NameCase cases[] = {
        {"", ""},
        {"A", "A"},
        {"Lead synth, dark", "Lead synth, dark"},
        {alphabet.substr(0, 23), alphabet.substr(0, 23)},
        {alphabet.substr(0, 24), alphabet.substr(0, 24)},
        {alphabet.substr(0, 25), alphabet.substr(0, 24)},
        {alphabet.substr(0, 30), alphabet.substr(0, 24)},
        {std::string(5000, 'n'), std::string(24, 'n')},
        {"Default", "Default"},
    };
    host::vst2::Instance instance(library());
    for (const NameCase& c : cases) {
        EXPECT_EQ(setProgramName(instance, c.set), 0);
        EXPECT_EQ(programName(instance), c.readBack) << "set " << c.set.size() << " chars";
    }
}

// The name needs only as many bytes of the host's text as it keeps: a text
// of 24 characters that ends where readable memory ends is read safely.
TEST(ProgramName, ReadsNoMoreThan24CharactersOfAnUnterminatedText) {
    host::vst2::Instance instance(library());
    // Exactly as long as the limit, so the copy has to stop on its count: searching for a
    // terminator first would read a 25th byte.
    const support::PageEndBytes unterminated(std::string(kProgramNameChars, 'u'));
    EXPECT_EQ(instance.dispatch(vst::effSetProgramName, 0, 0, unterminated.data()), 0);
    EXPECT_EQ(programName(instance), std::string(kProgramNameChars, 'u'));
}

TEST(ProgramName, BelongsToOneInstanceAndIsNotSaved) {
    host::vst2::Instance first(library());
    host::vst2::Instance second(library());
    // Both instances exist before the renaming, so a name shared between them would show in the
    // second.
    setProgramName(first, "Renamed");
    EXPECT_EQ(programName(first), "Renamed");
    EXPECT_EQ(programName(second), "Default");

    // Taken from the renamed instance: were the name part of the chunk, loading it would rename
    // the second.
    const std::string chunk = first.chunk();
    second.setChunk(chunk);
    EXPECT_EQ(programName(second), "Default");
}

TEST(Program, NumberIsAlwaysZeroAndSettingOneChangesNothing) {
    host::vst2::Instance instance(library());
    EXPECT_EQ(instance.dispatch(vst::effGetProgram), 0);
    const std::string chunkBefore = instance.chunk();
    for (vst::IntPtr program : {vst::IntPtr{0}, vst::IntPtr{1}, vst::IntPtr{2}, vst::IntPtr{127},
                                vst::IntPtr{-1}, vst::IntPtr{INT_MAX}, vst::IntPtr{INT_MIN}}) {
        // The program number travels in the value argument; the index stays 0.
        EXPECT_EQ(instance.dispatch(vst::effSetProgram, 0, program), 0) << program;
        EXPECT_EQ(instance.dispatch(vst::effGetProgram), 0) << "after setting " << program;
        EXPECT_EQ(programName(instance), "Default");
        EXPECT_EQ(instance.chunk(), chunkBefore);
    }
}

}  // namespace
