"""Helpers shared by the qelsdk tests."""

import signal
import subprocess

import numpy as np
import pytest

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
