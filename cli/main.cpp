// velmaris: a command-line VST 2.4 host for Velmaris (and other effects).
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "commands.h"
#include "failure.h"
#include "plugin_host.h"
#include "velmaris_version.h"

namespace {

const char* const kHelp = R"(velmaris: run a VST 2.4 effect over audio files from the command line.
It loads the plug-in with dlopen and drives it only through the VST 2.4
interface, as a DAW does. By default the plug-in is the Velmaris built with
this program; --plugin PATH runs any other VST 2.4 effect of the same
architecture.

usage:
  velmaris info [--json] [--set NAME=VALUE]... [--load-state FILE]
                [--save-state FILE [--overwrite]] [--plugin PATH]
      What the plug-in says about itself: names, version, category, unique
      ID, inputs and outputs, flags, parameters and canDo answers. With
      --set, --load-state and --save-state it also converts presets.

  velmaris render IN OUT [--set NAME=VALUE]... [--block N]
                [--precision single|double] [--load-state FILE]
                [--save-state FILE] [--format FORMAT] [--overwrite] [--quiet]
                [--plugin PATH]
      Reads IN (WAV, AIFF, FLAC, W64, CAF; 16/24/32-bit integer, 32/64-bit
      float), runs it through the plug-in at IN's sample rate in blocks of N
      frames (default 512, the last one short) and writes OUT just as long.
      A mono IN feeds both inputs; more than two channels is an error.
      --set takes a parameter name or index and a value from 0 to 1; it
      applies after --load-state, before the first block. --precision picks
      processReplacing (single, the default) or processDoubleReplacing.
      --save-state stores the state after the render.
      --format CONTAINER[:ENCODING] or :ENCODING, with containers wav, aiff,
      flac, w64, caf and encodings pcm16, pcm24, pcm32, float, double. By
      default OUT takes the container its name asks for (else IN's) and IN's
      encoding. OUT is never replaced without --overwrite, and a failed
      render leaves no OUT behind.

  velmaris demo [DIR] [--set NAME=VALUE]... [--block N]
                [--precision single|double] [--overwrite] [--quiet]
                [--plugin PATH]
      Renders a few seconds of generated music-like material through
      Velmaris while sweeping "Freq" between blocks, and writes
      velmaris-demo-dry.wav and velmaris-demo-wet.wav into DIR (default: the
      current folder).

  velmaris response --out FILE.svg [--set NAME=VALUE]...
                [--curve NAME=VALUE[,NAME=VALUE]...]... [--rate HZ]
                [--overwrite] [--plugin PATH]
      Measures the small-signal magnitude response of fresh instances and
      draws it over log frequency as an SVG picture: one curve for each
      --curve (its settings on top of the --set ones), or one curve.

  velmaris diff A B [--quiet]
      The largest sample difference between two audio files, where it is
      and how far below full scale. Exit status 0 only when identical.

  velmaris --help | --version

Preset files: .fxp (a program: 'FPCh' chunk or 'FxCk' values), .fxb (a
bank: 'FBCh' or 'FxBk'), anything else a raw state chunk. The plug-in's
unique ID is checked when loading.

exit status:
  0  success (diff: the files are identical)
  1  diff: the files differ
  2  usage: unknown command or option, bad value, unknown parameter
  3  input file: missing, unreadable, not audio, too many channels, or a
     malformed preset or one for another plug-in
  4  plug-in load: no such library, not a shared library, wrong
     architecture, or no VST 2.4 entry
  5  plug-in refused: the entry returned no instance, or the plug-in cannot
     do what was asked (precision, channels, kind of state)
  6  output: OUT exists (without --overwrite) or cannot be written
  7  internal: an unexpected failure, such as running out of memory or an
     exception thrown by the plug-in
  130  interrupted (Ctrl-C; other signals give 128 + their number); a
     render that is interrupted or fails leaves no OUT behind
)";

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    const cli::Words words(argv + (argc > 1 ? 2 : 1), argv + argc);
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (command == "--version") {
            std::printf("velmaris %s (%s)\n", VELMARIS_VERSION, host::hostArchitecture().c_str());
            return 0;
        }
        if (command == "info") return cli::infoCommand(words);
        if (command == "render") return cli::renderCommand(words);
        if (command == "demo") return cli::demoCommand(words);
        if (command == "response") return cli::responseCommand(words);
        if (command == "diff") return cli::diffCommand(words);
        if (command.empty())
            throw cli::Failure(cli::Exit::usage, "no command given; try velmaris --help");
        throw cli::Failure(cli::Exit::usage,
                           "unknown command '" + command + "'; try velmaris --help");
    } catch (const cli::Failure& failure) {
        std::fprintf(stderr, "velmaris: %s\n", failure.what());
        return static_cast<int>(failure.status);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "velmaris: out of memory\n");
        return static_cast<int>(cli::Exit::internal);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmaris: unexpected failure: %s\n", error.what());
        return static_cast<int>(cli::Exit::internal);
    } catch (...) {
        std::fprintf(stderr, "velmaris: unexpected failure (an exception of unknown type)\n");
        return static_cast<int>(cli::Exit::internal);
    }
}
