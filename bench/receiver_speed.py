#!/usr/bin/env python3
"""Receiver speed: audio seconds decoded per CPU second by qelsdk.Receiver
with and without the drift search and with the audible fast path,
resampling included. Run by hand (not in CI):

    python3 bench/receiver_speed.py            # prints Markdown, writes bench/results/receiver_speed.md
    python3 bench/receiver_speed.py --seconds 20 --no-write

The stream is noise with a message every ten seconds, fed in 4096-sample
chunks; CPU time is this thread's (time.thread_time), best of --repeat
runs. Beside the receivers it times what they are made of: the engine
alone (one call per chunk, no Python per frame) and the resampler alone,
so that the figures can be read as a sum.
"""

from __future__ import annotations

import argparse
import platform
import sys
import time
from pathlib import Path
from typing import Callable, List, Optional, Sequence

import numpy as np

import qelsdk
from qelsdk._codec import FAST_RATE
from qelsdk._engine import Engine, lib
from qelsdk._plan import MODES

RESULTS = Path(__file__).resolve().parent / "results"
CHUNK = 4096


def stream(rate: int, seconds: float, mode: str) -> np.ndarray:
    rng = np.random.default_rng(1)
    samples = (rng.standard_normal(int(seconds * rate)) * 0.01).astype(np.float32)
    sender = "nonaudible" if mode == "all" else mode
    for at in range(rate, samples.size - 3 * rate, 10 * rate):
        message = qelsdk.encode("123456789", sender, rate)
        samples[at : at + message.size] += message
    return samples


def best(run: Callable[[], None], repeat: int) -> float:
    spent = []
    for _ in range(repeat):
        began = time.thread_time()
        run()
        spent.append(time.thread_time() - began)
    return min(spent)


def receiver_run(samples: np.ndarray, mode: str, rate: int, **options) -> Callable[[], None]:
    def run() -> None:
        with qelsdk.Receiver(mode, rate, **options) as receiver:
            for at in range(0, samples.size, CHUNK):
                receiver.feed(samples[at : at + CHUNK])
            receiver.flush()

    return run


def engine_run(samples: np.ndarray, mode: str, rate: int) -> Callable[[], None]:
    def run() -> None:
        with Engine(MODES[mode], rate, buffer_size=CHUNK) as engine:
            for at in range(0, samples.size, CHUNK):
                piece = np.ascontiguousarray(samples[at : at + CHUNK])
                status = lib.QEL_DecodeAudioBuffer(piece.ctypes.data, piece.size, engine.handle)
                while status != -1:  # an event: the rest of the chunk waits in the engine
                    status = lib.QEL_DecodeAudioBuffer(piece.ctypes.data, 0, engine.handle)

    return run


def resampler_run(samples: np.ndarray, rate: int, target: float) -> Callable[[], None]:
    import soxr

    def run() -> None:
        resample = soxr.ResampleStream(rate, target, 1, dtype="float32", quality="HQ")
        for at in range(0, samples.size, CHUNK):
            resample.resample_chunk(samples[at : at + CHUNK])

    return run


def fast_engine_run(samples: np.ndarray, rate: int) -> Callable[[], None]:
    import soxr

    resampled = soxr.resample(samples, rate, FAST_RATE, quality="HQ").astype(np.float32)
    return engine_run(resampled, "audible", FAST_RATE)


# label, mode (None: every mode), receiver options, and what the receiver is
# made of: (building block, how many).
CASES = [
    ("Receiver, one engine", None, {"drift": False, "fast": False}, [("engine", 1)]),
    ("Receiver, drift search", None, {"drift": True, "fast": False}, [("engine", 3), ("drift resampler", 2)]),
    (
        "Receiver, fast path, one engine",
        "audible",
        {"drift": False, "fast": True},
        [("fast engine", 1), ("fast resampler", 1)],
    ),
    (
        "Receiver, fast path, drift search",
        "audible",
        {"drift": True, "fast": True},
        [("fast engine", 3), ("fast resampler", 3)],
    ),
]


def blocks(samples: np.ndarray, mode: str, rate: int) -> dict:
    """The building blocks of the receivers, each with its label."""
    parts = {
        "engine": ("engine alone, native rate", engine_run(samples, mode, rate)),
        "drift resampler": ("resampler alone, to rate × 403/400", resampler_run(samples, rate, rate * 403 / 400)),
    }
    if mode == "audible":
        parts["fast engine"] = ("engine alone, 22050 Hz", fast_engine_run(samples, rate))
        parts["fast resampler"] = ("resampler alone, to 22050 Hz", resampler_run(samples, rate, FAST_RATE))
    return parts


def measure(rates: Sequence[int], modes: Sequence[str], seconds: float, repeat: int) -> List[tuple]:
    """Rows of (rate, mode, label, × real time, cost over the sum of its
    building blocks or None)."""
    rows = []
    for rate in rates:
        for mode in modes:
            samples = stream(rate, seconds, mode)
            audio = samples.size / rate
            spent = {}
            for key, (label, run) in blocks(samples, mode, rate).items():
                spent[key] = best(run, repeat)
                rows.append(report(rate, mode, label, audio / spent[key], None))
            for label, only, options, made_of in CASES:
                if only is not None and only != mode:
                    continue
                cost = best(receiver_run(samples, mode, rate, **options), repeat)
                parts = sum(count * spent[key] for key, count in made_of)
                rows.append(report(rate, mode, label, audio / cost, cost / parts))
    return rows


def report(*row) -> tuple:
    print(f"{row[0]} {row[1]:10} {row[2]:36} {row[3]:8.0f}x", file=sys.stderr)
    return row


def markdown(rows: List[tuple], seconds: float, repeat: int) -> str:
    lines = [
        "# Receiver speed",
        "",
        f"Written by `bench/receiver_speed.py`: {seconds:g} s of noise with a message every 10 s, fed in "
        f"{CHUNK}-sample chunks; audio seconds per CPU second of the feeding thread, best of {repeat}. "
        f"Machine: {platform.machine()}, Python {platform.python_version()}, shared with other work.",
        "",
        "The building blocks are timed alone: an engine fed whole chunks (no Python per frame) and a "
        "streaming resampler. The drift search is three engines and two resamplers; the fast path a "
        "resampler to 22050 Hz and an engine there, three of each with the drift search. The last column "
        "is each receiver's CPU time over the sum of its blocks' (1.00: no cost of its own). "
        "Figures on this shared machine vary by about a third from run to run.",
        "",
        "| rate | mode | what | × real time | cost over its blocks |",
        "|---|---|---|---|---|",
    ]
    for rate, mode, label, speed, overhead in rows:
        ratio = "" if overhead is None else f"{overhead:.2f}"
        lines.append(f"| {rate} | {mode} | {label} | {speed:.0f}× | {ratio} |")
    return "\n".join(lines) + "\n"


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--rates", default="48000,44100")
    parser.add_argument("--modes", default="audible,nonaudible,all")
    parser.add_argument("--no-write", action="store_true", help="print only")
    args = parser.parse_args(argv)
    rows = measure([int(r) for r in args.rates.split(",")], args.modes.split(","), args.seconds, args.repeat)
    text = markdown(rows, args.seconds, args.repeat)
    print(text)
    if not args.no_write:
        RESULTS.mkdir(exist_ok=True)
        (RESULTS / "receiver_speed.md").write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
