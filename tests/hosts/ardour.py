#!/usr/bin/env python3
"""Ardour 7 renders through Velmaris64, bit for bit what Velmaris gives.

A session is made headless with ardour7-lua: 44.1 kHz, one stereo track
wired to the master bus, the plug-in (LXVST) inserted pre-fader and its
parameters set. The input file goes in as a region (the session file gets the
source and region that an embedding import writes) and ardour7-export
renders the master bus to a 32-bit float WAV.

The plug-in Ardour loads is the recorder in the deliverable's place; the
checker replays every call it logged through the deliverable and the
reference model and finds the exported file in what the plug-in wrote.

Ardour 7.3's exporter crashes in some runs and a crashed run can leave a
damaged file, so a render counts only when two clean runs agree.

usage: ardour.py CASE CHECKER RECORDER WRONG DELIVERABLE
  CASE: alone (no plug-in: the host gives the input back), parameters,
        defaults, wrong (a deliverable one gain step off must fail)
"""

import os
import shutil
import xml.etree.ElementTree as ElementTree

import hostrun
from hostrun import check, fail

FRAMES = 88277  # 2 s and 77 frames: neither 256 nor 1024 divides it
RATE = 44100
PARAMETERS = {"Freq": 0.3, "Reso": 0.7, "Output": 0.8}
DEFAULTS = (0.5, 0.5, 1.0)
LIMITS = {"scan": 60, "session": 120, "export": 120, "replay": 120}
ATTEMPTS = 6  # exports at most, for two clean runs that agree
SESSION_ATTEMPTS = 3

SESSION_SCRIPT = """
local session = create_session(%(folder)s, "render", %(rate)d)
assert(session, "no session")
local tracks = Session:new_audio_track(2, 2, nil, 1, "input",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "no track")
local track = tracks:front()
-- New tracks are wired to the master bus by a thread of their own, which a
-- busy machine may run only after the session is saved: wire it here.
local master = Session:master_out()
for channel = 0, 1 do
  assert(track:output():audio(channel):connect(master:input():audio(channel):name()) == 0,
         "cannot wire the track to the master bus")
end
if %(with_plugin)s then
  local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Velmaris", ARDOUR.PluginType.LXVST, "")
  assert(not plugin:isnil(), "Ardour does not know the plug-in Velmaris")
  assert(track:add_processor_by_index(plugin, 0, nil, true), "cannot insert the plug-in")
  %(settings)s
end
Session:save_state("", false, false, false, false, false)
close_session()
print("session made")
"""


class Ardour:
    def __init__(self, root, plugin_folder, extra_env):
        self.root = root
        env = {"LXVST_PATH": plugin_folder, "VST_PATH": plugin_folder}
        env.update(extra_env)
        self.env = hostrun.private_environment(root, env)
        self.logs = os.path.join(root, "host-logs")
        os.makedirs(self.logs)

    def step(self, name, command, limit, env=None, may_hang=False):
        """Runs one Ardour program; one that overruns its limit fails the test
        unless may_hang says the caller retries it."""
        log = os.path.join(self.logs, "%s.log" % name)
        result = hostrun.run(command, env or self.env, limit, cwd=self.root, log_path=log)
        check(may_hang or not result.timed_out,
              "Ardour's %s did not finish in %d s: ended" % (name, limit), result.lines)
        return result


def lua_string(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def scan(ardour, plugin):
    """Indexes the plug-in into the private cache, as Ardour's discovery does."""
    env = dict(ardour.env, LD_LIBRARY_PATH="/usr/lib/ardour7")
    result = ardour.step("scan", ["/usr/lib/ardour7/ardour-vst-scanner", "-f", plugin],
                         LIMITS["scan"], env)
    check(result.returncode == 0, "Ardour's scanner failed on %s" % plugin, result.lines)


def make_session(ardour, with_plugin, settings):
    script = os.path.join(ardour.root, "session.lua")
    lines = ["ARDOUR.LuaAPI.set_processor_param(plugin, %d, %r)" % (index, value)
             for index, value in settings]
    with open(script, "w") as out:
        out.write(SESSION_SCRIPT % {
            "folder": lua_string(os.path.join(ardour.root, "session")), "rate": RATE,
            "with_plugin": "true" if with_plugin else "false", "settings": "\n  ".join(lines)})
    # ardour7-lua, like the exporter, crashes in some runs: each try starts
    # from no session folder.
    folder = os.path.join(ardour.root, "session")
    failures = []
    for attempt in range(1, SESSION_ATTEMPTS + 1):
        shutil.rmtree(folder, ignore_errors=True)
        result = ardour.step("session-%d" % attempt, ["ardour7-lua", script], LIMITS["session"],
                             may_hang=True)
        if result.returncode == 0 and not result.timed_out and "session made" in result.output:
            if failures:
                print("ardour7-lua: left out " + "; ".join(failures))
            break
        failures.append("run %d: %s" % (attempt, "did not finish in %d s" % LIMITS["session"]
                                        if result.timed_out else "status %s" % result.returncode))
    else:
        fail("ardour7-lua could not make the session in %d tries (%s)"
             % (SESSION_ATTEMPTS, "; ".join(failures)), result.lines)
    return os.path.join(ardour.root, "session", "render.ardour")


def add_region(session_file, audio_file):
    """The source, region and session range that embedding audio_file
    writes. Positions in samples, which Ardour 7 still reads."""
    tree = ElementTree.parse(session_file)
    root = tree.getroot()
    next_id = int(root.get("id-counter"))

    def new_id():
        nonlocal next_id
        next_id += 1
        return str(next_id)

    sources = root.find("Sources")
    source_ids = []
    for channel in (0, 1):
        source_ids.append(new_id())
        ElementTree.SubElement(sources, "Source", {
            "name": audio_file, "type": "audio", "flags": "", "id": source_ids[-1],
            "captured-for": "", "take-id": "", "channel": str(channel), "origin": audio_file,
            "gain": "1"})
    playlists = root.findall("Playlists/Playlist")
    check(len(playlists) == 1, "the session has %d playlists, expected 1" % len(playlists))
    region = {
        "name": "input", "muted": "0", "opaque": "1", "locked": "0", "video-locked": "0",
        "automatic": "0", "whole-file": "0", "import": "0", "external": "0",
        "sync-marked": "0", "left-of-split": "0", "right-of-split": "0", "hidden": "0",
        "position-locked": "0", "valid-transients": "0", "start": "0", "length": str(FRAMES),
        "position": "0", "sync-position": "0", "ancestral-start": "0", "ancestral-length": "0",
        "stretch": "1", "shift": "1", "layering-index": "0", "tags": "",
        "envelope-active": "0", "scale-amplitude": "1", "type": "audio", "first-edit": "nothing",
        # No fades: the region must reach the track as it is in the file.
        "default-fade-in": "0", "default-fade-out": "0", "fade-in-active": "0",
        "fade-out-active": "0", "id": new_id(), "channels": "2",
        "source-0": source_ids[0], "source-1": source_ids[1],
        "master-source-0": source_ids[0], "master-source-1": source_ids[1],
    }
    ElementTree.SubElement(playlists[0], "Region", region)
    wired = [port.find("Connection").get("other") if port.find("Connection") is not None else None
             for port in root.findall("Routes/Route/IO[@direction='Output']/Port")
             if port.get("name", "").startswith("input/")]
    check(wired == ["Master/audio_in 1", "Master/audio_in 2"],
          "the session's track is wired to %s, not to the master bus" % wired)
    ElementTree.SubElement(root.find("Locations"), "Location", {
        "id": new_id(), "name": "session", "start": "0", "end": str(FRAMES),
        "flags": "IsSessionRange", "locked": "0", "timestamp": "0", "cue": "0"})
    root.set("id-counter", str(next_id + 1))
    tree.write(session_file, xml_declaration=True, encoding="UTF-8")


def logs_of(record_prefix, attempt):
    if not record_prefix:
        return []
    folder = os.path.dirname(record_prefix)
    stem = os.path.basename(record_prefix) + "-%d." % attempt
    return sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.startswith(stem))


def export(ardour, checker, record_prefix=None, runs_needed=2):
    """Exports until runs_needed clean runs give the same file; returns it
    and, for recorded runs, the logs of the run that is kept."""
    clean = []
    crashes = []
    session = os.path.join(ardour.root, "session")
    for attempt in range(1, ATTEMPTS + 1):
        output = os.path.join(ardour.root, "export-%d.wav" % attempt)
        env = dict(ardour.env)
        if record_prefix:
            env["VELMARIS_RECORD_LOG"] = "%s-%d" % (record_prefix, attempt)
        result = ardour.step("export-%d" % attempt,
                             ["ardour7-export", "-b", "float", "-o", output, session, "render"],
                             LIMITS["export"], env, may_hang=True)
        # The exporter that crashes in some runs also hangs in some: a run
        # that overran its limit is left out like a crashed one.
        if result.timed_out:
            crashes.append("run %d: did not finish in %d s" % (attempt, LIMITS["export"]))
            continue
        if result.returncode != 0 or "* Done." not in result.output or not os.path.exists(output):
            crashes.append("run %d: status %s; %s" % (attempt, result.returncode,
                                                      " / ".join(result.lines[-3:])))
            continue
        agreeing = [earlier for earlier, _ in clean
                     # Sample for sample: the file's PEAK chunk holds a time stamp.
                     if hostrun.run([checker, "same", earlier, output], None, 60).returncode == 0]
        if agreeing or runs_needed == 1:
            if agreeing:
                print("ardour7-export: run %d agrees with an earlier clean run" % attempt)
            if crashes:
                print("left out: " + "; ".join(crashes))
            return output, logs_of(record_prefix, attempt)
        clean.append((output, attempt))
    fail("ardour7-export gave no two clean runs that agree in %d attempts (%d clean)"
         % (ATTEMPTS, len(clean)), crashes + hostrun.tail(os.path.join(
             ardour.logs, "export-%d.log" % ATTEMPTS)))


def render_case(case, checker, recorder, wrong, deliverable):
    with hostrun.WorkFolder("velmaris-ardour-") as root:
        audio = os.path.join(root, "input.wav")
        hostrun.write_signal(checker, audio, FRAMES)

        plugin_folder = os.path.join(root, "plugins")
        os.makedirs(plugin_folder)
        with_plugin = case != "alone"
        record_prefix = os.path.join(root, "calls")
        extra = {}
        if with_plugin:
            # The recorder sits in the deliverable's place and is preloaded, so
            # that it sees what rand() gives each instance.
            shutil.copy2(recorder, plugin_folder)
            target = deliverable
            if case == "wrong":
                extra["VELMARIS_WRONG_TARGET"] = deliverable
                target = wrong
            extra.update({"VELMARIS_RECORD_TARGET": target, "VELMARIS_RECORD_LOG": record_prefix +
                          "-session", "LD_PRELOAD": os.path.join(plugin_folder,
                                                                 os.path.basename(recorder))})
        ardour = Ardour(root, plugin_folder, extra)
        if with_plugin:
            scan(ardour, os.path.join(plugin_folder, os.path.basename(recorder)))
        names = list(PARAMETERS)
        settings = [(names.index(n), v) for n, v in PARAMETERS.items()] \
            if case in ("parameters", "wrong") else []
        session_file = make_session(ardour, with_plugin, settings)
        add_region(session_file, audio)

        output, logs = export(ardour, checker, record_prefix if with_plugin else None,
                              1 if case == "wrong" else 2)
        if case == "alone":
            result = hostrun.run([checker, "same", audio, output], None, 60)
            check(result.returncode == 0, "Ardour alone does not give the input back: "
                  + result.output.strip(), hostrun.tail(os.path.join(ardour.logs, "export-1.log")))
            print("Ardour alone: " + result.output.strip())
            return

        check(logs, "the recorder wrote no log in the export run: Ardour did not load it",
              hostrun.tail(os.path.join(ardour.logs, "export-1.log")))
        expected = [PARAMETERS[n] for n in names] if settings else DEFAULTS
        # The scanner's and the session's calls are replayed too; the file
        # must come from the export run's instance.
        earlier = sorted(os.path.join(root, f) for f in os.listdir(root)
                         if f.startswith("calls-session."))
        result = hostrun.replay(checker, deliverable, audio, output, expected, earlier + logs,
                                LIMITS["replay"])
        if case == "wrong":
            hostrun.check_rejected(result)
            return
        check(result.returncode == 0, "Ardour's render is not what Velmaris gives for the same "
              "calls", hostrun.tail(os.path.join(ardour.logs, "export-1.log")))


if __name__ == "__main__":
    raise SystemExit(hostrun.main({case: (lambda *args, case=case: render_case(case, *args))
                                   for case in ("alone", "parameters", "defaults", "wrong")}))
