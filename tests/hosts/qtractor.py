#!/usr/bin/env python3
"""Qtractor 0.9.31 renders through the CLAP edition, bit for bit what Velmaris gives.

Qtractor has no export of its own from the command line: it plays with the
JACK transport. So the test starts a JACK server of its own (the dummy
driver, a server name of its own), runs Qtractor without a display
(QT_QPA_PLATFORM=offscreen) on a session file written here, and a JACK
client (velmaris_jack_take) rolls the transport and takes what Qtractor's
master bus plays. A machine without a sound card has no ALSA sequencer, and
Qtractor's engine does not start without one: a stand-in library answers
its sequencer calls (LD_PRELOAD).

The session has one stereo audio track on the master bus with one clip: the
test signal between two stretches of silence (LEAD frames each), since
Qtractor fades the first and last frames of a clip. On the track, Velmaris
as CLAP, restored from the session's state (a big-endian length, then the
zlib-compressed 12 bytes, in base64), with its values, or as inserted (the
defaults).

The Velmaris.clap that Qtractor loads is the recording one, which logs each
call as the VST 2 edition's calls that give the same bits; the checker
replays them through Velmaris64 and the reference model. Qtractor plays
ahead of the transport by its output latency, which the take reports: what
it played for the signal starts at frame LEAD - latency of the take. Those
frames must be, bit for bit, what the plug-in wrote for the signal (the
track's and the bus's gains of 1 and the centre pan leave them as they are:
the host alone gives the input back).

Qtractor takes SIGUSR1 to save its session: the test waits for that save,
which comes once the session is loaded, before it rolls the transport.
A run in which Qtractor or the JACK server ends by a signal of its own, or
in which Qtractor lost part of the clip on the way (its disk reads, in a
thread of their own, can fall behind on a busy machine), is tried again,
with a log of calls of its own; anything else fails at once.
What the JACK server leaves in /dev/shm goes, unless it was there before.

usage: qtractor.py CASE CHECKER RECORDER WRONG CLAP DELIVERABLE STANDIN TAKE
  CASE: alone (no plug-in: the host gives the input back), parameters (the
        session's state and values), defaults (as inserted, another period),
        wrong (an edition one gain step off must fail)
"""

import base64
import os
import re
import signal
import struct
import subprocess
import time
import zlib
import xml.etree.ElementTree as ElementTree

import hostrun
from hostrun import check, fail, mishap

FRAMES = 88277  # 2 s and 77 frames: no period divides it
LEAD = 4096  # silence before and after the signal in the clip
RATE = 44100
PARAMETERS = (0.3, 0.7, 0.8)
DEFAULTS = (0.5, 0.5, 1.0)
CASES = {
    # case: (with the plug-in, values the session restores or None, JACK period)
    "alone": (False, None, 1024),
    "parameters": (True, PARAMETERS, 1024),
    "defaults": (True, None, 512),
    "wrong": (True, PARAMETERS, 1024),
}
# Seconds per step; together below the test's own limit in CMakeLists.txt.
LIMITS = {"server": 20, "start": 60, "save": 30, "take": 60, "replay": 120}
ATTEMPTS = 3  # runs at most, for one that Qtractor and JACK do not spoil themselves
OUTPUTS = ("Qtractor:Master/out_1", "Qtractor:Master/out_2")
SHM = "/dev/shm"

SESSION = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE qtractorSession>
<session version="Qtractor 0.9.31" name="render">
 <properties>
  <directory>%(directory)s</directory>
  <sample-rate>%(rate)d</sample-rate>
  <tempo>120</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor>
 </properties>
 <devices>
  <audio-engine>
   <audio-control>
    <transport-mode>duplex</transport-mode>
    <timebase>1</timebase>
   </audio-control>
   <audio-bus mode="duplex" name="Master">
    <monitor>0</monitor>
    <channels>2</channels>
    <auto-connect>1</auto-connect>
    <input-gain>1</input-gain>
    <input-panning>0</input-panning>
    <output-gain>1</output-gain>
    <output-panning>0</output-panning>
   </audio-bus>
  </audio-engine>
 </devices>
 <tracks>
  <track type="audio" name="input">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <state>
    <mute>0</mute>
    <solo>0</solo>
    <record>0</record>
    <monitor>0</monitor>
    <gain>1</gain>
    <panning>0</panning>
   </state>
   <clips>
    <clip name="input">
     <properties>
      <name>input</name>
      <start>0</start>
      <offset>0</offset>
      <length>%(length)d</length>
      <gain>1</gain>
      <panning>0</panning>
      <fade-in type="Linear">0</fade-in>
      <fade-out type="Linear">0</fade-out>
     </properties>
     <audio-clip>
      <filename>%(clip)s</filename>
      <time-stretch>1</time-stretch>
      <pitch-shift>1</pitch-shift>
     </audio-clip>
    </clip>
   </clips>
%(plugins)s  </track>
 </tracks>
</session>
"""

PLUGIN = """   <plugins>
    <plugin type="CLAP">
     <filename>%(file)s</filename>
     <index>0</index>
     <label>Velmaris</label>
     <activated>1</activated>
%(restored)s    </plugin>
   </plugins>
"""

RESTORED = """     <configs>
      <config key="state">%(state)s</config>
     </configs>
     <params>
      <param name="Freq" index="0">%(0)r</param>
      <param name="Reso" index="1">%(1)r</param>
      <param name="Output" index="2">%(2)r</param>
     </params>
"""


def state_text(values):
    """The edition's 12 bytes as Qtractor keeps a CLAP state."""
    state = struct.pack("<3f", *values)
    return base64.b64encode(struct.pack(">I", len(state)) + zlib.compress(state)).decode()


def write_session(path, clip, plugin_file, values):
    plugins = ""
    if plugin_file:
        restored = ""
        if values:
            restored = RESTORED % dict({"state": state_text(values)},
                                       **{str(k): v for k, v in enumerate(values)})
        plugins = PLUGIN % {"file": plugin_file, "restored": restored}
    with open(path, "w") as out:
        out.write(SESSION % {"directory": os.path.dirname(path), "rate": RATE,
                             "length": FRAMES + 2 * LEAD, "clip": clip, "plugins": plugins})


def saved_plugin(path):
    """What Qtractor's own save holds of the track's plug-in: its file and
    the state it keeps, or None without one."""
    root = ElementTree.parse(path).getroot()
    plugin = root.find("tracks/track/plugins/plugin")
    if plugin is None:
        return None
    state = plugin.find("configs/config[@key='state']")
    data = base64.b64decode(state.text.strip()) if state is not None else b""
    values = None
    if len(data) > 4:
        held = zlib.decompress(data[4:])
        if len(held) == 12 and struct.unpack(">I", data[:4])[0] == 12:
            values = struct.unpack("<3f", held)
    return plugin.findtext("filename"), values


class Shm:
    """What the JACK server leaves in /dev/shm goes afterwards, unless it
    was there before: the shared registry stays after a clean exit."""

    def __enter__(self):
        self.before = set(os.listdir(SHM))
        return self

    def __exit__(self, *exc):
        for name in set(os.listdir(SHM)) - self.before:
            if name.startswith("jack"):
                path = os.path.join(SHM, name)
                if os.path.isdir(path):
                    for inner in os.listdir(path):
                        os.unlink(os.path.join(path, inner))
                    os.rmdir(path)
                else:
                    os.unlink(path)
        return False


class Started:
    """A process in a session of its own, its output in a log file; ended
    with its group."""

    def __init__(self, command, env, log_path, cwd=None):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(command, env=env, cwd=cwd, stdout=self.log,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                        start_new_session=True)

    def died(self):
        """The signal that ended it by itself, else None."""
        code = self.process.poll()
        return -code if code is not None and code < 0 else None

    def end(self):
        code = self.process.poll()
        hostrun.end_group(self.process)
        self.log.close()
        return code

    @property
    def lines(self):
        return hostrun.tail(self.log_path)


def save(qtractor, session):
    """Has Qtractor save its session; returns what the saved file holds of
    the plug-in, once it is there in full."""
    before = os.stat(session).st_mtime_ns
    qtractor.process.send_signal(signal.SIGUSR1)
    deadline = time.monotonic() + LIMITS["save"]
    while time.monotonic() < deadline:
        if qtractor.died():
            mishap("Qtractor ended by signal %d before it saved" % qtractor.died(),
                   qtractor.lines)
        if os.stat(session).st_mtime_ns != before:
            try:
                return saved_plugin(session)
            except ElementTree.ParseError:
                pass  # still being written
        time.sleep(0.1)
    fail("Qtractor did not save its session in %d s" % LIMITS["save"], qtractor.lines)


def step(command, env, limit, log_lines, what):
    result = hostrun.run(command, env, limit)
    check(not result.timed_out, "%s did not finish in %d s" % (what, limit), log_lines())
    return result


def render(root, case, tools, attempt):
    """One run: JACK, Qtractor, the take. Returns the take, the latency and
    the call logs; raises HostMishap when Qtractor or JACK crashed."""
    _, recorder, wrong, clap, _, standin, take_tool = tools
    with_plugin, values, period = CASES[case]
    run_root = os.path.join(root, "run-%d" % attempt)
    os.makedirs(run_root)
    server = "velmaris-qtractor-%d-%d" % (os.getpid(), attempt)
    record_prefix = os.path.join(run_root, "calls")
    extra = {
        "QT_QPA_PLATFORM": "offscreen",
        "JACK_DEFAULT_SERVER": server,
        "JACK_NO_AUDIO_RESERVATION": "1",
        # No other CLAP plug-in is indexed.
        "CLAP_PATH": os.path.join(root, "no-clap"),
        "LD_PRELOAD": standin,
    }
    if with_plugin:
        extra.update({"LD_PRELOAD": recorder + " " + standin,
                      "VELMARIS_RECORD_TARGET": wrong if case == "wrong" else clap,
                      "VELMARIS_WRONG_TARGET": clap,
                      "VELMARIS_RECORD_LOG": record_prefix})
    env = hostrun.private_environment(run_root, extra)
    session = os.path.join(root, "session", "render.qtr")
    write_session(session, os.path.join(root, "session", "clip.wav"),
                  recorder if with_plugin else None, values)

    jack = Started(["jackd", "-n", server, "--no-realtime", "-d", "dummy", "-r", str(RATE),
                    "-p", str(period)], env, os.path.join(run_root, "jackd.log"))
    qtractor = None
    try:
        result = step([take_tool, "wait", str(LIMITS["server"])], env, LIMITS["server"] + 10,
                      lambda: jack.lines, "waiting for the JACK server")
        if jack.died():
            mishap("the JACK server ended by signal %d at its start" % jack.died(), jack.lines)
        check(result.returncode == 0, "the JACK server did not start", jack.lines)
        qtractor = Started(["qtractor", session], env, os.path.join(run_root, "qtractor.log"),
                           cwd=run_root)
        result = step([take_tool, "wait", str(LIMITS["start"])] + list(OUTPUTS), env,
                      LIMITS["start"] + 10, lambda: qtractor.lines, "waiting for Qtractor")
        if qtractor.died():
            mishap("Qtractor ended by signal %d at its start" % qtractor.died(), qtractor.lines)
        check(result.returncode == 0, "Qtractor's engine did not start: no %s" % " ".join(OUTPUTS),
              qtractor.lines + result.lines)
        # The save comes from Qtractor's event loop once the session is loaded.
        plugin = save(qtractor, session)
        if with_plugin:
            check(plugin is not None and plugin[0] == recorder,
                  "Qtractor's session holds no Velmaris: it did not load the plug-in",
                  qtractor.lines)
            held = tuple(values or DEFAULTS)
            check(plugin[1] == tuple(struct.unpack("<3f", struct.pack("<3f", *held))),
                  "the state Qtractor saved holds %s, not %s" % (plugin[1], held),
                  qtractor.lines)
        else:
            check(plugin is None, "Qtractor's session holds a plug-in", qtractor.lines)

        output = os.path.join(run_root, "take.wav")
        result = step([take_tool, "take", str(LIMITS["take"]), output, str(FRAMES + 2 * LEAD)]
                      + list(OUTPUTS), env, LIMITS["take"] + 10, lambda: qtractor.lines,
                      "the take")
        for started, name in ((qtractor, "Qtractor"), (jack, "the JACK server")):
            if started.died():
                mishap("%s ended by signal %d while playing" % (name, started.died()),
                       started.lines)
        check(result.returncode == 0, "the take through Qtractor failed: " + result.output.strip(),
              qtractor.lines)
        found = re.search(r"output latency (\d+)", result.output)
        check(found, "the take gave no latency: " + result.output)
        print("Qtractor: " + result.output.strip())
    finally:
        if qtractor:
            qtractor.end()
        jack.end()
    logs = sorted(os.path.join(run_root, f) for f in os.listdir(run_root)
                  if f.startswith("calls."))
    return output, int(found.group(1)), logs, qtractor.lines


def render_case(case, *tools):
    checker, _, _, _, deliverable, _, _ = tools
    with hostrun.WorkFolder("velmaris-qtractor-") as root, Shm():
        os.makedirs(os.path.join(root, "session"))
        os.makedirs(os.path.join(root, "no-clap"))
        audio = os.path.join(root, "input.wav")
        hostrun.write_signal(checker, audio, FRAMES)
        result = hostrun.run([checker, "signal", os.path.join(root, "session", "clip.wav"),
                              str(FRAMES), str(LEAD)], None, 60)
        check(result.returncode == 0, "cannot write the clip", result.lines)

        mishaps = []
        for attempt in range(1, ATTEMPTS + 1):
            try:
                result, host_lines = render_and_compare(root, case, tools, attempt, audio)
                break
            except hostrun.HostMishap as spoilt:
                mishaps.append("run %d: %s" % (attempt, spoilt.summary))
                if attempt == ATTEMPTS:
                    fail("Qtractor or JACK failed by itself in each of %d runs (%s)"
                         % (ATTEMPTS, "; ".join(mishaps)), str(spoilt).splitlines())
        if mishaps:
            print("left out: " + "; ".join(mishaps))
        if case == "wrong":
            hostrun.check_rejected(result)
        elif case != "alone":
            check(result.returncode == 0, "Qtractor's render through the CLAP edition is not "
                  "what Velmaris gives for the same calls", host_lines)


def render_and_compare(root, case, tools, attempt, audio):
    """One run and what Qtractor played compared: with the input (alone) or
    by the replay of the calls; returns that result and Qtractor's last
    words. A run in which Qtractor lost part of the clip (its disk reads
    run in a thread of their own, which a busy machine can hold up) is a
    mishap of the host's."""
    checker, _, _, _, deliverable, _, _ = tools
    take, latency, logs, host_lines = render(root, case, tools, attempt)
    # What Qtractor played for the signal.
    output = os.path.join(root, "run-%d" % attempt, "played.wav")
    result = hostrun.run([checker, "cut", take, output, str(LEAD - latency), str(FRAMES)],
                         None, 60)
    check(result.returncode == 0, "the take is too short: " + result.output, result.lines)
    if case == "alone":
        result = hostrun.run([checker, "same", audio, output], None, 60)
        if result.returncode != 0:
            mishap("Qtractor alone does not give the input back: " + result.output.strip(),
                   host_lines)
        print("Qtractor alone: " + result.output.strip())
        return result, host_lines

    check(logs, "the recorder wrote no log: Qtractor did not load it", host_lines)
    expected = CASES[case][1] or DEFAULTS
    result = hostrun.replay(checker, deliverable, audio, output, expected, logs,
                            LIMITS["replay"])
    if "the input file appears in what no instance read" in result.output:
        mishap("Qtractor did not pass the whole clip to the plug-in", host_lines)
    return result, host_lines


if __name__ == "__main__":
    raise SystemExit(hostrun.main({case: (lambda *args, case=case: render_case(case, *args))
                                   for case in CASES}))
