"""The command line as a new user meets it: Ctrl-C at any moment, the
console script's start, and a table of commands with what each must print
and the status it must exit with."""

import io
import os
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
