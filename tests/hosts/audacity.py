#!/usr/bin/env python3
"""Audacity 3.2 renders through Velmaris64, bit for bit what Velmaris gives.

Audacity runs under a private Xvfb with a private HOME and XDG folders, and
with VST_PATH naming a folder that holds only the plug-in: it finds the
plug-in at its first start, validates it in a process of its own and
registers it. Its mod-script-pipe module (enabled in the private
audacity.cfg) takes the commands: import the input, export it untouched (the
host alone must give it back), apply the effect to all of it, export the
result as 32-bit float WAV, remove the tracks and exit.

Audacity 3.2 ignores parameter values that a script gives a VST 2.4 effect,
so the settings reach the plug-in as Audacity keeps them itself: the
plug-in's own chunk in the effect's current settings, restored with
effSetChunk. The block size is Audacity's "Buffer Size" setting (8192 unless
set).

The plug-in Audacity loads is the recorder in the deliverable's place; the
checker replays every call it logged (in the validating process too) through
the deliverable and the reference model and finds the exported file in what
the processing instance wrote.

The script pipe's FIFOs have fixed names per user, so one scripted Audacity
runs at a time: the test takes a lock first.

Audacity 3.2 itself crashes in some runs (seen once in about 40, after it
had taken its first command; the next runs passed), so a run that ends by a
signal is tried again, each try with a log of calls of its own, as Ardour's
exports are. A render counts only from a run that completed cleanly and
replays to the bit; anything else fails at once.

usage: audacity.py CASE CHECKER RECORDER WRONG DELIVERABLE
  CASE: parameters (the host's settings, its default block size), defaults
        (the plug-in's defaults, a block size that does not divide the file),
        wrong (a deliverable one gain step off must fail)
"""

import base64
import errno
import fcntl
import os
import select
import shutil
import struct
import subprocess
import time

import hostrun
from hostrun import check, fail, mishap

FRAMES = 88277  # 2 s and 77 frames: neither 8192 nor 1000 divides it
PARAMETERS = (0.3, 0.7, 0.8)
DEFAULTS = (0.5, 0.5, 1.0)
CASES = {
    # case: (settings Audacity holds, its buffer size or None for its default)
    "parameters": (PARAMETERS, None),
    "defaults": (None, 1000),
    "wrong": (PARAMETERS, None),
}
# Seconds per step; together below the test's own limit in CMakeLists.txt,
# so that every step ends what it started before the test is stopped.
LIMITS = {"lock": 300, "display": 30, "start": 90, "command": 60, "exit": 60, "replay": 120}
ATTEMPTS = 3  # runs of Audacity at most, for one that does not crash
CRASH_REPORT = "Debug report"  # the window Audacity's crash handler opens
# Audacity's names for the effect's own settings and for those it shares
# with the vendor's other VST effects (the block size among them).
EFFECT_ID = "Effect_VST_quillmoth_Velmaris"
SHARED_ID = "Effect_VST_quillmoth_"
PIPE = "/tmp/audacity_script_pipe.%s.%d"  # mod-script-pipe's fixed names
LOCK = "/tmp/velmaris-audacity-script-pipe.%d.lock"
# Audacity's audio layer asks libjack for its devices, and libjack makes its
# metadata database at this fixed path on the way.
JACK_DB = "/dev/shm/jack_db-%d"


class Lock:
    """The lock on the script pipe's names, held while Audacity runs. Its
    file goes when the lock is let go, so a holder checks that the file it
    locked is still the one at the path: one removed in the meantime locks
    nothing. What libjack made meanwhile goes too."""

    def __init__(self):
        self.path = LOCK % os.getuid()
        self.handle = None
        self.jack_db = JACK_DB % os.getuid()
        self.jack_db_was_there = True

    def __enter__(self):
        deadline = time.monotonic() + LIMITS["lock"]
        announced = False
        while True:
            handle = open(self.path, "a")
            try:
                fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
                if os.path.exists(self.path) and os.path.samestat(os.fstat(handle.fileno()),
                                                                  os.stat(self.path)):
                    self.handle = handle
                    self.jack_db_was_there = os.path.exists(self.jack_db)
                    return self
            except OSError as error:
                if error.errno not in (errno.EAGAIN, errno.EACCES, errno.ENOENT):
                    raise
            handle.close()
            announced = wait_for_lock(self.path, deadline, announced)

    def __exit__(self, *exc):
        if not self.jack_db_was_there:
            shutil.rmtree(self.jack_db, ignore_errors=True)
        os.unlink(self.path)
        self.handle.close()
        return False


def take_lock():
    return Lock()


def wait_for_lock(path, deadline, announced):
    """One pause while another holds the lock; returns that it was said."""
    if not announced:
        print("waiting for another scripted Audacity to finish (%s)" % path)
    if time.monotonic() > deadline:
        fail("another scripted Audacity held the script pipe for %d s" % LIMITS["lock"])
    time.sleep(0.5)
    return True


class Display:
    """A private X server; -displayfd picks a free display number. It listens
    on Linux's abstract socket only, so it makes no /tmp/.X11-unix."""

    def __init__(self, root):
        read_end, write_end = os.pipe()
        self.log = open(os.path.join(root, "xvfb.log"), "wb")
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-nolisten", "unix",
             "-screen", "0", "1280x1024x24"], stdout=self.log, stderr=subprocess.STDOUT, pass_fds=(write_end,),
            start_new_session=True, stdin=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + LIMITS["display"]
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.5)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            self.close()
            fail("Xvfb did not start in %d s" % LIMITS["display"],
                 hostrun.tail(os.path.join(root, "xvfb.log")))
        self.name = ":" + number.strip().decode()

    def close(self):
        hostrun.end_group(self.process)
        self.log.close()


def start(root, env, log_path):
    """Starts Audacity in a session of its own, its output going to log_path."""
    with open(log_path, "wb") as log:
        return subprocess.Popen(["audacity"], env=env, cwd=root, stdout=log,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                start_new_session=True)


def script_pipe(process, root, log_path, display):
    """The script pipe of the Audacity just started, once it has opened its
    new project."""
    projects = os.path.join(root, "projects")
    return ScriptPipe(process, log_path, display, lambda: any(
        name.endswith(".aup3unsaved") for name in os.listdir(projects)))


class ScriptPipe:
    """The client end of mod-script-pipe, with a time limit on every step."""

    def __init__(self, process, log_path, display, ready):
        self.process = process
        self.log_path = log_path
        self.display = display
        to_path, from_path = PIPE % ("to", os.getuid()), PIPE % ("from", os.getuid())
        deadline = time.monotonic() + LIMITS["start"]
        self.to_fd = None
        while self.to_fd is None:
            # Opening the write end without blocking fails until Audacity
            # has opened the read end, i.e. until its module is up.
            try:
                self.to_fd = os.open(to_path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as error:
                if error.errno not in (errno.ENXIO, errno.ENOENT):
                    raise
            if self.to_fd is None:
                self.check_alive("while starting")
                if time.monotonic() > deadline:
                    self.stuck("Audacity's script pipe did not open in %d s" % LIMITS["start"],
                               self.host_words())
                time.sleep(0.2)
        fcntl.fcntl(self.to_fd, fcntl.F_SETFL,
                    fcntl.fcntl(self.to_fd, fcntl.F_GETFL) & ~os.O_NONBLOCK)
        # The module listens before Audacity can act on a command, and a
        # command sent too early is never answered: wait for the project,
        # then for Audacity to sit idle in its event loop.
        while not (ready() and idle(process.pid)):
            self.check_alive("while starting")
            if time.monotonic() > deadline:
                self.stuck("Audacity opened no project in %d s" % LIMITS["start"],
                           self.host_words())
            time.sleep(0.2)
        # Audacity opens its answer FIFO for writing next; a reader that does
        # not block lets that open through.
        self.from_fd = os.open(from_path, os.O_RDONLY | os.O_NONBLOCK)
        self.pending = b""

    def host_words(self):
        return host_words(self.log_path, self.display)

    def stuck(self, message, words):
        """Audacity did not go on: a crash when it shows its own crash
        report (it waits on that window instead of ending)."""
        if CRASH_REPORT in window_titles(self.display):
            mishap(message + ", showing its crash report", words)
        fail(message, words)

    def check_alive(self, when):
        if self.process.poll() is not None:
            ended("Audacity ended %s (status %s)" % (when, self.process.returncode),
                  self.process.returncode, self.host_words())

    def command(self, text):
        os.write(self.to_fd, (text + "\n").encode())
        deadline = time.monotonic() + LIMITS["command"]
        lines = []
        while True:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                line = line.decode(errors="replace")
                if line == "" and lines and lines[-1].startswith("BatchCommand finished:"):
                    check(lines[-1] == "BatchCommand finished: OK",
                          "Audacity could not do %r: %s" % (text, " / ".join(lines)),
                          self.host_words())
                    return lines[:-1]
                lines.append(line)
            self.check_alive("during %r" % text)
            if time.monotonic() > deadline:
                self.stuck("Audacity did not finish %r in %d s" % (text, LIMITS["command"]),
                           lines + self.host_words())
            ready, _, _ = select.select([self.from_fd], [], [], 0.2)
            if ready:
                # No data at all means Audacity has not opened its end yet.
                self.pending += os.read(self.from_fd, 65536)

    def apply_and_export(self, output):
        """Applies the effect to all the project holds, exports the result to
        output and empties the project."""
        self.command("SelectAll:")
        self.command("Velmaris:")
        self.command('Export2: Filename="%s" NumChannels=2' % output)
        self.command("SelectAll:")
        self.command("RemoveTracks:")

    def exit(self):
        """Exit: without waiting for an answer; the pipe stays open until
        Audacity has gone, since it may abort when its client leaves first."""
        os.write(self.to_fd, b"Exit:\n")
        try:
            self.process.wait(timeout=LIMITS["exit"])
        except subprocess.TimeoutExpired:
            self.stuck("Audacity did not exit in %d s" % LIMITS["exit"], self.host_words())
        finally:
            os.close(self.to_fd)
            os.close(self.from_fd)
        if self.process.returncode != 0:
            ended("Audacity exited with status %s" % self.process.returncode,
                  self.process.returncode, self.host_words())


def ended(message, status, words):
    """Audacity's process is gone before its time: by a signal, a crash."""
    if status is not None and status < 0:
        mishap(message, words)
    fail(message, words)


def scripted_run(root, env, display, record_prefix, commands):
    """Runs Audacity with its script pipe: commands(pipe, attempt) and Exit.
    A run that crashed is tried again (ATTEMPTS in all), each try logging
    its calls under record_prefix-ATTEMPT. Returns the attempt that ran
    cleanly and the log of that Audacity."""
    crashes = []
    for attempt in range(1, ATTEMPTS + 1):
        log_path = os.path.join(root, "audacity-%d.log" % attempt)
        forget_projects(root)
        remove_stale_pipes()
        process = start(root, dict(env, VELMARIS_RECORD_LOG="%s-%d" % (record_prefix, attempt)),
                        log_path)
        try:
            started = time.monotonic()
            pipe = script_pipe(process, root, log_path, display)
            print("Audacity took its first command after %.1f s" % (time.monotonic() - started))
            commands(pipe, attempt)
            pipe.exit()
            print("Audacity exited after %.1f s" % (time.monotonic() - started))
            if crashes:
                print("left out: " + "; ".join(crashes))
            return attempt, log_path
        except hostrun.HostMishap as crash:
            print("run %d: %s; trying again" % (attempt, crash.summary))
            crashes.append("run %d: %s" % (attempt, crash.summary))
        finally:
            hostrun.end_group(process)
            remove_pipes()
    fail("Audacity crashed in each of %d runs (%s)" % (ATTEMPTS, "; ".join(crashes)),
         hostrun.tail(log_path))


def logs_of(record_prefix):
    """The call logs the recorder wrote under record_prefix, one per
    process and instance."""
    folder, stem = os.path.split(record_prefix)
    return sorted(os.path.join(folder, f) for f in os.listdir(folder)
                  if f.startswith(stem + "."))


def host_words(log_path, display):
    """What Audacity printed, and the titles of its windows: a dialog it
    waits on ("Incompatible plugin(s) found", a crash report) tells more."""
    words = hostrun.tail(log_path)
    titles = window_titles(display)
    if titles:
        words.append("Audacity's windows: " + ", ".join(titles))
    return words


def window_titles(display):
    if not shutil.which("xwininfo"):
        return []
    result = hostrun.run(["xwininfo", "-root", "-children"], dict(os.environ, DISPLAY=display), 10)
    return sorted({line.split('"')[1].strip() for line in result.lines
                   if line.count('"') >= 2 and line.split('"')[1] not in ("", "audacity")})


def idle(pid, seconds=1.0, share=0.2):
    """Whether the process used less than share of one processor for a
    while. Audacity never sits quite still (its timers and meters tick), but
    while it starts up it works flat out."""
    def used():
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    try:
        before = used()
        time.sleep(seconds)
        return used() - before < share * seconds * os.sysconf("SC_CLK_TCK")
    except OSError:
        return False


def settings_group(path, settings_id=EFFECT_ID):
    """A group name of pluginsettings.cfg: the settings' ID in base64, with
    the escapes wxWidgets' configuration files use."""
    encoded = base64.b64encode(settings_id.encode()).decode().replace("=", "\\=")
    return "[pluginsettings/base64\\:%s/%s]" % (encoded, path)


def write_configuration(root):
    folder = os.path.join(root, "config", "audacity")
    os.makedirs(folder)
    module = "/usr/lib/audacity/modules/mod-script-pipe.so"
    check(os.path.exists(module), "%s is missing: install audacity" % module)
    # The module loads without a question only when the date matches.
    stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(os.stat(module).st_mtime))
    os.makedirs(os.path.join(root, "projects"))
    with open(os.path.join(folder, "audacity.cfg"), "w") as out:
        out.write("\n".join([
            # A configuration of this version, so that none of it is reset.
            "PrefsVersion=1.1.1r1", "[Version]", "Major=3", "Minor=2", "Micro=4",
            "[GUI]", "ShowSplashScreen=0", "EmptyCanBeDirty=0",
            "[Module]", "mod-script-pipe=1",
            "[ModulePath]", "mod-script-pipe=" + module,
            "[ModuleDateTime]", "mod-script-pipe=" + stamp,
            "[Directories]", "TempDir=" + os.path.join(root, "projects"),
            # WAV exports as 32-bit float (SF_FORMAT_WAV, SF_FORMAT_FLOAT).
            "[FileFormats]", "ExportFormat_SF1=65536",
            "[FileFormats/ExportFormat_SF1_Type]", "WAV_10000=6", ""]))


def settings_of_others(path, ours):
    """The lines of Audacity's plug-in settings file outside the groups
    whose names start with one of ours, to write ours after; a new file's
    first line when there are none."""
    kept = []
    if os.path.exists(path):
        with open(path) as stream:
            skipping = False
            for line in stream.read().splitlines():
                if line.startswith("["):
                    skipping = line.startswith(ours)
                if not skipping:
                    kept.append(line)
    return kept or ["pluginsettingsversion=1.0"]


def write_effect_settings(root, settings, buffer_size):
    """The effect's settings as Audacity keeps them, written once the
    plug-in is registered: Audacity sets the factory defaults (and with
    them the current settings) from a new instance the first time it loads
    the effect, unless they are marked as done."""
    path = os.path.join(root, "config", "audacity", "pluginsettings.cfg")
    kept = settings_of_others(path, (settings_group("")[:-2], settings_group("", SHARED_ID)[:-2]))

    def preset(values):
        chunk = base64.b64encode(struct.pack("<3f", *values)).decode()
        return ["UniqueID=%d" % 0x76656C6D, "Version=1", "Elements=3", "Chunk=" + chunk]

    if settings:
        kept += [settings_group("private/FactoryDefaults")] + preset(DEFAULTS) + \
            ["Initialized=1", settings_group("private/CurrentSettings")] + preset(settings)
    if buffer_size:
        kept += [settings_group("shared/Options", SHARED_ID), "BufferSize=%d" % buffer_size]
    with open(path, "w") as out:
        out.write("\n".join(kept) + "\n")


def registered(root, plugin):
    """What Audacity's registry says about the plug-in file: the entry of
    the effect it found in it (the path and ";0"), else the entry of the
    file alone, which it writes when the file held no effect it could use."""
    entries, current = {}, None
    with open(registry_path(root)) as registry:
        for line in registry:
            line = line.rstrip("\n")
            if line.startswith("["):
                current = None
            elif current is None and line in ("Path=%s;0" % plugin, "Path=%s" % plugin):
                current = entries.setdefault(line[5:], {})
            elif current is not None and "=" in line:
                key, value = line.split("=", 1)
                current[key] = value
    entry = entries.get(plugin + ";0", entries.get(plugin, {}))
    if entry:
        entry["Path"] = plugin + ";0" if plugin + ";0" in entries else plugin
    return entry


REGISTERED = {"Name": "Velmaris", "Vendor": "quillmoth", "Enabled": "1", "Valid": "1",
              "EffectType": "Process", "EffectFamily": "VST"}


def render_case(case, checker, recorder, wrong, deliverable):
    checker, recorder, wrong, deliverable = map(os.path.abspath,
                                                (checker, recorder, wrong, deliverable))
    settings, buffer_size = CASES[case]
    with take_lock(), hostrun.WorkFolder("velmaris-audacity-") as root:
        audio = os.path.join(root, "input.wav")
        hostrun.write_signal(checker, audio, FRAMES)
        plugin_folder = os.path.join(root, "plugins")
        os.makedirs(plugin_folder)
        plugin = os.path.join(plugin_folder, os.path.basename(recorder))
        shutil.copy2(recorder, plugin)
        record_prefix = os.path.join(root, "calls")
        target = wrong if case == "wrong" else deliverable
        display = Display(root)
        print("Xvfb on display " + display.name)
        try:
            env = hostrun.private_environment(root, {
                "DISPLAY": display.name, "VST_PATH": plugin_folder, "NO_AT_BRIDGE": "1",
                "GDK_BACKEND": "x11", "LD_PRELOAD": plugin, "VELMARIS_RECORD_TARGET": target,
                "VELMARIS_RECORD_LOG": record_prefix + "-register",
                "VELMARIS_WRONG_TARGET": deliverable})
            write_configuration(root)
            # First start: Audacity finds the plug-in, validates it in a
            # process of its own and registers it. That process starts the
            # script module too and takes over the pipe's names, so this
            # start cannot be scripted; it ends once the registry is written.
            register_log = os.path.join(root, "audacity-registers.log")
            started = time.monotonic()
            entry = register(root, env, plugin, register_log, display.name)
            for key, value in REGISTERED.items():
                check(entry.get(key) == value, "Audacity registered the plug-in with %s=%r, "
                      "expected %r (its entry: %s)" % (key, entry.get(key), value, entry),
                      host_words(register_log, display.name))
            print("Audacity registered the plug-in enabled, as %r by %r, in %.1f s"
                  % (entry["Name"], entry["Vendor"], time.monotonic() - started))
            write_effect_settings(root, settings, buffer_size)

            def commands(pipe, attempt):
                pipe.command('Import2: Filename="%s"' % audio)
                pipe.command('Export2: Filename="%s" NumChannels=2' % alone_file(attempt))
                pipe.apply_and_export(output_file(attempt))

            def alone_file(attempt):
                return os.path.join(root, "alone-%d.wav" % attempt)

            def output_file(attempt):
                return os.path.join(root, "output-%d.wav" % attempt)

            attempt, log_path = scripted_run(root, env, display.name, record_prefix, commands)
            alone, output = alone_file(attempt), output_file(attempt)
        finally:
            display.close()

        words = hostrun.tail(log_path)
        result = hostrun.run([checker, "same", audio, alone], None, 60)
        check(result.returncode == 0, "Audacity alone does not give the input back: "
              + result.output.strip(), words)
        print("Audacity alone: " + result.output.strip())

        logs = logs_of(record_prefix + "-register") + logs_of("%s-%d" % (record_prefix, attempt))
        check(logs, "the recorder wrote no log: Audacity did not load it", words)
        expected = settings or DEFAULTS
        result = hostrun.replay(checker, deliverable, audio, output, expected, logs,
                                LIMITS["replay"])
        if case == "wrong":
            hostrun.check_rejected(result)
        else:
            check(result.returncode == 0, "Audacity's render is not what Velmaris gives for the "
                  "same calls", words)


def register(root, env, plugin, log_path, display):
    """Starts Audacity until it has registered the plug-in; returns the
    registry's entry. A run that crashed is tried again."""
    crashes = []
    for attempt in range(1, ATTEMPTS + 1):
        process = start(root, env, log_path)
        try:
            registration(root, process, plugin, log_path, display)
            crash = None
        except hostrun.HostMishap as crashed_run:
            crash = crashed_run.summary
        finally:
            hostrun.end_group(process)
        # Ended, Audacity may have been in the middle of saving the registry.
        restore_interrupted_saves(root)
        entry = registered(root, plugin) if os.path.exists(registry_path(root)) else {}
        if crash is None and "Valid" not in entry:
            crash = "the registry lost the plug-in's entry as Audacity was ended"
        if crash is None:
            if crashes:
                print("left out: " + "; ".join(crashes))
            break
        print("registering, run %d: %s; trying again" % (attempt, crash))
        crashes.append("run %d: %s" % (attempt, crash))
        if os.path.exists(registry_path(root)):
            os.unlink(registry_path(root))
    else:
        fail("Audacity failed by itself in each of %d runs while registering (%s)"
             % (ATTEMPTS, "; ".join(crashes)), hostrun.tail(log_path))
    forget_projects(root)
    return entry


def registration(root, process, plugin, log_path, display):
    """The registry's entry of the plug-in once the Audacity just started
    has validated and registered it."""
    deadline = time.monotonic() + LIMITS["start"]
    while True:
        entry = registered(root, plugin) if os.path.exists(registry_path(root)) else {}
        if "Valid" in entry and not children_of(process.pid):
            return entry
        if process.poll() is not None:
            ended("Audacity ended before it registered the plug-in (status %s)"
                  % process.returncode, process.returncode, host_words(log_path, display))
        if time.monotonic() > deadline:
            fail("Audacity did not register the plug-in in %d s" % LIMITS["start"],
                 host_words(log_path, display))
        time.sleep(0.3)


def restore_interrupted_saves(root):
    """Audacity saves a configuration file by renaming it to NAME.bkp and
    writing NAME anew; one ended in between leaves the backup, the last
    whole file, which goes back in place."""
    folder = os.path.join(root, "config", "audacity")
    for name in os.listdir(folder):
        if name.endswith(".cfg.bkp"):
            os.replace(os.path.join(folder, name), os.path.join(folder, name[:-len(".bkp")]))


def forget_projects(root):
    """An Audacity that was ended (or crashed) leaves a project to recover,
    which the next one would ask about: the private configuration forgets
    it."""
    restore_interrupted_saves(root)
    config = os.path.join(root, "config", "audacity", "audacity.cfg")
    with open(config) as stream:
        lines = stream.read().splitlines()
    kept, skipping = [], False
    for line in lines:
        if line.startswith("["):
            skipping = line == "[ActiveProjects]"
        if not skipping:
            kept.append(line)
    with open(config, "w") as stream:
        stream.write("\n".join(kept) + "\n")
    projects = os.path.join(root, "projects")
    shutil.rmtree(projects)
    os.makedirs(projects)


def children_of(pid):
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid and fields[0] != "Z":
                found.append(int(name))
    return found


def registry_path(root):
    return os.path.join(root, "config", "audacity", "pluginregistry.cfg")


def remove_stale_pipes():
    """Under the lock no scripted Audacity of ours runs; FIFOs left by one
    that died must not catch the next client. One with a reader belongs to
    an Audacity that is not ours: the test stops rather than talk to it."""
    check(not pipe_has_reader(), "another Audacity serves the script pipe %s"
          % (PIPE % ("to", os.getuid())))
    remove_pipes()


def remove_pipes():
    """Audacity leaves its FIFOs behind when it exits."""
    for direction in ("to", "from"):
        try:
            os.unlink(PIPE % (direction, os.getuid()))
        except FileNotFoundError:
            pass


def pipe_has_reader():
    try:
        fd = os.open(PIPE % ("to", os.getuid()), os.O_WRONLY | os.O_NONBLOCK)
    except OSError:
        return False
    os.close(fd)
    return True


if __name__ == "__main__":
    raise SystemExit(hostrun.main({case: (lambda *args, case=case: render_case(case, *args))
                                   for case in CASES}))
