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
        samples[at:at + message.size] += message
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
                receiver.feed(samples[at:at + CHUNK])
            receiver.flush()
    return run


def engine_run(samples: np.ndarray, mode: str, rate: int) -> Callable[[], None]:
    def run() -> None:
        with Engine(MODES[mode], rate, buffer_size=CHUNK) as engine:
            for at in range(0, samples.size, CHUNK):
                piece = np.ascontiguousarray(samples[at:at + CHUNK])
                status = lib.QEL_DecodeAudioBuffer(piece.ctypes.data, piece.size, engine.handle)
                while status != -1:  # an event: the rest of the chunk waits in the engine
                    status = lib.QEL_DecodeAudioBuffer(piece.ctypes.data, 0, engine.handle)
    return run


def resampler_run(samples: np.ndarray, rate: int, target: float) -> Callable[[], None]:
    import soxr

    def run() -> None:
        resample = soxr.ResampleStream(rate, target, 1, dtype="float32", quality="HQ")
        for at in range(0, samples.size, CHUNK):
            resample.resample_chunk(samples[at:at + CHUNK])
    return run


CASES = [
    # label, mode, receiver options (None: a building block instead)
    ("Receiver, one engine", None, {"drift": False, "fast": False}),
    ("Receiver, drift search", None, {"drift": True, "fast": False}),
    ("Receiver, fast path, one engine", "audible", {"drift": False, "fast": True}),
    ("Receiver, fast path, drift search", "audible", {"drift": True, "fast": True}),
]


def measure(rates: Sequence[int], modes: Sequence[str], seconds: float, repeat: int) -> List[tuple]:
    rows = []
    for rate in rates:
        for mode in modes:
            samples = stream(rate, seconds, mode)
            audio = samples.size / rate
            timed = [("engine alone, native rate", engine_run(samples, mode, rate))]
            for label, only, options in CASES:
                if only is None or only == mode:
                    timed.append((label, receiver_run(samples, mode, rate, **options)))
            timed.append(("resampler alone, to rate × 403/400", resampler_run(samples, rate, rate * 403 / 400)))
            if mode == "audible":
                timed.append(("resampler alone, to 22050 Hz", resampler_run(samples, rate, 22050)))
            for label, run in timed:
                rows.append((rate, mode, label, audio / best(run, repeat)))
                print(f"{rate} {mode:10} {label:36} {rows[-1][3]:8.0f}x", file=sys.stderr)
    return rows


def markdown(rows: List[tuple], seconds: float, repeat: int) -> str:
    lines = ["# Receiver speed", "",
             f"Written by `bench/receiver_speed.py`: {seconds:g} s of noise with a message every 10 s, fed in "
             f"{CHUNK}-sample chunks; audio seconds per CPU second of the feeding thread, best of {repeat}. "
             f"Machine: {platform.machine()}, Python {platform.python_version()}, shared with other work.",
             "",
             "The engine-alone rows bound the receivers: the drift search runs three engines at the rate of "
             "the nominal one and two resamplers; the fast path one engine at 22050 Hz after a resampler. "
             "Figures on this shared machine vary by about a third from run to run.",
             "", "| rate | mode | what | × real time |", "|---|---|---|---|"]
    lines += [f"| {rate} | {mode} | {label} | {speed:.0f}× |" for rate, mode, label, speed in rows]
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
