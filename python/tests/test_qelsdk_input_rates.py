"""Input at any rate from 8000 to 384000 Hz, resampled inside the receiver
library: round trips in every mode at a table of rates, from arrays and
from files alike, and the refusals of what a rate cannot carry."""

from __future__ import annotations

import numpy as np
import pytest
import soundfile
import soxr

import qelsdk

TABLE_RATES = (8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 192000, 384000)
MODES = ("audible", "nonaudible", "compression", "all", "custom", "phone")


def _sender_rate(rate: int) -> int:
    """The rate a recording at ``rate`` was likely sent at: its family's."""
    return 8000 if rate == 8000 else 44100 if rate % 11025 == 0 else 48000


def _recording(text: str, band: str, rate: int) -> np.ndarray:
    sent = _sender_rate(rate)
    message = qelsdk.encode(text, band, sent).astype(np.float64)
    quiet = np.zeros(sent // 2)
    recorded = soxr.resample(np.concatenate([quiet, message, quiet]), sent, rate)
    noise = np.random.default_rng(rate).normal(0.0, 1e-3, len(recorded))
    return (recorded + noise).astype(np.float32)


CASES = [(mode, band, rate) for rate in TABLE_RATES for mode in MODES for band in qelsdk.listened_bands(mode, rate)]


@pytest.mark.parametrize("mode, band, rate", CASES, ids=lambda v: str(v))
def test_a_recording_at_any_rate_is_heard_on_its_own_timeline(mode, band, rate):
    text = "r4t3s0k9q"
    x = _recording(text, band, rate)
    messages = qelsdk.decode(x, mode, rate)
    assert [(m.text, m.ok, m.mode, m.rate) for m in messages] == [(text, True, band, rate)]
    # The quiet before the message is half a second; starts are placed
    # within a few hops (of the fast path's coarser ones too).
    assert abs(messages[0].start / rate - 0.5) < 0.02


def test_decode_and_decode_file_agree_at_a_rate_no_engine_runs_at(tmp_path):
    x = _recording("f1l3s96kh", "nonaudible", 96000)
    path = tmp_path / "at96k.wav"
    soundfile.write(path, x, 96000, subtype="FLOAT")
    from_file = [(m.text, m.start, m.rate) for m in qelsdk.decode_file(path)]
    assert from_file == [(m.text, m.start, m.rate) for m in qelsdk.decode(x, rate=96000)]
    assert from_file[0][0] == "f1l3s96kh"


REFUSED = [
    # mode, rate, what the refusal says
    ("audible", 7999, "7999 is not received"),
    ("phone", 384001, "384001 is not received"),
    ("audible", 44100.5, "not received"),
    ("nonaudible", 32000, "the nonaudible band needs 43864 Hz"),
    ("all", 16000, "cannot receive all at 16000 Hz"),
    ("custom", 16000, "cannot receive custom at 16000 Hz: the custom tones"),
]


@pytest.mark.parametrize("mode, rate, said", REFUSED)
def test_a_rate_that_carries_none_of_the_bands_is_refused(mode, rate, said):
    with pytest.raises(ValueError, match=said):
        qelsdk.Receiver(mode, rate)


@pytest.mark.parametrize(
    "mode, rate, bands",
    [
        ("all", 48000, ["audible", "nonaudible", "compression"]),
        ("all", 36000, ["audible", "compression"]),
        ("all", 24000, ["audible"]),
        ("all", 16000, []),
        ("phone", 11025, ["phone"]),
        ("nonaudible", 40000, []),
    ],
)
def test_listened_bands_are_those_the_rate_carries(mode, rate, bands):
    assert qelsdk.listened_bands(mode, rate) == bands
