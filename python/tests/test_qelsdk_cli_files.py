"""The commands on files (python/qelsdk/cli/_file_commands.py): encode in
every format, with its levels and notes, decode of headerless input (raw
samples, with the sample format guessed or given) and the demo."""

import json
import re
import struct

import numpy as np
import pytest
import soundfile

import qelsdk
from qelsdk import cli
from qelsdk_support import CASE_TEXT, check_command, command_files, engine_defaults, run_main  # noqa: F401

TEXT = "c0mmand11"


@pytest.fixture(scope="module")
def root(tmp_path_factory):
    return command_files(tmp_path_factory.mktemp("cases"))


@pytest.mark.parametrize("fmt", ["wav", "flac", "aiff", "mp3", "raw"])
def test_encode_writes_every_format(capsys, tmp_path, fmt):
    path = tmp_path / f"out.{fmt}"
    assert cli.main(["encode", TEXT, "--mode", "compression", "--rate", "44100", "-o", str(path)]) == 0
    expected = qelsdk.encode(TEXT, "compression", 44100)
    if fmt == "raw":
        assert np.array_equal(np.fromfile(path, np.float32), expected)
        return
    assert soundfile.info(path).samplerate == 44100
    if fmt == "wav":  # a float format chunk with the size of its extension, as readers such as sox expect
        assert path.read_bytes()[12:22] == b"fmt " + struct.pack("<IH", 18, 3)
    assert cli.main(["decode", "--json", str(path)]) == 0
    record = json.loads(capsys.readouterr().out)
    assert (record["text"], record["ok"], record["mode"]) == (TEXT, True, "compression")


@pytest.mark.parametrize(
    "argv, status, received",
    [
        (["demo"], 0, "received  hello1234  check ok"),
        (
            ["demo", "--text", "a0b1c2d3e", "--mode", "nonaudible", "--rate", "44100"],
            0,
            "received  a0b1c2d3e  check ok",
        ),
        (["demo", "--snr", "-40"], 1, "received  "),
    ],
)
def test_demo_prints_both_sides(capsys, argv, status, received, tmp_path):
    got, out, err = run_main(argv + ["-o", str(tmp_path / "room.wav")], capsys, tmp_path)
    assert got == status and err == ""
    assert out.startswith("sent      ") and received in out
    if status == 0:
        assert "confidence" in out and "noise" in out and "volume" in out
    assert soundfile.info(tmp_path / "room.wav").duration > 2.5


def peak(path):
    return float(np.max(np.abs(soundfile.read(path, dtype="float32")[0])))


NOTE = r"qelsdk encode: note: the samples reach 1\.40, beyond full scale: [78]\.\d% of them clip"
GUESSED = re.escape("qelsdk decode: note: headerless input read as 16-bit PCM (s16)")
CASES = [
    # name, arguments, standard input (a file of the fixture), exit status,
    # what standard output and standard error must show
    ("raw 16-bit samples piped are read as such, with a note", ["decode", "-"], "message.s16", 0, CASE_TEXT, GUESSED),
    ("a .raw file of 16-bit samples too", ["decode", "{root}/message.raw"], None, 0, CASE_TEXT, GUESSED),
    ("--format f32 keeps the strict reading", ["decode", "--format", "f32", "-"], "message.s16", 1, "^$", ""),
    ("raw floats are read as floats", ["decode", "-"], "message.f32", 0, CASE_TEXT, ""),
    (
        "random notes beyond full scale are said",
        ["encode", CASE_TEXT, "--random-notes", "-o", "{root}/notes.wav"],
        None,
        0,
        "^$",
        NOTE,
    ),
    (
        "a lower notes level keeps them within it",
        ["encode", CASE_TEXT, "--random-notes", "--notes-level", "-10", "-o", "{root}/quiet-notes.wav"],
        None,
        0,
        lambda out, root: peak(root / "quiet-notes.wav") < 1.0,
        "",
    ),
    (
        "encode takes a volume",
        ["encode", CASE_TEXT, "--volume", "0.5", "-o", "{root}/half.wav"],
        None,
        0,
        lambda out, root: abs(peak(root / "half.wav") - 0.5 * peak(root / "message.wav")) < 0.01,
        "",
    ),
    (
        "a notes level beyond the loudest is refused",
        ["encode", CASE_TEXT, "--random-notes", "--notes-level", "101", "-o", "{root}/loud.wav"],
        None,
        2,
        "^$",
        "qelsdk encode: error: the level must be a finite number of dB up to 100",
    ),
]


@pytest.mark.parametrize("name, argv, stdin, status, out, err", CASES, ids=[case[0] for case in CASES])
def test_command(root, name, argv, stdin, status, out, err):
    check_command(root, argv, stdin, status, out, err)
