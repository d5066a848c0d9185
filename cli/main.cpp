// velmaris: a command-line VST 2.4 host for Velmaris (and other effects).
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "commands.h"
#include "failure.h"
#include "velmaris_version.h"
#include "vst2_host.h"

namespace {

// A raw string, printed as it stands: it starts right after the opening bracket so that no blank
// line comes first, and ends with a newline because fputs adds none. A closing bracket followed
// directly by a double quote would end it early. Several numbers here repeat what code elsewhere
// does and have to change with it: controllers 0 to 119 come from kControllers, v / 127 from
// MidiMap::change, and the exit statuses from the values main returns. main itself has no return
// for 130: a signal's default action ends the process, and the shell reports 128 + 2 for SIGINT.
const char* const kHelp = R"(velmaris: run a VST 2.4 effect over audio files from the command line.
It loads the plug-in with dlopen and drives it only through the VST 2.4
interface, as a DAW does. By default the plug-in is the Velmaris that came
with this program (beside it in the build tree, in <prefix>/lib/vst for
<prefix>/bin/velmaris, else in the VST folders); --plugin PATH runs any
other VST 2.4 effect of the same architecture, and --plugin NAME looks for
NAME in the current folder, then in $VST_PATH, $LXVST_PATH, ~/.vst,
~/.lxvst, /usr/local/lib/vst and /usr/lib/vst. velmaris live runs Velmaris
itself on a live input, as a JACK client.

usage:
  velmaris render IN OUT [--set NAME=VALUE]... [--automate NAME=POINTS]...
                [--block N] [--precision single|double]
                [--tail SECONDS [--tail-level DB]]
                [--load-state FILE] [--save-state FILE] [--format FORMAT]
                [--glide] [--overwrite] [--quiet] [--plugin PATH]
      Reads IN, runs it through the plug-in at IN's sample rate in blocks
      of N frames (default 512, at most 1048576; the last one short) and
      writes OUT just as long. A mono IN feeds both inputs; more than two
      channels is an error. - as IN or OUT is standard input or output.
      --set takes a parameter name or index and a value from 0 to 1; it
      applies after --load-state, and the settings hold from the first
      frame (--glide instead lets them glide there from the plug-in's
      defaults over the first block, as in a host that sets them late).
      --automate NAME=TIME:VALUE,TIME:VALUE,... moves a parameter along a
      line through the points (seconds, values from 0 to 1; before the
      first and after the last point it holds their value); each block
      ramps to the line's value at its end, so --block sets the resolution.
      NAME=@FILE reads the points from a file, one "TIME VALUE" a line.
      --tail SECONDS renders on past the end of IN with silence in, so a
      resonance rings out (default 0: OUT is exactly as long as IN); with
      --tail-level DB (e.g. -90) the tail ends sooner, once the output has
      stayed below that level for 0.2 s.
      --precision picks processReplacing (single, the default) or
      processDoubleReplacing. --save-state stores the state after the
      render in a file of its own: not OUT nor IN (the --load-state file
      it may replace). --format CONTAINER[:ENCODING] or :ENCODING chooses
      OUT's format; by default OUT takes the container its name's
      extension asks for (else IN's) and IN's encoding, or the
      container's own codec.
      OUT is never replaced without --overwrite, and a failed render leaves
      no OUT behind; a device or FIFO (/dev/null), and a descriptor the
      shell opened (/dev/stdout, /dev/fd/N), is written, not replaced, and
      a link leads to its target. Warnings about the data (clipping,
      samples that are not finite, a truncated IN) are shown even with
      --quiet, which hides the summary and the progress bar.

  velmaris info [--json] [--set NAME=VALUE]... [--load-state FILE]
                [--save-state FILE [--overwrite]] [--plugin PATH]
      What the plug-in says about itself: names, version, category, unique
      ID, inputs and outputs, flags, parameters and canDo answers. In JSON
      a value that is not a number is null, beside its display text.

  velmaris preset save FILE [--set NAME=VALUE]... [--load-state FILE]
                [--overwrite] [--quiet] [--plugin PATH]
  velmaris preset show FILE [--plugin PATH]
      save writes the plug-in's state with the settings into FILE (.fxp a
      program, .fxb a bank, else a raw chunk; - is standard output); show
      prints what FILE holds and, when it is for the plug-in, the
      parameters as the plug-in reads them.

  velmaris demo [DIR] [--set NAME=VALUE]... [--block N]
                [--precision single|double] [--overwrite] [--quiet]
                [--plugin PATH]
      Renders 8 seconds of generated music-like material through Velmaris
      with "Freq" swept up and down, and writes velmaris-demo-dry.wav and
      velmaris-demo-wet.wav into DIR (default: the current folder). The
      sweep is render's --set Reso=0.6 with --automate through a point a
      second: "Freq" 0.15, 0.245, 0.475, 0.705, 0.8 and back the same way;
      the demo prints the whole render command that makes the same wet
      file.

  velmaris response --out FILE.svg [--set NAME=VALUE]...
                [--curve NAME=VALUE[,NAME=VALUE]...]... [--rate HZ]
                [--overwrite] [--quiet] [--plugin PATH]
      Measures the small-signal magnitude response of fresh instances and
      draws it over log frequency as an SVG picture: one curve for each
      --curve (its settings on top of the --set ones), or one curve. HZ is
      from 8000 to 384000 (default 44100). --out - writes the picture to
      standard output and the report to stderr.

  velmaris live [--name NAME] [--connect-in PORT,PORT]
                [--connect-out PORT,PORT] [--connect-midi PORT]
                [--set NAME=VALUE]... [--cc NAME=NUMBER]... [--channel N]
                [--load-state FILE] [--save-state FILE [--overwrite]]
                [--verbose]
      Velmaris (its own code: --plugin does not apply) on a live input: a
      JACK client NAME (default velmaris) with the audio ports in_1, in_2,
      out_1, out_2 and the MIDI input midi_in. Each period comes out as
      the VST 2.4 edition gives it for a block of those frames. --connect-in
      and --connect-out connect the inputs and the outputs, --connect-midi
      the MIDI input, to ports as jack_lsp names them (system:capture_1);
      without them nothing is connected. A MIDI controller drives a
      control: --cc NAME=NUMBER (0 to 119, or none; by default Freq 74,
      Reso 71, Output 7) on any channel, or on --channel N (1 to 16) only;
      its value v sets the control to v / 127 from the event's frame on.
      Other MIDI events are ignored. --set and --load-state as in render;
      --save-state stores the state when live ends. On a terminal, or with
      --verbose, it says what is connected and gives a status line a
      second: the server's DSP load, xruns and the three values. Ctrl-C
      and SIGTERM stop it (exit status 0). It joins the server that
      JACK_DEFAULT_SERVER names, else the default one, and starts none.

  velmaris diff A B [--tolerance DB] [--quiet]
      The largest sample difference between two audio files, where it is
      and its level against full scale. Exit status 0 only when identical,
      or, with --tolerance, when no difference is above DB (a level in dB
      against full scale, e.g. -120, for null tests across machines).

  velmaris [COMMAND] --help | --version

Audio files: read are those libsndfile reads (WAV, AIFF, FLAC, Ogg Vorbis
and Opus, MP3, CAF, W64, RF64, AU and more); written is every container it
writes, by extension or --format container: wav, wavex, rf64, w64, aiff
(aif, aifc), caf, flac, au (snd), raw, ogg (oga; Vorbis), opus, mp3, paf,
iff (svx, 8svx), nist (sph), voc, sf (ircam), mat (mat5), mat4, pvf, xi,
htk, sds, avr, wve, mpc. Encodings: pcm8, pcm16, pcm24, pcm32, float,
double, ulaw, alaw, ima-adpcm, ms-adpcm, gsm610, dpcm8, dpcm16, alac16,
alac20, alac24, alac32, vorbis, opus, mp3, as far as the container holds
them (an error says which it holds). IN's encoding is kept where the
container holds it; an IN coded as MP3, Vorbis or the like gives other
containers 24-bit samples. Opus holds 8, 12, 16, 24 and
48 kHz only, MP3 8 to 48 kHz. Integer output is rounded to nearest and
held to full scale; a sample that is not finite is written as 0 in every
encoding but float and double.
Any sample rate from 1 Hz that the file holds is rendered.

Preset files: .fxp (a program: 'FPCh' chunk or 'FxCk' values), .fxb (a
bank: 'FBCh' or 'FxBk'), anything else a raw state chunk. The plug-in's
unique ID is checked when loading; a value that is not finite makes the
file malformed.

exit status:
  0  success (diff: the files are identical, or equal within --tolerance)
  1  diff: the files differ
  2  usage: unknown command or option, bad value, unknown parameter, a
     format or sample rate OUT's container cannot hold, two files of one
     command that are one file (OUT and --save-state, or IN)
  3  input file: missing, unreadable, not audio, too many channels, or a
     malformed preset or one for another plug-in
  4  plug-in load: no such library, not a shared library, wrong
     architecture, or no VST 2.4 entry
  5  plug-in refused: the entry returned no instance, or the plug-in cannot
     do what was asked (precision, channels, no audio inputs, kind of state)
  6  output: OUT exists (without --overwrite) or cannot be written
  7  internal: an unexpected failure, such as running out of memory or an
     exception thrown by the plug-in
  8  live: no JACK server is running, or it stopped (the state is still
     saved if asked)
  9  live: the JACK server refused the client's name (one of that name is
     there, such as another velmaris live), a port (it has no more to
     give) or a connection (no such port, or one of another kind)
  130  interrupted (Ctrl-C; other signals give 128 + their number; live
     ends with 0); a render that is interrupted or fails leaves no OUT
     behind
)";

// velmaris COMMAND --help, as users of other tools try first.
bool asksForHelp(const cli::Words& words) {
    // The first word that decides wins: "render a.wav --help" asks for help, while "render --
    // --help" does not, since after -- a word is an operand even if it looks like an option. Words
    // are compared whole and without knowing the options, so a --help standing where an option's
    // value belongs counts as a request too.
    for (const std::string& word : words) {
        if (word == "--") return false;
        if (word == "--help" || word == "-h") return true;
    }
    // No words at all also end here, so a bare "velmaris" goes on to the message that no command
    // was given.
    return false;
}

}  // namespace

// Picks the command by the first argument and hands it the remaining words; what the command
// returns becomes the exit status. Failures travel as exceptions and end in the handlers below,
// which print one line on stderr and choose the status. Unwinding destroys the command's objects
// first, so an OutputFile has removed its temporary file before the message appears.
int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    // The words begin after the command. "velmaris diff a.wav b.wav" has argc 4, so they run from
    // argv + 2 to argv + 4, the two file names. With no command argc is 1, and the range from argv
    // + 1 to argv + 1 is empty.
    const cli::Words words(argv + (argc > 1 ? 2 : 1), argv + argc);
    try {
        // Tested before the commands, so help needs no valid arguments and does no work: "velmaris
        // render --help" opens no file, and "velmaris live --help" answers in a build without JACK
        // too. It is the same whole text for every command, and it goes to stdout with status 0
        // because it was asked for.
        if (command == "--help" || command == "-h" || command == "help" || asksForHelp(words)) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        // Recognised only in the command's place. In "velmaris render --version" the word is
        // passed on to renderCommand like its other arguments.
        if (command == "--version") {
            // The temporary that c_str() points into lives until the end of the whole printf
            // statement, so the pointer is valid while it is printed.
            std::printf("velmaris %s (%s)\n", VELMARIS_VERSION, host::hostArchitecture().c_str());
            return 0;
        }
        // Names are compared exactly, with case: "Info" is an unknown command. No two names are
        // equal, so the order of these tests does not matter.
        if (command == "info") return cli::infoCommand(words);
        if (command == "render") return cli::renderCommand(words);
        if (command == "demo") return cli::demoCommand(words, argc > 0 ? argv[0] : "");
        if (command == "response") return cli::responseCommand(words);
        // A command's result is an exit status as well: by the help text diff gives 1 when the
        // files differ, so its failures need other numbers, which they get through the handlers
        // below.
        if (command == "diff") return cli::diffCommand(words);
        // The action stays among the words: "velmaris preset save a.fxp" passes on "save" and
        // "a.fxp".
        if (command == "preset") return cli::presetCommand(words);
        // The name is known in either build, so without JACK the user learns why live is missing
        // instead of reading that the command is unknown. The call itself is compiled only with
        // VELMARIS_LIVE, so a build without it needs no liveCommand to link.
        if (command == "live") {
#ifdef VELMARIS_LIVE
            return cli::liveCommand(words);
#else
            throw cli::Failure(cli::Exit::usage,
                               "this velmaris was built without JACK: it has no live command");
#endif
        }
        // Also reached by an empty first argument. Without this test the message below would quote
        // an empty name.
        if (command.empty())
            throw cli::Failure(cli::Exit::usage, "no command given; try velmaris --help");
        // Thrown rather than printed here so that the prefix, the stream and the status are
        // settled in one place. "velmaris rendr" prints "velmaris: unknown command 'rendr'; try
        // velmaris --help" and, by the help text, ends with 2.
        throw cli::Failure(cli::Exit::usage,
                           "unknown command '" + command + "'; try velmaris --help");
    } catch (const cli::Failure& failure) {
        // The message is an argument, not the format, so a percent sign in a file name it quotes
        // is printed as it is.
        std::fprintf(stderr, "velmaris: %s\n", failure.what());
        // The status is the number scripts see, as the help text lists it. A value added to Exit
        // has to stay within 0 to 255, since the shell gets only the low eight bits.
        return static_cast<int>(failure.status);
    } catch (const std::bad_alloc&) {
        // Handlers are tried in order, and std::bad_alloc is a std::exception, so this one has to
        // stand before the general one to be reached. Its text is fixed: building a string here
        // could run out of memory again.
        std::fprintf(stderr, "velmaris: out of memory\n");
        return static_cast<int>(cli::Exit::internal);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmaris: unexpected failure: %s\n", error.what());
        return static_cast<int>(cli::Exit::internal);
    } catch (...) {
        // Something thrown that is no std::exception, such as an int, has no text to show. It is
        // caught all the same, because an uncaught exception ends in std::terminate, possibly
        // without unwinding, and a temporary output file could then stay behind:
        // removeTemporariesAndExit is installed for SIGINT, SIGTERM and SIGHUP, not for an abort.
        std::fprintf(stderr, "velmaris: unexpected failure (an exception of unknown type)\n");
        return static_cast<int>(cli::Exit::internal);
    }
}
