#!/usr/bin/env python3
"""The plug-in scanners of Ardour, Qtractor and MusE index the deliverable.

Each scanner runs as its host runs it, on a copy of the deliverable in a
folder of its own, with private home and XDG folders; what it indexes must be
the effect "Velmaris" by "quillmoth" with two inputs, two outputs, its three
parameters and the unique ID 'velm'.

Qtractor's scanner indexes the CLAP edition too (qtractor-clap): the plug-in
"Velmaris" with two inputs, two outputs and three parameters. Ardour's VST3
scanner indexes the VST3 bundle the same way (ardour-vst3): "Velmaris" by
"quillmoth", two inputs, two outputs, and the processor's class id derived
from the VST 2 identity, by which hosts find the replacement of the VST 2
edition.

usage: scanners.py {ardour|qtractor|muse|qtractor-clap} DELIVERABLE
       scanners.py ardour-vst3 VST3-BUNDLE
"""

import os
import shutil
import xml.etree.ElementTree as ElementTree

import hostrun
from hostrun import check, fail

UNIQUE_ID = 0x76656C6D  # 'velm'
NAME = "Velmaris"
VENDOR = "quillmoth"
PARAMETERS = ["Freq", "Reso", "Output"]
LIMIT = 60  # seconds for one scan


def staged(root, deliverable):
    folder = os.path.join(root, "plugins")
    os.makedirs(folder)
    copy = os.path.join(folder, os.path.basename(deliverable))
    shutil.copy2(deliverable, copy)
    return copy


def expect_fields(actual, expected, what, log_lines):
    for key, value in expected.items():
        check(actual.get(key) == value,
              "%s indexed %s=%r, expected %r" % (what, key, actual.get(key), value), log_lines)


def scan_ardour(deliverable):
    with hostrun.WorkFolder("velmaris-scan-ardour-") as root:
        plugin = staged(root, deliverable)
        env = hostrun.private_environment(root, {"LD_LIBRARY_PATH": "/usr/lib/ardour7"})
        scanner = "/usr/lib/ardour7/ardour-vst-scanner"
        check(os.access(scanner, os.X_OK), "Ardour's scanner %s is missing: install ardour" % scanner)
        result = hostrun.run([scanner, "-f", "-v", plugin], env, LIMIT)
        check(not result.timed_out, "Ardour's scanner did not finish in %d s" % LIMIT, result.lines)
        check(result.returncode == 0, "Ardour's scanner failed (status %s)" % result.returncode,
              result.lines)
        caches = []
        for folder, _, files in os.walk(os.path.join(root, "cache")):
            caches += [os.path.join(folder, f) for f in files if f.endswith(".v2i")]
        check(len(caches) == 1, "Ardour's scanner wrote %d cache files, expected 1" % len(caches),
              result.lines)
        cache = ElementTree.parse(caches[0]).getroot()
        check(cache.get("binary") == plugin and cache.get("arch") == "x86_64",
              "Ardour's cache names %s (%s)" % (cache.get("binary"), cache.get("arch")), result.lines)
        infos = cache.findall("VST2Info")
        check(len(infos) == 1, "Ardour indexed %d plug-ins in the library, expected 1" % len(infos),
              result.lines)
        expect_fields(infos[0].attrib, {
            "id": str(UNIQUE_ID), "name": NAME, "creator": VENDOR, "category": "Effect",
            "n_inputs": "2", "n_outputs": "2", "n_midi_inputs": "0", "n_midi_outputs": "0",
            "is_instrument": "0", "can_process_replace": "1", "has_editor": "0",
        }, "Ardour", result.lines)


VST3_CLASS_ID = "56535476656C6D76656C6D6172697300"


def scan_ardour_vst3(bundle):
    with hostrun.WorkFolder("velmaris-scan-ardour-vst3-") as root:
        folder = os.path.join(root, "plugins")
        os.makedirs(folder)
        plugin = os.path.join(folder, os.path.basename(bundle.rstrip("/")))
        shutil.copytree(bundle, plugin)
        env = hostrun.private_environment(root, {"LD_LIBRARY_PATH": "/usr/lib/ardour7"})
        scanner = "/usr/lib/ardour7/ardour-vst3-scanner"
        check(os.access(scanner, os.X_OK), "Ardour's VST3 scanner %s is missing: install ardour"
              % scanner)
        result = hostrun.run([scanner, "-f", "-v", plugin], env, LIMIT)
        check(not result.timed_out, "Ardour's VST3 scanner did not finish in %d s" % LIMIT,
              result.lines)
        check(result.returncode == 0, "Ardour's VST3 scanner failed (status %s)"
              % result.returncode, result.lines)
        caches = []
        for cache_folder, _, files in os.walk(os.path.join(root, "cache")):
            caches += [os.path.join(cache_folder, f) for f in files if f.endswith(".v3i")]
        check(len(caches) == 1, "Ardour's VST3 scanner wrote %d cache files, expected 1"
              % len(caches), result.lines)
        cache = ElementTree.parse(caches[0]).getroot()
        module = os.path.join(plugin, "Contents", "x86_64-linux", "Velmaris.so")
        check(cache.get("bundle") == plugin and cache.get("module") == module,
              "Ardour's cache names %s (%s)" % (cache.get("bundle"), cache.get("module")),
              result.lines)
        infos = cache.findall("VST3Info")
        check(len(infos) == 1, "Ardour indexed %d VST3 plug-ins in the bundle, expected 1"
              % len(infos), result.lines)
        expect_fields(infos[0].attrib, {
            "uid": VST3_CLASS_ID, "name": NAME, "vendor": VENDOR, "category": "Fx|Filter",
            "n_inputs": "2", "n_outputs": "2", "n_aux_inputs": "0", "n_aux_outputs": "0",
            "n_midi_inputs": "0", "n_midi_outputs": "0",
        }, "Ardour's VST3 scanner", result.lines)


def scan_qtractor_kind(deliverable, kind, expected_id=None):
    """Qtractor's scanner on one file of a kind ("VST" or "CLAP")."""
    with hostrun.WorkFolder("velmaris-scan-qtractor-%s-" % kind.lower()) as root:
        plugin = staged(root, deliverable)
        env = hostrun.private_environment(root)
        scanner = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan"
        check(os.access(scanner, os.X_OK), "Qtractor's scanner %s is missing: install qtractor"
              % scanner)
        # Qtractor sends one request per line, type and file, and reads one
        # line per plug-in back.
        result = hostrun.run([scanner], env, LIMIT, stdin_text="%s:%s\n" % (kind, plugin))
        check(not result.timed_out, "Qtractor's scanner did not finish in %d s" % LIMIT,
              result.lines)
        check(result.returncode == 0, "Qtractor's scanner failed (status %s)" % result.returncode,
              result.lines)
        entries = [line.split("|") for line in result.lines if line.startswith(kind + "|")]
        check(len(entries) == 1, "Qtractor indexed %d %s plug-ins, expected 1"
              % (len(entries), kind), result.lines)
        fields = entries[0]
        check(len(fields) == 9, "Qtractor's entry has %d fields, expected 9" % len(fields),
              result.lines)
        # type|name|audio in:out|midi in:out|controls in:out|flags|file|index|id
        actual = {"name": fields[1], "audio": fields[2], "midi": fields[3], "controls": fields[4],
                  "file": fields[6], "index": fields[7]}
        expected = {"name": NAME, "audio": "2:2", "midi": "0:0", "controls": "3:0",
                    "file": plugin, "index": "0"}
        if expected_id is not None:
            actual["id"] = fields[8]
            expected["id"] = expected_id
        expect_fields(actual, expected, "Qtractor", result.lines)
        check("GUI" not in fields[5].split(","), "Qtractor thinks it has an editor: " + fields[5],
              result.lines)


def scan_qtractor(deliverable):
    scan_qtractor_kind(deliverable, "VST", "0x%08x" % UNIQUE_ID)


def scan_qtractor_clap(deliverable):
    # The id field is Qtractor's own number for the plug-in's id string.
    scan_qtractor_kind(deliverable, "CLAP")


def scan_muse(deliverable):
    with hostrun.WorkFolder("velmaris-scan-muse-") as root:
        plugin = staged(root, deliverable)
        env = hostrun.private_environment(root)
        scanner = shutil.which("muse_plugin_scan") or "/usr/bin/muse_plugin_scan"
        check(os.access(scanner, os.X_OK), "MusE's scanner is missing: install muse")
        output = os.path.join(root, "scan.xml")
        open(output, "w").close()  # MusE hands its scanner an existing file
        linux_vst = "16"  # MusE's type flag for native VST 2.4 plug-ins
        result = hostrun.run([scanner, "-t", linux_vst, "-f", plugin, "-o", output, "-p"], env,
                             LIMIT)
        check(not result.timed_out, "MusE's scanner did not finish in %d s" % LIMIT, result.lines)
        check(result.returncode == 0, "MusE's scanner failed (status %s)" % result.returncode,
              result.lines)
        try:
            scanned = ElementTree.parse(output).getroot()
        except ElementTree.ParseError as error:
            fail("MusE's scan file is no XML: %s" % error, result.lines + hostrun.tail(output))
        plugins = scanned.findall("plugin")
        check(len(plugins) == 1, "MusE indexed %d plug-ins, expected 1" % len(plugins),
              result.lines + hostrun.tail(output))
        entry = plugins[0]
        actual = {key: entry.findtext(key) for key in
                  ("type", "uniqueID", "name", "maker", "description", "inports", "outports",
                   "ctlInports", "apiVersionMajor", "pluginVersionMinor")}
        actual["file"] = entry.get("file")
        expect_fields(actual, {
            "file": plugin, "type": linux_vst, "uniqueID": str(UNIQUE_ID), "name": NAME,
            "maker": VENDOR, "description": "quillmoth Velmaris", "inports": "2",
            "outports": "2", "ctlInports": "3", "apiVersionMajor": "2400",
            "pluginVersionMinor": "1000",
        }, "MusE", hostrun.tail(output))
        controls = [port.get("name") for port in entry.findall("port") if port.get("name")]
        check(controls == PARAMETERS, "MusE found the controls %s, expected %s"
              % (controls, PARAMETERS), hostrun.tail(output))


if __name__ == "__main__":
    raise SystemExit(hostrun.main({"ardour": scan_ardour, "qtractor": scan_qtractor,
                                   "muse": scan_muse, "qtractor-clap": scan_qtractor_clap,
                                   "ardour-vst3": scan_ardour_vst3}))
