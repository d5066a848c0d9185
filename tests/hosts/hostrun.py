"""Running third-party hosts from the tests: private folders, time limits,
and the host's own words when something goes wrong.

Every process is started in a session of its own, so that a time limit or a
failure ends it together with whatever it started (scanners, validators,
wrapper scripts), and nothing else.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


class HostFailure(Exception):
    """A step failed; the message says which and what the host said."""


class HostMishap(HostFailure):
    """The host spoilt the run by a fault of its own that some hosts show
    now and then: its process ended by a signal, or it dropped part of the
    audio it played. A test may try again."""

    def __init__(self, text, summary):
        super().__init__(text)
        self.summary = summary


def with_host_words(message, log_lines):
    lines = [line for line in log_lines if line.strip()]
    if lines:
        message += "\n--- the host's own words ---\n" + "\n".join(lines[-60:])
    return message


def fail(message, log_lines=()):
    raise HostFailure(with_host_words(message, log_lines))


def mishap(message, log_lines=()):
    raise HostMishap(with_host_words(message, log_lines), message)


def tail(path, count=60):
    try:
        with open(path, errors="replace") as stream:
            return stream.read().splitlines()[-count:]
    except OSError:
        return []


def end_group(process, grace=3.0):
    """Ends the process group of a child started with start_new_session."""
    if process.poll() is not None:
        # The leader has gone; its children may still be there.
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except (ProcessLookupError, PermissionError):
            return
        try:
            process.wait(timeout=grace)
            break
        except subprocess.TimeoutExpired:
            continue
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


class Run:
    """The outcome of one host process: exit status and its output."""

    def __init__(self, returncode, output, timed_out, seconds):
        self.returncode = returncode
        self.output = output
        self.timed_out = timed_out
        self.seconds = seconds

    @property
    def lines(self):
        return self.output.splitlines()

    @property
    def crashed(self):
        return self.returncode is not None and self.returncode < 0


def run(command, env, limit, cwd=None, stdin_text=None, log_path=None):
    """Runs command with a time limit; stdout and stderr go to log_path (a
    file, so that a chatty host cannot block on a full pipe)."""
    scratch_log = log_path is None
    if scratch_log:
        handle, log_path = tempfile.mkstemp(prefix="host-", suffix=".log")
        os.close(handle)
    started = time.monotonic()
    with open(log_path, "wb") as log:
        process = subprocess.Popen(command, env=env, cwd=cwd, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.PIPE if stdin_text is not None
                                   else subprocess.DEVNULL,
                                   start_new_session=True)
        timed_out = False
        try:
            if stdin_text is not None:
                process.communicate(stdin_text.encode(), timeout=limit)
            else:
                process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            timed_out = True
        finally:
            end_group(process)
    with open(log_path, errors="replace") as stream:
        output = stream.read()
    if scratch_log:
        os.unlink(log_path)
    return Run(process.returncode, output, timed_out, time.monotonic() - started)


def private_environment(root, extra=None):
    """An environment whose home and XDG folders lie under root, so that no
    user setup is read or written, with the locale fixed."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.path.join(root, "home"),
        "XDG_CONFIG_HOME": os.path.join(root, "config"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
        "TMPDIR": os.path.join(root, "tmp"),
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
    }
    for key in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                "TMPDIR"):
        os.makedirs(env[key], exist_ok=True)
    os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
    if extra:
        env.update(extra)
    return env


def check(condition, message, log_lines=()):
    if not condition:
        fail(message, log_lines)


def write_signal(checker, audio, frames):
    """Has the checker write the test signal of `frames` frames to audio."""
    result = run([checker, "signal", audio, str(frames)], None, 60)
    check(result.returncode == 0, "cannot write the input file", result.lines)


def replay(checker, deliverable, audio, output, expected, calls, limit):
    """Has the checker replay the recorded calls through the deliverable and
    the reference model, expecting the controls `expected` and the host's
    file `output` from `audio`; prints and returns what it said."""
    command = [checker, "replay", "--plugin", deliverable, "--input", audio, "--output",
               output, "--expect", ",".join(repr(v) for v in expected), "--calls"] + list(calls)
    result = run(command, None, limit)
    print(result.output)
    return result


def check_rejected(result):
    """The replay through a deliverable whose output gain is one step off
    must fail, and on the audio."""
    check(result.returncode != 0, "the replay did not notice a deliverable whose output "
          "gain is one step off")
    check("differ" in result.output, "the replay failed, but not on the audio", result.lines)
    print("as it must, the replay rejects the wrong deliverable")


def main(tests):
    """Runs the named test (argv[1]) from the table; prints a closing line."""
    name = sys.argv[1] if len(sys.argv) > 1 else ""
    if name not in tests:
        print("usage: %s {%s} [arguments]" % (sys.argv[0], "|".join(sorted(tests))),
              file=sys.stderr)
        return 2
    started = time.monotonic()
    try:
        tests[name](*sys.argv[2:])
    except HostFailure as failure:
        print("FAILED %s: %s" % (name, failure), file=sys.stderr)
        return 1
    print("passed %s in %.1f s" % (name, time.monotonic() - started))
    return 0


class WorkFolder:
    """A private folder for one test, removed afterwards unless
    VELMARIS_HOSTS_KEEP is set (then its path is printed)."""

    def __init__(self, prefix):
        self.path = tempfile.mkdtemp(prefix=prefix)

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        if os.environ.get("VELMARIS_HOSTS_KEEP"):
            print("kept: " + self.path)
        else:
            shutil.rmtree(self.path, ignore_errors=True)
        return False
