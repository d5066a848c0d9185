#!/usr/bin/env python3
"""Audacity 3.2 renders through the LV2 edition, bit for bit what Velmaris
gives.

Audacity, its private Xvfb, configuration and script pipe are those of the
real-host test of Velmaris64 (tests/hosts/audacity.py); here LV2_PATH names
a folder that holds the recording bundle alone, which Audacity registers by
its URI. The script applies the effect with the settings Audacity keeps for
it (written into its configuration, as Audacity ignores a script's values)
or with the bundle's defaults. The recording bundle logs every call as the
VST edition's calls that give the same bits, and the real-host checker
replays them through Velmaris64 and the reference model and finds the
exported file in what the processing instance wrote.

usage: audacity_lv2.py CASE CHECKER RECORDER LV2_LIBRARY DELIVERABLE
  CASE: parameters (the settings Audacity holds), defaults (as the bundle gives them)
"""

import os
import sys

# The real-host tests' modules, read where they lie in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hosts"))
import audacity  # noqa: E402
import hostrun  # noqa: E402
from hostrun import check  # noqa: E402

URI = "urn:quillmoth:velmaris"
REGISTERED = dict(audacity.REGISTERED, EffectFamily="LV2")
CASES = {"parameters": audacity.PARAMETERS, "defaults": None}
SETTINGS_ID = "Effect_LV2_quillmoth_Velmaris"  # Audacity's name for the effect's settings
CONTROLS = ("Freq", "Reso", "Output")  # the names Audacity keeps the controls under


def write_effect_settings(root, settings):
    """The controls as Audacity keeps them, written once the effect is
    registered: Audacity 3.2 ignores the values a script gives a plug-in's
    effect, and sets the current settings from the bundle's defaults the
    first time it loads the effect unless they are marked as done."""
    path = os.path.join(root, "config", "audacity", "pluginsettings.cfg")
    kept = audacity.settings_of_others(path, audacity.settings_group("", SETTINGS_ID)[:-2])

    def parameters(values):
        return "Parameters=" + " ".join('%s="%r"' % pair
                                        for pair in sorted(zip(CONTROLS, values)))

    kept += [audacity.settings_group("private/FactoryDefaults", SETTINGS_ID),
             parameters(audacity.DEFAULTS), "Initialized=1",
             audacity.settings_group("private/CurrentSettings", SETTINGS_ID), parameters(settings)]
    with open(path, "w") as out:
        out.write("\n".join(kept) + "\n")


def render_case(case, checker, recorder, lv2_library, deliverable):
    checker, recorder, lv2_library, deliverable = map(
        os.path.abspath, (checker, recorder, lv2_library, deliverable))
    settings = CASES[case]
    with audacity.take_lock(), hostrun.WorkFolder("velmaris-audacity-lv2-") as root:
        audio = os.path.join(root, "input.wav")
        hostrun.write_signal(checker, audio, audacity.FRAMES)
        no_vst = os.path.join(root, "no-vst")
        os.makedirs(no_vst)
        record_prefix = os.path.join(root, "calls")
        display = audacity.Display(root)
        print("Xvfb on display " + display.name)
        try:
            env = hostrun.private_environment(root, {
                "DISPLAY": display.name, "VST_PATH": no_vst,
                "LV2_PATH": os.path.dirname(os.path.dirname(recorder)), "NO_AT_BRIDGE": "1",
                "GDK_BACKEND": "x11", "LD_PRELOAD": recorder,
                "VELMARIS_RECORD_TARGET": lv2_library,
                "VELMARIS_RECORD_LOG": record_prefix + "-register"})
            audacity.write_configuration(root)
            register_log = os.path.join(root, "audacity-registers.log")
            entry = audacity.register(root, env, URI, register_log, display.name)
            for key, value in REGISTERED.items():
                check(entry.get(key) == value, "Audacity registered the LV2 edition with %s=%r, "
                      "expected %r (its entry: %s)" % (key, entry.get(key), value, entry),
                      audacity.host_words(register_log, display.name))
            print("Audacity registered the LV2 edition enabled, as %r by %r"
                  % (entry["Name"], entry["Vendor"]))
            if settings:
                write_effect_settings(root, settings)

            def output_file(attempt):
                return os.path.join(root, "output-%d.wav" % attempt)

            def commands(pipe, attempt):
                pipe.command('Import2: Filename="%s"' % audio)
                pipe.apply_and_export(output_file(attempt))

            attempt, log_path = audacity.scripted_run(root, env, display.name, record_prefix,
                                                      commands)
            output = output_file(attempt)
        finally:
            display.close()

        words = hostrun.tail(log_path)
        logs = (audacity.logs_of(record_prefix + "-register")
                + audacity.logs_of("%s-%d" % (record_prefix, attempt)))
        check(logs, "the recorder wrote no log: Audacity did not load the LV2 edition", words)
        expected = settings or audacity.DEFAULTS
        result = hostrun.replay(checker, deliverable, audio, output, expected, logs,
                                audacity.LIMITS["replay"])
        check(result.returncode == 0, "Audacity's render through the LV2 edition is not what "
              "Velmaris gives for the same calls", words)


if __name__ == "__main__":
    raise SystemExit(hostrun.main({case: (lambda *args, case=case: render_case(case, *args))
                                   for case in CASES}))
