"""Helpers shared by the qelsdk tests."""

import re
import signal
import subprocess
import sys

import numpy as np
import pytest
import soundfile

import qelsdk

# How far the estimated message start may lie from the true one, samples:
# a few analysis hops, well under the token (5015 and 4608 samples) that a
# misplaced start would be off by.
START_TOLERANCE = {48000: 600, 44100: 1500, 22050: 600, 11050: 600, 8000: 450}


def in_noise(messages, rate, gap=1.0, level=0.002, seed=0):
    """The encoded ``messages`` one after another, each preceded by ``gap``
    seconds, all in white noise of RMS ``level``; returns the stream and the
    true start of each message."""
    pieces, starts, at = [], [], 0
    silence = np.zeros(int(gap * rate), np.float32)
    for samples in messages:
        pieces += [silence, samples]
        starts.append(at + silence.size)
        at += silence.size + samples.size
    pieces.append(silence)
    stream = np.concatenate(pieces)
    stream += (np.random.default_rng(seed).standard_normal(stream.size) * level).astype(np.float32)
    return stream, starts


def chunked(stream, size):
    return [stream[i : i + size] for i in range(0, stream.size, size)]


def summary(messages):
    return [(m.text, m.ok) for m in messages]


def assert_starts(messages, starts, rate):
    assert len(messages) == len(starts)
    for message, start in zip(messages, starts):
        assert abs(message.start - start) <= START_TOLERANCE[rate], (message.start, start)


def messages_of(events):
    return [e for e in events if isinstance(e, qelsdk.Message)]


@pytest.fixture(autouse=True)
def engine_defaults():
    """The engine's process-wide settings at their defaults around each test:
    other suites in the same process may have changed them, and later ones
    may rely on them."""

    def restore():
        qelsdk.set_custom_base_frequency(12000, 1)
        qelsdk.set_random_notes_level(0.0)

    restore()
    yield
    restore()


def interruptible(command, **popen):
    """``command`` started with Ctrl-C (SIGINT) answered as on a terminal,
    also when the tests run where it is ignored (a shell's background job)."""
    return subprocess.Popen(command, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL), **popen)


def run_main(argv, capsys, root):
    """``cli.main(ARGV)`` with ``{root}`` standing for ``root``: its exit
    status and what it printed on standard output and error."""
    from qelsdk import cli

    status = cli.main([arg.format(root=root) for arg in argv])
    out, err = capsys.readouterr()
    return status, out, err


# A command's table of cases: a message and a file of noise as WAV files,
# and the message as raw 16-bit samples (a stream and a .raw file) and as
# raw floats, each command run as a user runs it.
CASE_TEXT = "r0ugh3dge"
CASE_NOISE = (np.random.default_rng(3).standard_normal(48000) * 0.01).astype(np.float32)


def command_files(root):
    """Writes the files of the command cases into the folder ``root``."""
    samples = np.concatenate([CASE_NOISE, qelsdk.encode(CASE_TEXT), CASE_NOISE])
    soundfile.write(root / "message.wav", samples, 48000, subtype="FLOAT")
    soundfile.write(root / "noise.wav", CASE_NOISE, 48000, subtype="FLOAT")
    pcm = np.round(samples * 32767).astype("<i2").tobytes()
    (root / "message.s16").write_bytes(pcm)
    (root / "message.raw").write_bytes(pcm)
    (root / "message.f32").write_bytes(samples.tobytes())
    return root


def check_command(root, argv, stdin, status, out, err):
    """Runs ``qelsdk ARGV`` (``{root}`` standing for the cases' folder),
    standard input from the file ``stdin`` of it if named; its exit status
    must be ``status`` and its standard output and error must match ``out``
    and ``err`` (patterns, or for ``out`` a test of the output and the
    folder; an empty ``err`` stands for nothing)."""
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
