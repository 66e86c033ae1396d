#!/usr/bin/env python3
"""Idle cost: CPU time per second of message-free audio of qelsdk's
receivers beside ggwave's, on the benchmark hour (bench/sounds.py).

    pip install -r bench/requirements.txt        # ggwave and mido, for the benchmarks only
    python3 bench/idle_cost.py                   # the whole hour, writes bench/results/idle_cost.md
    python3 bench/idle_cost.py --minutes 5 --no-write

Every receiver is fed the same 48000 Hz audio in chunks of the same size.
The hour is taken in slices; each slice goes to every receiver in turn (in
an order that rotates from slice to slice), each receiver keeping its
stream across slices, so that a machine that gets slower or faster during
the run weighs on all of them alike. CPU time is the process's
(time.process_time) around the feeding calls alone; everything runs in
this one thread. Besides the cost, it counts what each receiver reports in
the hour: qelsdk's good and damaged messages (ok True and False), ggwave's
decoded payloads.
"""

from __future__ import annotations

import argparse
import platform
import sys
import time
from dataclasses import dataclass, field
from typing import Callable, List, Optional, Sequence

import numpy as np
import sounds
from reports import Reports, publish

import qelsdk

RATE = 48000
CHUNK = 4096
SLICE_SECONDS = 30


@dataclass
class Contestant:
    label: str
    feed: Callable[[np.ndarray], None]
    finish: Callable[[], None]
    cpu: float = 0.0
    reports: Reports = field(default_factory=Reports)


def qelsdk_contestant(label: str, **options) -> Contestant:
    receiver = qelsdk.Receiver(rate=RATE, **options)

    def finish() -> None:
        contestant.reports.add(receiver.flush())
        receiver.close()

    contestant = Contestant(label, lambda chunk: contestant.reports.add(receiver.feed(chunk)), finish)
    return contestant


def ggwave_contestant() -> Contestant:
    import ggwave

    ggwave.disableLog()
    parameters = ggwave.getDefaultParameters()
    # Float samples at our rate (its defaults, stated so that they hold).
    parameters["sampleRateInp"] = float(RATE)
    parameters["sampleFormatInp"] = 5  # GGWAVE_SAMPLE_FORMAT_F32
    instance = ggwave.init(parameters)

    def feed(chunk: np.ndarray) -> None:
        payload = ggwave.decode(instance, chunk.tobytes())
        if payload is not None:
            contestant.reports.good.append(payload.decode(errors="replace"))

    contestant = Contestant("ggwave (default parameters)", feed, lambda: ggwave.free(instance))
    return contestant


def contestants() -> List[Contestant]:
    return [
        qelsdk_contestant("qelsdk default (all, clock search)"),
        ggwave_contestant(),
        qelsdk_contestant("qelsdk all, drift=False", drift=False),
        *(qelsdk_contestant(f"qelsdk {mode}", mode=mode) for mode in ("audible", "nonaudible", "compression")),
    ]


def check_hearing(audio: np.ndarray, chunk: int) -> None:
    """Each kind of receiver, fed the way the measurement feeds it, decodes
    a message of its own laid over a stretch of the hour: a deaf receiver
    would look cheap."""
    import ggwave

    instance = ggwave.init(ggwave.getDefaultParameters())
    theirs = np.frombuffer(ggwave.encode("probe", protocolId=1, volume=50, instance=instance), np.float32)
    ggwave.free(instance)
    ours = qelsdk.encode("pr0be1234", "nonaudible", RATE)
    for contestant, message, text in (
        (ggwave_contestant(), theirs, "probe"),
        (qelsdk_contestant("qelsdk default"), ours, "pr0be1234"),
    ):
        stretch = np.array(audio[: 20 * RATE])
        stretch[5 * RATE : 5 * RATE + message.size] += message
        for at in range(0, stretch.size, chunk):
            contestant.feed(stretch[at : at + chunk])
        contestant.finish()
        if contestant.reports.good != [text]:
            raise SystemExit(f"idle_cost: {contestant.label} heard {contestant.reports.good} instead of {text!r}")


def measure(audio: np.ndarray, chunk: int, progress: bool = True) -> List[Contestant]:
    entrants = contestants()
    step = SLICE_SECONDS * RATE
    began = time.monotonic()
    for number, start in enumerate(range(0, audio.size, step)):
        piece = np.array(audio[start : start + step])  # in memory before any clock starts
        chunks = [piece[at : at + chunk] for at in range(0, piece.size, chunk)]
        turn = number % len(entrants)
        for contestant in entrants[turn:] + entrants[:turn]:
            spent = time.process_time()
            for part in chunks:
                contestant.feed(part)
            contestant.cpu += time.process_time() - spent
        if progress and number % 20 == 19:
            done = (start + piece.size) / RATE
            print(f"  {done:5.0f} s of audio, {time.monotonic() - began:5.0f} s", file=sys.stderr)
    for contestant in entrants:
        spent = time.process_time()
        contestant.finish()
        contestant.cpu += time.process_time() - spent
    return entrants


def markdown(entrants: List[Contestant], seconds: float, chunk: int, wall: float) -> str:
    reference = next(c for c in entrants if c.label.startswith("ggwave"))
    per_hour = 3600.0 / seconds
    lines = [
        "# Idle cost",
        "",
        f"Written by `bench/idle_cost.py`: {seconds / 60:g} minutes of the benchmark hour "
        f"({sounds.describe(RATE)}: speech, music, chords and noise, no message; see bench/sounds.py) at "
        f"{RATE} Hz, fed in {chunk}-sample chunks to every receiver in turn, {SLICE_SECONDS} s at a time. "
        f"CPU time of the process around the feeding calls, one thread; {wall:.0f} s of wall time. "
        f"Machine: {platform.machine()}, {platform.processor() or 'unknown processor'}, Python "
        f"{platform.python_version()}, shared with other work: compare the figures of one run with each other.",
        "",
        "| receiver | CPU ms per audio s | × real time | over ggwave | good messages per hour | "
        "damaged messages per hour |",
        "|---|---|---|---|---|---|",
    ]
    for c in entrants:
        is_ggwave = c is reference
        lines.append(
            f"| {c.label} | {1000 * c.cpu / seconds:.2f} | {seconds / c.cpu:.0f}× | "
            f"{c.cpu / reference.cpu:.1f} | {len(c.reports.good) * per_hour:.0f} | "
            f"{'(not reported)' if is_ggwave else f'{c.reports.damaged * per_hour:.0f}'} |"
        )
    heard = [f"{c.label}: {', '.join(sorted(set(c.reports.good)))}" for c in entrants if c.reports.good]
    lines += ["", "Good messages heard: " + ("; ".join(heard) if heard else "none.")]
    lines += [
        "",
        "Before the measurement, ggwave and qelsdk's default receiver each decoded a message of their own laid "
        "over 20 s of the hour and fed the same way. ggwave reports only payloads that its own error correction "
        "accepted; it has no counterpart of a "
        "damaged message. `qelsdk default` is `Receiver()`: mode `all` (audible, non-audible and compression "
        "bands at once) with the default search over sender clocks within 2 % (a start detector reads the "
        "input once and wakes engines only for candidates); the single-band modes search too (the audible one "
        "through its 22050 Hz fast path).",
    ]
    return "\n".join(lines) + "\n"


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=60.0, help="how much of the hour (from its start)")
    parser.add_argument("--chunk", type=int, default=CHUNK, help="samples per feeding call")
    parser.add_argument("--no-write", action="store_true", help="print only")
    args = parser.parse_args(argv)
    audio = sounds.hour(RATE)[: int(args.minutes * 60 * RATE)]
    check_hearing(audio, args.chunk)
    began = time.monotonic()
    entrants = measure(audio, args.chunk)
    text = markdown(entrants, audio.size / RATE, args.chunk, time.monotonic() - began)
    publish(text, "idle_cost.md", not args.no_write)
    return 0


if __name__ == "__main__":
    sys.exit(main())
