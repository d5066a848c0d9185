#!/usr/bin/env python3
"""Ardour 7 renders through the VST3 edition, bit for bit what Velmaris gives.

The session, the region and the export are those of the real-host test of
Velmaris64 (ardour.py), with the plug-in inserted as VST3 by its name and
found through VST3_PATH, after Ardour's VST3 scanner has indexed it into
the private cache. The bundle Ardour loads is the recording one, which logs
every call as the VST 2 edition's calls that give the same bits; the
real-host checker replays them through Velmaris64 and the reference model
and finds the exported file in what the plug-in wrote.

Ardour hands parameter values over in the next process call and saves the
processor's state as it is then, so the session script lets the engine run
a few cycles before it saves.

usage: ardour_vst3.py CASE CHECKER RECORDER VST3_LIBRARY DELIVERABLE
  CASE: parameters (set by the session), defaults (as the edition gives them)
"""

import os

import ardour
import hostrun
from hostrun import check

VST_INSERT = '"Velmaris", ARDOUR.PluginType.LXVST'
VST3_INSERT = '"Velmaris", ARDOUR.PluginType.VST3'
SAVE = 'Session:save_state('
# Half a second of the engine's cycles, for the values to reach the processor.
RUN_BEFORE_SAVE = 'ARDOUR.LuaAPI.usleep(500000)\n' + SAVE


def scan(ardour_host, bundle):
    env = dict(ardour_host.env, LD_LIBRARY_PATH="/usr/lib/ardour7")
    result = ardour_host.step("scan", ["/usr/lib/ardour7/ardour-vst3-scanner", "-f", bundle],
                              ardour.LIMITS["scan"], env)
    check(result.returncode == 0, "Ardour's VST3 scanner failed on %s" % bundle, result.lines)


def render_case(case, checker, recorder, vst3_library, deliverable):
    check(VST_INSERT in ardour.SESSION_SCRIPT and SAVE in ardour.SESSION_SCRIPT,
          "ardour.py no longer inserts the plug-in as %s and saves with %s" % (VST_INSERT, SAVE))
    ardour.SESSION_SCRIPT = ardour.SESSION_SCRIPT.replace(VST_INSERT, VST3_INSERT).replace(
        SAVE, RUN_BEFORE_SAVE)
    bundle = os.path.dirname(os.path.dirname(os.path.dirname(recorder)))
    with hostrun.WorkFolder("velmaris-ardour-vst3-") as root:
        audio = os.path.join(root, "input.wav")
        hostrun.write_signal(checker, audio, ardour.FRAMES)

        # VST3_PATH holds the recording bundle alone; no VST 2 folder at all.
        no_vst = os.path.join(root, "no-vst")
        os.makedirs(no_vst)
        record_prefix = os.path.join(root, "calls")
        ardour_host = ardour.Ardour(root, no_vst, {
            "VST3_PATH": os.path.dirname(bundle),
            "VELMARIS_RECORD_TARGET": vst3_library,
            "VELMARIS_RECORD_LOG": record_prefix + "-session",
            "LD_PRELOAD": recorder})
        scan(ardour_host, bundle)
        names = list(ardour.PARAMETERS)
        settings = [(names.index(n), v) for n, v in ardour.PARAMETERS.items()] \
            if case == "parameters" else []
        session_file = ardour.make_session(ardour_host, True, settings)
        ardour.add_region(session_file, audio)

        output, logs = ardour.export(ardour_host, checker, record_prefix)
        check(logs, "the recorder wrote no log in the export run: Ardour did not load it",
              hostrun.tail(os.path.join(ardour_host.logs, "export-1.log")))
        expected = [ardour.PARAMETERS[n] for n in names] if settings else ardour.DEFAULTS
        earlier = sorted(os.path.join(root, f) for f in os.listdir(root)
                         if f.startswith("calls-session."))
        result = hostrun.replay(checker, deliverable, audio, output, expected, earlier + logs,
                                ardour.LIMITS["replay"])
        check(result.returncode == 0, "Ardour's render through the VST3 edition is not what "
              "Velmaris gives for the same calls",
              hostrun.tail(os.path.join(ardour_host.logs, "export-1.log")))


if __name__ == "__main__":
    raise SystemExit(hostrun.main({case: (lambda *args, case=case: render_case(case, *args))
                                   for case in ("parameters", "defaults")}))
