"""The command line in pipes: raw samples and headed files on standard
input, FIFOs decoded while they are written, texts read from standard input,
Ctrl-C, and many files decoded by a pool of processes."""

import io
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
import soundfile

import qelsdk
from qelsdk import cli
from qelsdk_support import CASE_NOISE, CASE_TEXT, engine_defaults, interruptible  # noqa: F401

QELSDK = [sys.executable, "-m", "qelsdk"]
TEXT = "p1pe5tre4"


def qelsdk_run(args, **options):
    return subprocess.run(QELSDK + args, capture_output=True, timeout=120, **options)


def texts_of(stdout):
    return [json.loads(line)["text"] for line in stdout.splitlines()]


PIPES = [
    # mode, rate, encode's sample format, decode's raw options
    ("audible", 48000, [], []),
    ("audible", 22050, ["--subtype", "s16"], ["--format", "s16", "--rate", "22050"]),
    ("nonaudible", 44100, [], ["--rate", "44100"]),
    ("compression", 48000, ["--subtype", "s16"], ["--format", "s16"]),
]


@pytest.mark.parametrize("mode, rate, written, read", PIPES)
def test_encode_piped_into_decode(mode, rate, written, read):
    encoded = qelsdk_run(["encode", TEXT, "--mode", mode, "--rate", str(rate), "-o", "-"] + written)
    assert encoded.returncode == 0 and encoded.stderr == b""
    decoded = qelsdk_run(["decode", "--json", "--mode", mode, "-"] + read, input=encoded.stdout)
    assert (decoded.returncode, decoded.stderr) == (0, b"")
    assert texts_of(decoded.stdout) == [TEXT]


@pytest.mark.parametrize(
    "name, needs_ffmpeg",
    [("message.wav", False), ("message.ogg", False), ("message.flac", True), ("message.m4a", True)],
)
def test_files_with_a_header_decode_from_standard_input(tmp_path, name, needs_ffmpeg):
    if needs_ffmpeg and shutil.which("ffmpeg") is None:
        pytest.skip("ffmpeg is not installed")
    samples = qelsdk.encode(TEXT, "audible", 48000)
    path = tmp_path / name
    if name.endswith(".m4a"):
        soundfile.write(tmp_path / "source.wav", samples, 48000)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", str(tmp_path / "source.wav"), str(path)])
    else:
        soundfile.write(path, samples, 48000)
    decoded = qelsdk_run(["decode", "--json", "-"], stdin=path.open("rb"))
    assert (decoded.returncode, decoded.stderr) == (0, b"")
    assert texts_of(decoded.stdout) == [TEXT]


def read_line(stream, seconds):
    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.readline() if ready else b""


def test_a_fifo_is_decoded_while_its_writer_writes(tmp_path):
    fifo = tmp_path / "live.fifo"
    os.mkfifo(fifo)
    (tmp_path / "payload.raw").write_bytes(np.concatenate([qelsdk.encode(TEXT), NOISE]).tobytes())
    reader = subprocess.Popen(QELSDK + ["decode", "--json", str(fifo)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # The writer writes the message, then holds the FIFO open until told:
    # the line must come before the stream ends, and the writer must live.
    with open(fifo, "wb") as into:
        writer = subprocess.Popen(
            [sys.executable, "-c", WRITE_AND_WAIT, str(tmp_path / "payload.raw")], stdin=subprocess.PIPE, stdout=into
        )
    try:
        line = read_line(reader.stdout, 60)
        assert json.loads(line)["text"] == TEXT
        assert writer.poll() is None
        writer.stdin.close()
        assert writer.wait(30) == 0  # not killed by SIGPIPE
        assert reader.wait(30) == 0 and reader.stdout.read() == b"" and reader.stderr.read() == b""
    finally:
        writer.kill()
        reader.kill()


WRITE_AND_WAIT = (
    "import sys; sys.stdout.buffer.write(open(sys.argv[1], 'rb').read()); sys.stdout.flush(); sys.stdin.read()"
)
NOISE = (np.random.default_rng(1).standard_normal(48000) * 0.01).astype(np.float32)


def test_ctrl_c_ends_decode_quietly_with_130():
    decoding = interruptible(
        QELSDK + ["decode", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE
    )
    try:
        decoding.stdin.write(NOISE.tobytes())
        decoding.stdin.flush()
        time.sleep(2)  # well inside the read loop
        decoding.send_signal(signal.SIGINT)
        out, err = decoding.communicate(timeout=30)
    finally:
        decoding.kill()
    assert (decoding.returncode, out, err) == (cli.EXIT_INTERRUPTED, b"", b"")


TEXT_INPUTS = [
    # standard input, exit status, first line of stderr, the texts written
    (TEXT + "\n", 0, "", [TEXT]),
    ("  " + TEXT.upper() + "  \n\n", 0, "", [TEXT]),
    # One message per line, one after another in the file.
    (TEXT + "\n\n" + TEXT[::-1] + "\n" + TEXT, 0, "", [TEXT, TEXT[::-1], TEXT]),
    ("", 2, "qelsdk encode: error: standard input holds no text; give one per line", []),
    (TEXT + " " + TEXT, 2, "qelsdk encode: error: standard input, line 1: the text has 19 symbols", []),
    (TEXT + "\n1234567890", 2, "qelsdk encode: error: standard input, line 2: the text has 10 symbols", []),
]


@pytest.mark.parametrize("given, status, error, texts", TEXT_INPUTS)
def test_encode_reads_its_texts_from_standard_input(tmp_path, given, status, error, texts):
    path = tmp_path / "from-stdin.flac"
    encoded = qelsdk_run(["encode", "-o", str(path)], input=given.encode(), env=dict(os.environ))
    assert encoded.returncode == status
    assert encoded.stderr.decode().startswith(error) and encoded.stderr.count(b"\n") == (status != 0)
    assert path.exists() == (status == 0)
    if status == 0:
        assert [m.text for m in qelsdk.decode_file(path)] == texts


ON_A_TERMINAL = [
    # command, the stream on the terminal, the error
    (["encode", TEXT, "-o", "-"], "stdout", "'-o -' writes binary samples, not for a terminal: redirect or pipe it"),
    (["decode", "-"], "stdin", "standard input ('-') is a terminal or closed; pipe or redirect audio into it"),
    (["encode", "-o", "x.wav"], "stdin", "give TEXT, or pipe it on standard input"),
    (["send"], "stdin", "give TEXT, or pipe it on standard input"),
]


@pytest.mark.parametrize("argv, stream, error", ON_A_TERMINAL)
def test_samples_and_texts_are_not_traded_with_a_terminal(tmp_path, argv, stream, error):
    controller, terminal = pty.openpty()
    try:
        ran = subprocess.run(QELSDK + argv, stderr=subprocess.PIPE, timeout=60, cwd=tmp_path, **{stream: terminal})
    finally:
        os.close(terminal)
        os.close(controller)
    assert ran.returncode == 2
    assert [line.split(": error: ")[1][: len(error)] for line in ran.stderr.decode().splitlines()] == [error]


def test_jobs_decode_files_in_a_pool_in_input_order(tmp_path, capsys):
    paths = []
    for index, mode in enumerate(["audible", "compression", "nonaudible", "all", "audible"]):
        text = f"j0b{index}{mode[:5]:0<5}"
        path = tmp_path / f"{index}.wav"
        soundfile.write(path, np.concatenate([NOISE, qelsdk.encode(text, mode)]), 48000, subtype="FLOAT")
        paths.append(str(path))
    soundfile.write(tmp_path / "low.wav", NOISE, 16000)
    argv = ["decode", "--json", *paths[:3], str(tmp_path / "low.wav"), *paths[3:], str(tmp_path / "none.wav")]
    serial = cli.main(argv), capsys.readouterr()
    pooled = cli.main(argv[:1] + ["--jobs", "3"] + argv[1:]), capsys.readouterr()
    assert serial == pooled
    status, (out, err) = pooled
    assert status == 2
    assert [json.loads(line)["file"] for line in out.splitlines()] == paths
    assert [line.split("'")[1] for line in err.splitlines()] == [str(tmp_path / "low.wav"), str(tmp_path / "none.wav")]


def test_a_reader_that_goes_away_ends_decode_quietly(tmp_path):
    # decode FILES | head -1: the second line meets a closed pipe.
    paths = [tmp_path / f"{index}.wav" for index in range(3)]
    for path in paths:
        soundfile.write(path, np.concatenate([NOISE, qelsdk.encode(TEXT)]), 48000)
    decoding = subprocess.Popen(QELSDK + ["decode", *map(str, paths)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert TEXT.encode() in decoding.stdout.readline()
        decoding.stdout.close()
        assert decoding.wait(60) == 0 and decoding.stderr.read() == b""
    finally:
        decoding.kill()


def stalled_stream(kind):
    """The first three quarters of a stream holding the message: a WAV
    stream (read by libsndfile) or raw float samples."""
    samples = np.concatenate([qelsdk.encode(CASE_TEXT), CASE_NOISE])
    if kind == "raw":
        data = samples.tobytes()
    else:
        buffer = io.BytesIO()
        soundfile.write(buffer, samples, 48000, format="WAV", subtype="FLOAT")
        data = buffer.getvalue()
    return data[: len(data) * 3 // 4]


@pytest.mark.parametrize("kind", ["wav", "raw"])
def test_ctrl_c_on_a_stalled_fifo_exits_at_once_with_what_was_found(tmp_path, kind):
    fifo = tmp_path / "stalled.fifo"
    os.mkfifo(fifo)
    decoding = interruptible(
        [sys.executable, "-m", "qelsdk", "decode", str(fifo)], stdout=subprocess.PIPE, stderr=subprocess.PIPE
    )
    try:
        with open(fifo, "wb") as writer:
            writer.write(stalled_stream(kind))
            writer.flush()
            time.sleep(3)  # the message decoded, the writer silent but not gone
            decoding.send_signal(signal.SIGINT)
            interrupted = time.monotonic()
            out, err = decoding.communicate(timeout=30)
            waited = time.monotonic() - interrupted
    finally:
        decoding.kill()
    assert (decoding.returncode, err) == (cli.EXIT_INTERRUPTED, b"")
    assert CASE_TEXT in out.decode()
    assert waited < 10  # not until the writer writes or goes away
