// Every way a render can fail ends with the documented exit status, a reason
// on stderr, no crash, and nothing left in the output folder.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <functional>

#include "cli_support.h"
#include "plugin_host.h"

namespace {

// One row of the failure table. The test calls setUp on a new folder, appends the words it returns
// to a plain render command, then checks status and reason against the result.
struct ErrorCase {
    const char* name;
    // Prepares the folder and returns the extra arguments of the render.
    std::function<std::vector<std::string>(const clitest::ScratchFolder&)> setUp;
    int status;
    std::string reason;  // part of the message on stderr
};

// A valid input of 300 stereo frames, so that a case using it fails for its own reason and not
// because of the input file.
void writeStereoInput(const clitest::ScratchFolder& folder) {
    clitest::writeAudio(folder.path("in.wav"), clitest::noise(2, 44100, 300, 2),
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

// Writes the valid input as well, so a case that calls this needs no input of its own.
std::vector<std::string> withPlugin(const clitest::ScratchFolder& folder,
                                    const std::string& plugin) {
    writeStereoInput(folder);
    return {"--plugin", plugin};
}

// The other architecture, as the message for a foreign library names it.
std::string otherWidth() {
    // rfind with position 0 tests for a prefix: a host string starting with "64-bit" gives
    // "32-bit", and any other gives "64-bit".
    return host::hostArchitecture().rfind("64-bit", 0) == 0 ? "32-bit" : "64-bit";
}

// The table is built when googletest expands the suite, and otherWidth() is evaluated then. The
// lambdas run later, inside each test, so their environment lookups and file writes happen there.
// MissingInput writes nothing, which is exactly what makes in.wav missing.
std::vector<ErrorCase> errorCases() {
    return {
        {"MissingInput", [](const auto&) { return std::vector<std::string>{}; }, 3, "No such file"},
        {"InputNotAudio",
         [](const auto& f) {
             clitest::writeFile(f.path("in.wav"), "this is text, not audio\n");
             return std::vector<std::string>{};
         },
         3, "not an audio file"},
        {"ThreeChannels",
         [](const auto& f) {
             // The file itself is valid float WAV, so the channel count is the one thing left to
             // object to.
             clitest::writeAudio(f.path("in.wav"), clitest::noise(3, 44100, 50, 1),
                                 SF_FORMAT_WAV | SF_FORMAT_FLOAT);
             return std::vector<std::string>{};
         },
         3, "3 channels"},
        {"PluginMissing", [](const auto& f) { return withPlugin(f, f.path("none.so")); }, 4,
         "No such file"},
        {"PluginNotALibrary",
         [](const auto& f) {
             // The file exists, which separates this case from PluginMissing: the loader's
             // objection is the content, not the path.
             clitest::writeFile(f.path("fake.so"), "#!/bin/sh\n");
             return withPlugin(f, f.path("fake.so"));
         },
         4, "not a shared library"},
        {"LibraryWithoutEntry",
         [](const auto& f) {
             return withPlugin(f, clitest::environment("VELMARIS_FAKE_NO_ENTRY"));
         },
         4, "not a VST 2.4 plug-in"},
        {"WrongArchitecture",
         [](const auto& f) { return withPlugin(f, clitest::environment("VELMARIS_FAKE_FOREIGN")); },
         4, "use the " + otherWidth() + " velmaris"},
        {"EntryReturnsNull",
         [](const auto& f) {
             return withPlugin(f, clitest::environment("VELMARIS_FAKE_NULL_ENTRY"));
         },
         5, "returned no instance"},
        {"NoDoublePrecision",
         [](const auto& f) {
             // The record of this fake sets just the replacing flag and does not announce double
             // processing, so the request for double is what gets refused.
             auto arguments = withPlugin(f, clitest::environment("VELMARIS_FAKE_SLOW"));
             arguments.insert(arguments.end(), {"--precision", "double"});
             return arguments;
         },
         5, "64-bit samples"},
        {"UnknownParameter",
         [](const auto& f) {
             writeStereoInput(f);
             return std::vector<std::string>{"--set", "Nope=0.5"};
         },
         2, "unknown parameter 'Nope'; Velmaris has: Freq, Reso, Output"},
        {"ValueAboveOne",
         [](const auto& f) {
             // 1.5 parses as a number and fails on range, whereas "high" in the next case fails
             // earlier, at parsing. The two reasons must stay distinct.
             writeStereoInput(f);
             return std::vector<std::string>{"--set", "Freq=1.5"};
         },
         2, "outside 0..1"},
        {"ValueNotANumber",
         [](const auto& f) {
             writeStereoInput(f);
             return std::vector<std::string>{"--set", "Freq=high"};
         },
         2, "not a number"},
        {"BlockZero",
         [](const auto& f) {
             writeStereoInput(f);
             return std::vector<std::string>{"--block", "0"};
         },
         2, "--block"},
        {"UnknownPrecision",
         [](const auto& f) {
             writeStereoInput(f);
             return std::vector<std::string>{"--precision", "half"};
         },
         2, "--precision"},
        {"UnknownOption",
         [](const auto& f) {
             writeStereoInput(f);
             return std::vector<std::string>{"--loud"};
         },
         2, "unknown option --loud"},
        {"PluginThrows",
         [](const auto& f) { return withPlugin(f, clitest::environment("VELMARIS_FAKE_THROWS")); },
         7, "fake plug-in failure"},
        {"PluginHasNoInputs",
         [](const auto& f) {
             return withPlugin(f, clitest::environment("VELMARIS_FAKE_INSTRUMENT"));
         },
         5, "has no audio inputs"},
        {"StateFileIsAFolder",
         [](const auto& f) {
             writeStereoInput(f);
             // path("") yields the scratch folder itself with a trailing slash, a path that exists
             // but is no file.
             return std::vector<std::string>{"--load-state", f.path("")};
         },
         3, "is a folder"},
        {"MissingStateFile",
         [](const auto& f) {
             writeStereoInput(f);
             return std::vector<std::string>{"--load-state", f.path("none.fxp")};
         },
         3, "No such file"},
    };
}

class RenderFailure : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RenderFailure, ExitsWithReasonAndLeavesNoOutput) {
    const ErrorCase& c = GetParam();
    clitest::ScratchFolder folder;
    std::vector<std::string> arguments = {"render", folder.path("in.wav"), folder.path("out.wav")};
    // setUp has to run before the listing below, so that files it creates, such as in.wav or
    // fake.so, count as already present.
    const std::vector<std::string> extra = c.setUp(folder);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const std::vector<std::string> before = folder.names();
    const clitest::Result result = clitest::run(arguments);
    // A crash fails here too, since run reports -1 for a child ended by a signal and the table
    // holds no such status.
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << "stderr: " << result.err;
    // The message must begin with the program's name, so stray output ahead of it on stderr fails
    // the test.
    EXPECT_EQ(result.err.rfind("velmaris: ", 0), 0u) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    // Comparing whole listings catches a partial out.wav and also a temporary file under some
    // other name.
    EXPECT_EQ(folder.names(), before) << "the failed render left files behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderFailure, ::testing::ValuesIn(errorCases()),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A plug-in that throws while processing, and again when closed as velmaris
// unwinds, still ends in the status of an unexpected failure, not an abort.
TEST(RenderFailure, PluginThrowingInProcessAndCloseIsAnInternalFailure) {
    clitest::ScratchFolder folder;
    writeStereoInput(folder);
    // The two empty arguments keep the default program and the current folder. FAKE_THROW_AT makes
    // the fake's entry return a record, so the exception comes from processing instead of from
    // loading.
    const clitest::Result result =
        clitest::run({"render", folder.path("in.wav"), folder.path("out.wav"), "--plugin",
                      clitest::environment("VELMARIS_FAKE_THROWS")},
                     {}, {}, {"FAKE_THROW_AT=process"});
    EXPECT_EQ(result.status, 7) << result.err;
    // The fake words its two failures differently, "in process" and "on close"; finding the first
    // shows that the later one did not replace it.
    EXPECT_NE(result.err.find("fake plug-in failure in process"), std::string::npos) << result.err;
    EXPECT_EQ(folder.names(), std::vector<std::string>{"in.wav"});
}

// libsndfile closes the descriptor itself when it cannot open the file
// (FLAC holds no 700 kHz); velmaris must not close it a second time.
TEST(RenderFailure, ClosesEachDescriptorOnce) {
    // A sanitizer's runtime must come first among the loaded libraries.
    if (!clitest::environment("VELMARIS_SANITIZED").empty())
        GTEST_SKIP() << "the close check cannot be preloaded under a sanitizer";
    // WAV accepts a rate of 700000, so the input is readable and the failure arises when the FLAC
    // output is opened.
    clitest::ScratchFolder folder;
    clitest::writeAudio(folder.path("in.wav"), clitest::noise(2, 700000, 100, 1),
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The preload is set in the child's environment alone. If the check fires, it aborts the
    // child, and the status becomes -1 instead of 6.
    const clitest::Result result =
        clitest::run({"render", folder.path("in.wav"), folder.path("out.flac")}, {}, {},
                     {"LD_PRELOAD=" + clitest::environment("VELMARIS_CLOSE_CHECK")});
    EXPECT_EQ(result.status, 6) << result.err;
    EXPECT_EQ(result.err.find("close_check"), std::string::npos) << result.err;
    EXPECT_EQ(folder.names(), std::vector<std::string>{"in.wav"});
}

TEST(CommandLine, UsageErrorsExitWithTwo) {
    // The files named here need not exist: 2 rather than 3 is expected, so the command line has to
    // be rejected before an input is opened. The cases cover a missing or unknown command, too few
    // or too many words, a value on a flag, an option without its value, and an option the command
    // does not take.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"play"},
        {"render", "only-in.wav"},
        {"info", "extra-word"},
        {"diff", "a.wav"},
        {"response"},
        {"info", "--json=yes"},
        {"render", "a.wav", "b.wav", "--block"},
        {"demo", "--set", "Freq=0.9"},
    };
    for (const auto& arguments : cases) {
        const clitest::Result result = clitest::run(arguments);
        EXPECT_EQ(result.status, 2) << ::testing::PrintToString(arguments) << ": " << result.err;
        EXPECT_FALSE(result.err.empty()) << ::testing::PrintToString(arguments);
    }
}

TEST(CommandLine, HelpListsCommandsAndExitStatuses) {
    const clitest::Result result = clitest::run({"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* part : {"info", "render", "demo", "response", "diff", "--overwrite",
                             "exit status", "2  usage", "3  input file", "4  plug-in load",
                             "5  plug-in refused", "6  output", "7  internal", "130  interrupted"})
        EXPECT_NE(result.out.find(part), std::string::npos) << part;
    // Help wins over the rest of the line: "render" lacks its files here, yet both forms must exit
    // with 0 and print the same text as plain --help.
    for (const std::vector<std::string>& asked :
         {std::vector<std::string>{"render", "--help"}, {"preset", "save", "x.fxp", "-h"}}) {
        const clitest::Result help = clitest::run(asked);
        EXPECT_EQ(help.status, 0) << asked[0] << ": " << help.err;
        EXPECT_EQ(help.out, result.out) << asked[0];
    }
    const clitest::Result version = clitest::run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The " (" after the version pins its end: if the expected version were 1.2, an output of
    // "velmaris 1.20 (" would not match.
    EXPECT_EQ(version.out.rfind("velmaris " + clitest::environment("VELMARIS_VERSION") + " (", 0),
              0u)
        << version.out;
}

}  // namespace
