"""The board receiver's test recordings: for each receiver configuration the
board serves, seeded random messages one after another in a stream at the
board's rate, through one condition (clean, white noise 10 dB below the
message, a reverberant room, a sender clock 1 % fast) as the robustness
report imposes them (bench/robustness.py), as 16-bit samples, the format an
I2S microphone or an ADC delivers; and a quiet stretch with no message for
the idle cost.

Each recording is written as raw little-endian int16 with a JSON file beside
it: the texts sent and where each message lies in the stream.
"""

from __future__ import annotations

import json
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import List, Tuple

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bench"))
import robustness  # type: ignore[import-not-found]  # noqa: E402

# The conditions, by the robustness report's names, and the short name of
# each recording.
CONDITIONS = {
    "clean": "clean",
    "noise": "white noise 10 dB",
    "room": "reverb large room",
    "clock": "drift+1.0%",
}
MESSAGES = 20
# Seconds of quiet noise (pink, 60 dB below full scale) for the idle cost.
IDLE_SECONDS = 10.0
IDLE_LEVEL = 1e-3
# Peak level of a recording: headroom for the reverberation's sums.
PEAK = 0.7


@dataclass(frozen=True)
class Recording:
    name: str
    samples: Path
    texts: List[str]
    # (first, last) sample of each message in the stream
    spans: List[Tuple[int, int]]


def _trial(mode: str, rate: int, condition: robustness.Condition, index: int, trial: int):
    """One message in its padding through the condition: samples, text and
    the message's span."""
    rng = np.random.default_rng([rate, trial, index, 25])
    stream, text, lead, power = robustness._stream(mode, rate, trial, rng)
    message = stream.size - lead - int(robustness.TAIL * rate)
    noise_rng = np.random.default_rng([rate, trial, index, 26])
    impaired, start = condition.impair(robustness._tools(), stream, rate, power, noise_rng, lead)
    return impaired, text, (int(start), int(start + message / condition.speed))


def _to_int16(x: np.ndarray) -> np.ndarray:
    peak = float(np.max(np.abs(x))) or 1.0
    return np.round(x * (PEAK * 32767.0 / peak)).astype("<i2")


def write(folder: Path, mode: str, rate: int) -> List[Recording]:
    """The recordings of one configuration into `folder`."""
    recordings = []
    for index, (short, name) in enumerate(CONDITIONS.items()):
        condition = robustness.condition_named(name)
        pieces, texts, spans, at = [], [], [], 0
        for trial in range(MESSAGES):
            samples, text, (first, last) = _trial(mode, rate, condition, index, trial)
            pieces.append(samples)
            texts.append(text)
            spans.append((at + first, at + last))
            at += samples.size
        recordings.append(_save(folder, f"{mode}_{rate}_{short}", np.concatenate(pieces), texts, spans))
    rng = np.random.default_rng([rate, 27])
    quiet = robustness._tools().excerpt("pink", rate, int(IDLE_SECONDS * rate), rng) * IDLE_LEVEL
    path = folder / f"{mode}_{rate}_idle.s16"
    path.write_bytes(np.round(quiet * 32767.0).astype("<i2").tobytes())
    recordings.append(Recording(f"{mode}_{rate}_idle", path, [], []))
    return recordings


def _save(folder: Path, name: str, samples: np.ndarray, texts: List[str], spans) -> Recording:
    path = folder / f"{name}.s16"
    path.write_bytes(_to_int16(samples).tobytes())
    (folder / f"{name}.json").write_text(json.dumps({"texts": texts, "spans": spans}))
    return Recording(name, path, texts, spans)
