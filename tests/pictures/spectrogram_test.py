"""velmaris_spectrogram on two tones: each panel is loudest at its tone's
frequency, and the picture holds one valid PNG panel per file."""
import base64
import math
import re
import struct
import subprocess
import sys
import tempfile
import wave
from pathlib import Path

tool = sys.argv[1]


def write_tone(path, hertz, channels, rate=44100, seconds=2.0):
    frames = bytearray()
    for n in range(int(rate * seconds)):
        value = int(16000 * math.sin(2 * math.pi * hertz * n / rate))
        frames += struct.pack("<h", value) * channels
    with wave.open(str(path), "wb") as file:
        file.setnchannels(channels)
        file.setsampwidth(2)
        file.setframerate(rate)
        file.writeframes(bytes(frames))


with tempfile.TemporaryDirectory() as folder:
    folder = Path(folder)
    write_tone(folder / "high.wav", 1000.0, 2)
    write_tone(folder / "low.wav", 200.0, 1)
    out = folder / "picture.svg"
    result = subprocess.run(
        [tool, "--out", str(out), "--title", "two tones",
         f"high={folder / 'high.wav'}", f"low={folder / 'low.wav'}"],
        capture_output=True, text=True, check=True)
    loudest = dict(re.findall(r"^(\w+): loudest at (\d+) Hz$", result.stdout, re.M))
    # A row spans 3.2 % of frequency and a bin of the transform 10.8 Hz: the
    # tone lies within a row or a bin and a half of the row named.
    for label, hertz in (("high", 1000.0), ("low", 200.0)):
        assert label in loudest, result.stdout
        tolerance = max(0.04 * hertz, 1.5 * 44100 / 4096)
        assert abs(float(loudest[label]) - hertz) < tolerance, (label, loudest[label])

    svg = out.read_text()
    assert "two tones" in svg
    panels = re.findall(r'href="data:image/png;base64,([^"]+)"', svg)
    assert len(panels) == 2, len(panels)
    for panel in panels:
        png = base64.b64decode(panel)
        assert png.startswith(b"\x89PNG\r\n\x1a\n")
        width, height = struct.unpack(">II", png[16:24])
        assert (width, height) == (800, 200), (width, height)

    missing = subprocess.run([tool, "--out", str(out), f"x={folder / 'none.wav'}"],
                             capture_output=True, text=True)
    assert missing.returncode == 1 and "none.wav" in missing.stderr, missing.stderr
print("spectrogram: tones found at", loudest)
