// Every way a render can fail ends with the documented exit status, a reason
// on stderr, no crash, and nothing left in the output folder.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "cli_support.h"
#include "vst2_host.h"

namespace {

// Runs the velmaris command with arguments or input files that must fail, and checks the exit
// status, the text on stderr and what is left in a scratch folder. Most failures are rows of a
// table: a row prepares the folder and adds arguments, and one shared test body turns it into a
// render of in.wav to out.wav, listing the folder before and after. Failures that need an
// environment variable, a preloaded library or two names for one file have tests of their own. The
// last tests cover bad command lines and the help and version texts. Paths of the fake plug-ins
// come from clitest::environment, so they have to be set for the run.
struct ErrorCase {
    // Becomes the last part of the gtest name, so it has to be unique in the table and hold just
    // letters, digits or underscores.
    const char* name;
    // Prepares the folder and returns the extra arguments of the render.
    std::function<std::vector<std::string>(const clitest::ScratchFolder&)> setUp;
    // The rows use 2 for usage, 3 for an input file, 4 for a plug-in that does not load, 5 for one
    // that is refused and 7 for an internal failure, as the help text lists them.
    int status;
    // A std::string and not a char pointer, because the WrongArchitecture row joins its text at
    // run time and a pointer into that temporary would dangle.
    std::string reason;  // part of the message on stderr
};

void writeStereoInput(const clitest::ScratchFolder& folder) {
    clitest::writeAudio(folder.path("in.wav"), clitest::noise(2, 44100, 300, 2),
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

// The plug-in path is passed on as it is, whether or not a file exists there; PluginMissing relies
// on that.
std::vector<std::string> withPlugin(const clitest::ScratchFolder& folder,
                                    const std::string& plugin) {
    writeStereoInput(folder);
    return {"--plugin", plugin};
}

// The other architecture, as the message for a foreign library names it.
std::string otherWidth() {
    // rfind with position 0 is a prefix test: a host description starting with "64-bit" gives
    // "32-bit", anything else gives "64-bit".
    return host::hostArchitecture().rfind("64-bit", 0) == 0 ? "32-bit" : "64-bit";
}

// The table is built when gtest expands the suite, before a scratch folder exists. The lambdas run
// later, inside the test, and get the folder of their own case.
std::vector<ErrorCase> errorCases() {
    return {
        {"MissingInput", [](const auto&) { return std::vector<std::string>{}; }, 3, "No such file"},
        {"InputNotAudio",
         [](const auto& f) {
             // The name ends in .wav but the bytes are text, so the refusal has to come from the
             // content.
             clitest::writeFile(f.path("in.wav"), "this is text, not audio\n");
             return std::vector<std::string>{};
         },
         3, "not an audio file"},
        {"ThreeChannels",
         [](const auto& f) {
             // A well-formed float file, so it opens and the channel count is what gets refused.
             clitest::writeAudio(f.path("in.wav"), clitest::noise(3, 44100, 50, 1),
                                 SF_FORMAT_WAV | SF_FORMAT_FLOAT);
             return std::vector<std::string>{};
         },
         3, "3 channels"},
        {"PluginMissing", [](const auto& f) { return withPlugin(f, f.path("none.so")); }, 4,
         "No such file"},
        {"PluginNotALibrary",
         [](const auto& f) {
             // The file exists, unlike in PluginMissing, so the load gets past the file lookup and
             // fails on the content with another reason.
             clitest::writeFile(f.path("fake.so"), "#!/bin/sh\n");
             return withPlugin(f, f.path("fake.so"));
         },
         4, "not a shared library"},
        {"LibraryWithoutEntry",
         [](const auto& f) {
             // This one is a real shared library that exports notAPlugin but no VSTPluginMain, one
             // stage further than fake.so.
             return withPlugin(f, clitest::environment("VELMARIS_FAKE_NO_ENTRY"));
         },
         4, "not a VST 2.4 plug-in"},
        {"WrongArchitecture",
         [](const auto& f) { return withPlugin(f, clitest::environment("VELMARIS_FAKE_FOREIGN")); },
         4, "use the " + otherWidth() + " velmaris"},
        {"EntryReturnsNull",
         [](const auto& f) {
             // Here the entry is found and called but returns nullptr, hence status 5 (refused)
             // and not 4 (not loaded).
             return withPlugin(f, clitest::environment("VELMARIS_FAKE_NULL_ENTRY"));
         },
         5, "returned no instance"},
        {"NoDoublePrecision",
         [](const auto& f) {
             // The slow fake sets no flag but effFlagsCanReplacing, so it does not offer double
             // precision and the request has to be refused.
             auto arguments = withPlugin(f, clitest::environment("VELMARIS_FAKE_SLOW"));
             arguments.insert(arguments.end(), {"--precision", "double"});
             return arguments;
         },
         5, "64-bit samples"},
        {"UnknownParameter",
         [](const auto& f) {
             // No --plugin is given, so the names come from the default plug-in. The expected
             // message lists them in order, and renaming or reordering a parameter means changing
             // this row.
             writeStereoInput(f);
             return std::vector<std::string>{"--set", "Nope=0.5"};
         },
         2, "unknown parameter 'Nope'; Velmaris has: Freq, Reso, Output"},
        {"ValueAboveOne",
         [](const auto& f) {
             // 1.5 parses as a number and fails the range check; the next case, "high", fails
             // earlier, in the parsing, with a different reason.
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
             // 0 is a valid number but a block of no frames would not advance through the input.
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
             // The instrument fake reports numInputs 0, and a render has nowhere to feed IN.
             return withPlugin(f, clitest::environment("VELMARIS_FAKE_INSTRUMENT"));
         },
         5, "has no audio inputs"},
        {"StateFileIsAFolder",
         [](const auto& f) {
             // path("") names the scratch folder itself, which exists but cannot be read as a
             // state.
             writeStereoInput(f);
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

// Holds no state, since the test body makes its own folder. gtest names this suite
// Cases/RenderFailure, so the plain tests below that are also called RenderFailure do not use this
// class.
class RenderFailure : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RenderFailure, ExitsWithReasonAndLeavesNoOutput) {
    const ErrorCase& c = GetParam();
    clitest::ScratchFolder folder;
    std::vector<std::string> arguments = {"render", folder.path("in.wav"), folder.path("out.wav")};
    // Has to run before the folder is listed; otherwise in.wav and the other prepared files would
    // count as left behind.
    const std::vector<std::string> extra = c.setUp(folder);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const std::vector<std::string> before = folder.names();
    const clitest::Result result = clitest::run(arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << "stderr: " << result.err;
    // rfind with position 0 demands that stderr starts with the program's name, where find would
    // accept it further on.
    EXPECT_EQ(result.err.rfind("velmaris: ", 0), 0u) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    // Comparing the whole listing catches a stray temporary file as well as out.wav.
    EXPECT_EQ(folder.names(), before) << "the failed render left files behind";
}

// The generator turns the row's name into the test's suffix, so a failure reads as
// .../MissingInput and not as .../0.
INSTANTIATE_TEST_SUITE_P(Cases, RenderFailure, ::testing::ValuesIn(errorCases()),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A plug-in that throws while processing, and again when closed as velmaris
// unwinds, still ends in the status of an unexpected failure, not an abort.
TEST(RenderFailure, PluginThrowingInProcessAndCloseIsAnInternalFailure) {
    clitest::ScratchFolder folder;
    writeStereoInput(folder);
    // With FAKE_THROW_AT=process the entry succeeds and the exception comes from processReplacing.
    // The fake throws there just for frames > 0, so a call of 0 frames goes through. effClose then
    // throws a second time during cleanup.
    const clitest::Result result =
        clitest::run({"render", folder.path("in.wav"), folder.path("out.wav"), "--plugin",
                      clitest::environment("VELMARIS_FAKE_THROWS")},
                     {}, {}, {"FAKE_THROW_AT=process"});
    EXPECT_EQ(result.status, 7) << result.err;
    // The words "in process" tell this exception from the one thrown by the entry and the one
    // thrown on close: the first failure is the one to be reported.
    EXPECT_NE(result.err.find("fake plug-in failure in process"), std::string::npos) << result.err;
    EXPECT_EQ(folder.names(), std::vector<std::string>{"in.wav"});
}

// libsndfile closes the descriptor itself when it cannot open the file
// (FLAC holds no 700 kHz); velmaris must not close it a second time.
TEST(RenderFailure, ClosesEachDescriptorOnce) {
    // A sanitizer's runtime must come first among the loaded libraries.
    if (!clitest::environment("VELMARIS_SANITIZED").empty())
        GTEST_SKIP() << "the close check cannot be preloaded under a sanitizer";
    clitest::ScratchFolder folder;
    // WAV holds a rate of 700000 Hz, so IN opens and the failure comes when out.flac is opened.
    clitest::writeAudio(folder.path("in.wav"), clitest::noise(2, 700000, 100, 1),
                        SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The preloaded library replaces close() and aborts when the descriptor is not open, which
    // makes a double close visible.
    const clitest::Result result =
        clitest::run({"render", folder.path("in.wav"), folder.path("out.flac")}, {}, {},
                     {"LD_PRELOAD=" + clitest::environment("VELMARIS_CLOSE_CHECK")});
    // 6 is the status for output failures; a process ended by abort() could not exit with it.
    EXPECT_EQ(result.status, 6) << result.err;
    EXPECT_EQ(result.err.find("close_check"), std::string::npos) << result.err;
    EXPECT_EQ(folder.names(), std::vector<std::string>{"in.wav"});
}

// What the folder holds: each name with its bytes, or a link's text.
std::map<std::string, std::string> contents(const clitest::ScratchFolder& folder) {
    // A map is ordered by name, so two snapshots compare equal whatever order the folder was
    // listed in.
    std::map<std::string, std::string> found;
    for (const std::string& name : folder.names()) {
        char text[4096];
        // readlink fails with -1 on something that is not a link, and that is how links are told
        // from files. It adds no terminating zero, so the length is needed to build the text.
        // Links are not followed: "linked" leads to the folder itself, which could not be read as
        // a file.
        const ssize_t length = readlink(folder.path(name).c_str(), text, sizeof text);
        found[name] = length >= 0 ? "link to " + std::string(text, static_cast<std::size_t>(length))
                                  : clitest::readFile(folder.path(name));
    }
    return found;
}

struct SameFileCase {
    // Shown in the failure trace; these rows share one test and do not become gtest names.
    const char* name;
    std::vector<std::string> arguments;  // run in the scratch folder
    const char* reason;
};

// Two files a command writes, or one it writes and one it reads, that are
// one file: a usage error before anything is written, with or without
// --overwrite, however the names are spelt.
TEST(CommandLine, OneFileNamedTwiceIsAUsageError) {
    const std::vector<SameFileCase> cases = {
        {"NewOutAndState", {"render", "in.wav", "s.wav", "--save-state", "s.wav"}, "one file"},
        {"AnotherSpelling", {"render", "in.wav", "s.wav", "--save-state", "./s.wav"}, "one file"},
        {"ThroughALinkedFolder",
         {"render", "in.wav", "s.wav", "--save-state", "linked/s.wav"},
         "one file"},
        {"ExistingOutAndState",
         {"render", "in.wav", "old.wav", "--save-state", "old.wav"},
         "one file"},
        {"HardLinks", {"render", "in.wav", "hard.wav", "--save-state", "old.wav"}, "one file"},
        {"StateOverIn", {"render", "in.wav", "out.wav", "--save-state", "in.wav"}, "replace IN"},
        {"OutOverIn", {"render", "in.wav", "linked/in.wav"}, "replace IN"},
        {"OutOverLoadedState",
         {"render", "in.wav", "state.chunk", "--load-state", "state.chunk"},
         "replace --load-state"},
        {"BothToStandardOutput",
         {"render", "in.wav", "-", "--save-state", "/dev/stdout"},
         "one file"},
        {"DemoFilesLinked", {"demo", "."}, "one file"},
    };
    // Both passes expect the same refusal: --overwrite permits replacing an old file, not writing
    // two results into one.
    for (const SameFileCase& c : cases)
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (overwrite ? " --overwrite" : ""));
            // A new folder for each pass, so that a file written by one failing case cannot
            // disturb the next.
            clitest::ScratchFolder folder;
            writeStereoInput(folder);
            clitest::writeFile(folder.path("old.wav"), "precious");
            clitest::writeFile(folder.path("state.chunk"), "twelve bytes");
            // hard.wav and old.wav are two directory entries for one file. No comparison of paths
            // can show that; the files' identity has to be compared.
            ASSERT_EQ(link(folder.path("old.wav").c_str(), folder.path("hard.wav").c_str()), 0);
            // The link leads back to the folder, so linked/s.wav and s.wav are one file even while
            // s.wav does not exist yet.
            ASSERT_EQ(symlink(".", folder.path("linked").c_str()), 0);
            // The demo gets no output names, so the clash is set up on disk: the wet file's name
            // is a dangling link to the dry file's name.
            if (c.arguments[0] == "demo") {
                ASSERT_EQ(
                    symlink("velmaris-demo-dry.wav", folder.path("velmaris-demo-wet.wav").c_str()),
                    0);
            }
            std::vector<std::string> arguments = c.arguments;
            if (overwrite) arguments.push_back("--overwrite");
            const auto before = contents(folder);
            // The third argument is the working folder, which gives the relative names in the
            // table their meaning.
            const clitest::Result result = clitest::run(arguments, {}, folder.path(""));
            EXPECT_EQ(result.status, 2) << result.err;
            EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
            EXPECT_TRUE(result.out.empty()) << result.out;
            // Bytes are compared and not just names, because with --overwrite a wrong write could
            // change old.wav and leave the listing as it was.
            EXPECT_EQ(contents(folder), before) << "something was written";
        }
}

// What may share a file: a state saved over the one loaded, and a device
// that takes any number of writers.
TEST(CommandLine, StateMayReplaceTheLoadedOneAndDevicesTakeBoth) {
    clitest::ScratchFolder folder;
    writeStereoInput(folder);
    // Makes the state to be replaced, with Freq at 0.25 so that its survival can be seen later.
    ASSERT_EQ(
        clitest::run({"info", "--set", "Freq=0.25", "--save-state", folder.path("s.chunk")}).status,
        0);
    // The state is read as ./s.chunk and saved as s.chunk, one file in two spellings. --overwrite
    // is passed because that file exists.
    const clitest::Result updated =
        clitest::run({"render", "in.wav", "out.wav", "--load-state", "./s.chunk", "--set",
                      "Reso=0.75", "--save-state", "s.chunk", "--overwrite", "--quiet"},
                     {}, folder.path(""));
    EXPECT_EQ(updated.status, 0) << updated.err;
    // Freq comes from the loaded state and Reso from --set. Finding both shows that the old state
    // was read before it was replaced.
    const clitest::Result shown = clitest::run({"preset", "show", folder.path("s.chunk")});
    for (const char* line : {"Freq       0.250000", "Reso       0.750000"})
        EXPECT_NE(shown.out.find(line), std::string::npos) << shown.out;
    // /dev/null exists, yet it takes both outputs here without --overwrite.
    const clitest::Result sunk =
        clitest::run({"render", "in.wav", "/dev/null", "--save-state", "/dev/null", "--quiet"}, {},
                     folder.path(""));
    EXPECT_EQ(sunk.status, 0) << sunk.err;
}

TEST(CommandLine, UsageErrorsExitWithTwo) {
    // Some rows name files that are not there, such as a.wav, and still expect 2 and not 3: the
    // arguments are judged before a file is opened.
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
    // The first element spells out its type because the compiler cannot deduce the list's element
    // type from nested braces alone.
    for (const std::vector<std::string>& asked :
         {std::vector<std::string>{"render", "--help"}, {"preset", "save", "x.fxp", "-h"}}) {
        // "render --help" lacks IN and OUT, which would otherwise be a usage error, so the request
        // for help has to win over that check.
        const clitest::Result help = clitest::run(asked);
        EXPECT_EQ(help.status, 0) << asked[0] << ": " << help.err;
        EXPECT_EQ(help.out, result.out) << asked[0];
    }
    const clitest::Result version = clitest::run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version has to match the one the test environment names, followed by " (" and details
    // that are not checked.
    EXPECT_EQ(version.out.rfind("velmaris " + clitest::environment("VELMARIS_VERSION") + " (", 0),
              0u)
        << version.out;
}

}  // namespace
