"""The command line as a new user meets it: Ctrl-C at any moment, the
console script's start, and a table of commands with what each must print
and the status it must exit with."""

import io
import json
import os
import re
import signal
import subprocess
import sys
import sysconfig
import time
from pathlib import Path

import numpy as np
import pytest
import soundfile

import qelsdk
from qelsdk import cli
from qelsdk_support import engine_defaults, interruptible  # noqa: F401

TEXT = "r0ugh3dge"
SCRIPT = Path(sysconfig.get_path("scripts")) / "qelsdk"
NOISE = (np.random.default_rng(3).standard_normal(48000) * 0.01).astype(np.float32)


def console_script():
    if not SCRIPT.exists():
        pytest.skip("the qelsdk console script is not installed")
    return [str(SCRIPT)]


def stalled_stream(kind):
    """The first three quarters of a stream holding the message: a WAV
    stream (read by libsndfile) or raw float samples."""
    samples = np.concatenate([qelsdk.encode(TEXT), NOISE])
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
    assert TEXT in out.decode()
    assert waited < 10  # not until the writer writes or goes away


def test_ctrl_c_while_the_command_starts_exits_quietly(tmp_path):
    # Ctrl-C arrives while NumPy is being imported.
    numpy = tmp_path / "numpy"
    numpy.mkdir()
    (numpy / "__init__.py").write_text("import os, signal, time\nos.kill(os.getpid(), signal.SIGINT)\ntime.sleep(30)\n")
    started = subprocess.run(
        console_script() + ["--version"],
        capture_output=True,
        timeout=60,
        env=dict(os.environ, PYTHONPATH=str(tmp_path)),
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    assert (started.returncode, started.stderr) == (cli.EXIT_INTERRUPTED, b"")


THREADS = "import os; print(len(os.listdir('/proc/self/task')))"


def test_the_console_script_keeps_blas_to_one_thread_and_import_leaves_numpy_alone(tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.endswith("_NUM_THREADS")}
    # The console script: as few threads as with the pool sized by hand.
    waiting = [sys.executable, "-c", "import sys; sys.stdin.read()"]
    counts = {}
    for name, command, extra in (("script", console_script(), {}), ("by hand", None, {"OPENBLAS_NUM_THREADS": "1"})):
        command = command or [sys.executable, "-c", "from qelsdk.cli import run; run()"]
        with subprocess.Popen(waiting, stdin=subprocess.PIPE, stdout=subprocess.PIPE) as feeder:
            decoding = subprocess.Popen(
                command + ["decode", "-"], stdin=feeder.stdout, stdout=subprocess.PIPE, env=dict(env, **extra)
            )
            time.sleep(3)  # imported, waiting for samples
            counts[name] = len(os.listdir(f"/proc/{decoding.pid}/task"))
            feeder.stdin.close()
            decoding.communicate(timeout=60)
    assert counts["script"] == counts["by hand"], counts
    # import qelsdk sets nothing for the caller's NumPy.
    imported = subprocess.run(
        [sys.executable, "-c", "import os, qelsdk; print(sorted(k for k in os.environ if k.endswith('_NUM_THREADS')))"],
        capture_output=True,
        text=True,
        env=env,
        check=True,
    )
    assert imported.stdout.strip() == "[]"


@pytest.mark.parametrize("kind", ["wav", "raw"])
def test_decode_file_reads_a_file_in_memory(kind):
    samples = np.concatenate([NOISE, qelsdk.encode(TEXT), NOISE])
    if kind == "raw":
        memory = io.BytesIO(samples.tobytes())
    else:
        memory = io.BytesIO()
        soundfile.write(memory, samples, 48000, format="WAV", subtype="PCM_16")
        memory.seek(0)
    assert [(m.text, m.ok) for m in qelsdk.decode_file(memory)] == [(TEXT, True)]


@pytest.fixture(scope="module")
def root(tmp_path_factory):
    """A message and a file of noise as WAV files; the message as raw 16-bit
    samples (a stream and a .raw file) and as raw floats."""
    root = tmp_path_factory.mktemp("cases")
    samples = np.concatenate([NOISE, qelsdk.encode(TEXT), NOISE])
    soundfile.write(root / "message.wav", samples, 48000, subtype="FLOAT")
    soundfile.write(root / "noise.wav", NOISE, 48000, subtype="FLOAT")
    pcm = np.round(samples * 32767).astype("<i2").tobytes()
    (root / "message.s16").write_bytes(pcm)
    (root / "message.raw").write_bytes(pcm)
    (root / "message.f32").write_bytes(samples.tobytes())
    return root


def records(out):
    return [json.loads(line) for line in out.splitlines()]


def rounded_alike(record):
    return all(round(value, 4) == value for value in record.values() if isinstance(value, float))


def peak(path):
    return float(np.max(np.abs(soundfile.read(path, dtype="float32")[0])))


NOTE = r"qelsdk encode: note: the samples reach 1\.40, beyond full scale: [78]\.\d% of them clip"
GUESSED = re.escape("qelsdk decode: note: headerless input read as 16-bit PCM (s16)")
CASES = [
    # name, arguments, standard input (a file of the fixture), exit status,
    # what standard output and standard error must show
    (
        "json: a boolean ok, figures rounded alike",
        ["decode", "--json", "{root}/message.wav"],
        None,
        0,
        lambda out, root: (
            [(r["text"], r["ok"], "check" in r, rounded_alike(r)) for r in records(out)] == [(TEXT, True, False, True)]
        ),
        "",
    ),
    (
        "json: a record for a file that held no message",
        ["decode", "--json", "--every-file", "{root}/noise.wav", "{root}/message.wav"],
        None,
        0,
        lambda out, root: (
            [(r["file"], r["text"], r["ok"]) for r in records(out)]
            == [(f"{root}/noise.wav", None, False), (f"{root}/message.wav", TEXT, True)]
        ),
        "",
    ),
    (
        "a line for a file that held no message",
        ["decode", "--every-file", "{root}/noise.wav"],
        None,
        1,
        lambda out, root: out == f"{root}/noise.wav: no message\n",
        "",
    ),
    (
        "verbose: the start and every token as they come",
        ["decode", "--verbose", "{root}/message.wav"],
        None,
        0,
        lambda out, root: TEXT in out,
        r"^ +1\.00\ds  start heard\n( +[\d.]+s  token +\d+ of 18: [0-9a-v]\n){18}$",
    ),
    ("raw 16-bit samples piped are read as such, with a note", ["decode", "-"], "message.s16", 0, TEXT, GUESSED),
    ("a .raw file of 16-bit samples too", ["decode", "{root}/message.raw"], None, 0, TEXT, GUESSED),
    ("--format f32 keeps the strict reading", ["decode", "--format", "f32", "-"], "message.s16", 1, "^$", ""),
    ("raw floats are read as floats", ["decode", "-"], "message.f32", 0, TEXT, ""),
    (
        "random notes beyond full scale are said",
        ["encode", TEXT, "--random-notes", "-o", "{root}/notes.wav"],
        None,
        0,
        "^$",
        NOTE,
    ),
    (
        "a lower notes level keeps them within it",
        ["encode", TEXT, "--random-notes", "--notes-level", "-10", "-o", "{root}/quiet-notes.wav"],
        None,
        0,
        lambda out, root: peak(root / "quiet-notes.wav") < 1.0,
        "",
    ),
    (
        "encode takes a volume",
        ["encode", TEXT, "--volume", "0.5", "-o", "{root}/half.wav"],
        None,
        0,
        lambda out, root: abs(peak(root / "half.wav") - 0.5 * peak(root / "message.wav")) < 0.01,
        "",
    ),
    (
        "a notes level beyond the loudest is refused",
        ["encode", TEXT, "--random-notes", "--notes-level", "101", "-o", "{root}/loud.wav"],
        None,
        2,
        "^$",
        "qelsdk encode: error: the level must be a finite number of dB up to 100",
    ),
]


@pytest.mark.parametrize("name, argv, stdin, status, out, err", CASES, ids=[case[0] for case in CASES])
def test_command(root, name, argv, stdin, status, out, err):
    ran = subprocess.run(
        [sys.executable, "-m", "qelsdk"] + [arg.format(root=root) for arg in argv],
        stdin=(root / stdin).open("rb") if stdin else subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert ran.returncode == status, ran.stderr
    assert out(ran.stdout, root) if callable(out) else re.search(out, ran.stdout), ran.stdout
    assert re.search(err, ran.stderr) if err else ran.stderr == "", ran.stderr
