#!/usr/bin/env python3
"""Ardour 7 renders through the LV2 edition, bit for bit what Velmaris gives.

The session, the region and the export are those of the real-host test of
Velmaris64 (tests/hosts/ardour.py), with the plug-in inserted as LV2 by its
URI and found through LV2_PATH. The bundle Ardour loads is the recording
one, which logs every call as the VST edition's calls that give the same
bits; the real-host checker replays them through Velmaris64 and the
reference model and finds the exported file in what the plug-in wrote.

usage: ardour_lv2.py CASE CHECKER RECORDER LV2_LIBRARY DELIVERABLE
  CASE: parameters (set by the session), defaults (as the bundle gives them)
"""

import os
import sys

# The real-host tests' modules, read where they lie in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hosts"))
import ardour  # noqa: E402
import hostrun  # noqa: E402
from hostrun import check  # noqa: E402

VST_INSERT = '"Velmaris", ARDOUR.PluginType.LXVST'
LV2_INSERT = '"urn:quillmoth:velmaris", ARDOUR.PluginType.LV2'


def render_case(case, checker, recorder, lv2_library, deliverable):
    check(VST_INSERT in ardour.SESSION_SCRIPT,
          "tests/hosts/ardour.py no longer inserts the plug-in as %s" % VST_INSERT)
    ardour.SESSION_SCRIPT = ardour.SESSION_SCRIPT.replace(VST_INSERT, LV2_INSERT)
    with hostrun.WorkFolder("velmaris-ardour-lv2-") as root:
        audio = os.path.join(root, "input.wav")
        hostrun.write_signal(checker, audio, ardour.FRAMES)

        # LV2_PATH holds the recording bundle alone; no VST folder at all.
        no_vst = os.path.join(root, "no-vst")
        os.makedirs(no_vst)
        record_prefix = os.path.join(root, "calls")
        ardour_host = ardour.Ardour(root, no_vst, {
            "LV2_PATH": os.path.dirname(os.path.dirname(recorder)),
            "VELMARIS_RECORD_TARGET": lv2_library,
            "VELMARIS_RECORD_LOG": record_prefix + "-session",
            "LD_PRELOAD": recorder})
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
        check(result.returncode == 0, "Ardour's render through the LV2 edition is not what "
              "Velmaris gives for the same calls",
              hostrun.tail(os.path.join(ardour_host.logs, "export-1.log")))


if __name__ == "__main__":
    raise SystemExit(hostrun.main({case: (lambda *args, case=case: render_case(case, *args))
                                   for case in ("parameters", "defaults")}))
