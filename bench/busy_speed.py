#!/usr/bin/env python3
"""Busy audio: how fast the default receiver of each mode decodes a stream
that carries a message every 3 s, and how much memory it takes over a long
stream.

    python3 bench/busy_speed.py                  # 30 minutes per mode and rate, writes bench/results/busy_speed.md
    python3 bench/busy_speed.py --minutes 2 --rates 48000 --modes all --no-write

The stream is random nine-symbol texts, one every 3 s (2.09 s of message,
0.91 s between), in the receiver's mode (mode "all" hears the audible,
non-audible and compression senders in turn), in white noise 20 dB below the
messages' mean power. Each mode and rate runs in a fresh process, one after
the other: the whole stream is made first, then fed to qelsdk.Receiver(mode,
rate) with its defaults in chunks of 4096 samples. Speed is audio seconds per
CPU second of the process around the feeding calls. Memory is the process's
resident set (RSS, /proc/self/statm) read after every chunk, as growth over
its size before the receiver was made (with the C heap's free pages handed
back first): C allocations count, which tracemalloc would miss.
"""

from __future__ import annotations

import argparse
import ctypes
import gc
import multiprocessing
import os
import platform
import sys
import time
from typing import List, Optional, Sequence

import numpy as np
from reports import Reports, publish

import qelsdk

MODES = ("all", "audible", "nonaudible", "compression", "custom", "phone")
ALL_SENDERS = ("audible", "nonaudible", "compression")
RATES = (48000, 44100)
CHUNK = 4096
PERIOD = 3.0  # seconds from one message to the next
LEAD = 0.5  # seconds before the first
SNR_DB = 20.0
CHECKPOINTS = (1, 10, 30)  # minutes of audio after which RSS is reported
PAGE = os.sysconf("SC_PAGE_SIZE")


def rss() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


def settled_rss() -> int:
    """RSS once the C heap has handed its free pages back: making the
    stream ran engines (qelsdk.encode) whose freed memory would otherwise
    serve the receiver unseen."""
    gc.collect()
    ctypes.CDLL(None).malloc_trim(0)  # glibc
    return rss()


def senders(mode: str) -> Sequence[str]:
    return ALL_SENDERS if mode == "all" else (mode,)


def busy_stream(mode: str, rate: int, seconds: float):
    """The stream and the texts sent in it."""
    rng = np.random.default_rng([rate, MODES.index(mode)])
    size = int(seconds * rate)
    power = np.mean([np.mean(np.square(qelsdk.encode("0" * 9, s, rate), dtype=np.float64)) for s in senders(mode)])
    level = np.sqrt(power / 10.0 ** (SNR_DB / 10.0))
    stream = np.empty(size, np.float32)
    block = 60 * rate
    for at in range(0, size, block):
        part = stream[at : at + block]
        part[:] = rng.standard_normal(part.size, dtype=np.float32) * np.float32(level)
    texts = []
    for index, start in enumerate(np.arange(LEAD, seconds - PERIOD + LEAD, PERIOD)):
        text = "".join(qelsdk.ALPHABET[i] for i in rng.integers(0, 32, 9))
        samples = qelsdk.encode(text, senders(mode)[index % len(senders(mode))], rate)
        at = int(start * rate)
        stream[at : at + samples.size] += samples
        texts.append(text)
    return stream, texts


def run(job: tuple) -> dict:
    """One mode at one rate, in a process of its own."""
    mode, rate, minutes = job
    stream, texts = busy_stream(mode, rate, minutes * 60)
    marks = {int(m * 60 * rate) // CHUNK: m for m in CHECKPOINTS if m <= minutes}
    reports, cpu, peak, checkpoints = Reports(), 0.0, 0, {}
    before = settled_rss()
    receiver = qelsdk.Receiver(mode, rate)
    made = rss() - before
    for number, at in enumerate(range(0, stream.size, CHUNK)):
        began = time.process_time()
        reports.add(receiver.feed(stream[at : at + CHUNK]))
        cpu += time.process_time() - began
        peak = max(peak, rss() - before)
        if number + 1 in marks:
            checkpoints[marks[number + 1]] = rss() - before
    began = time.process_time()
    reports.add(receiver.flush())
    cpu += time.process_time() - began
    receiver.close()
    sent = set(texts)
    return {
        "mode": mode,
        "rate": rate,
        "audio": stream.size / rate,
        "cpu": cpu,
        "sent": len(texts),
        "right": len(sent & set(reports.good)),
        "wrong": sum(text not in sent for text in reports.good),
        "damaged": reports.damaged,
        "made": made,
        "peak": peak,
        "checkpoints": checkpoints,
    }


def measure(modes: Sequence[str], rates: Sequence[int], minutes: float, workers: int) -> List[dict]:
    jobs = [(mode, rate, minutes) for rate in rates for mode in modes]
    with multiprocessing.get_context("spawn").Pool(workers, maxtasksperchild=1) as pool:
        rows = []
        for row in pool.imap(run, jobs):
            print(f"  {row['rate']} {row['mode']:12} {row['audio'] / row['cpu']:6.0f}×", file=sys.stderr)
            rows.append(row)
    return rows


def _mib(size: int) -> str:
    return f"{size / 2**20:.1f}"


def markdown(rows: List[dict], minutes: float, workers: int, wall: float) -> str:
    marks = [m for m in CHECKPOINTS if m <= minutes]
    lines = [
        "# Busy audio",
        "",
        f"Written by `bench/busy_speed.py`: {minutes:g} minutes per mode and rate of random messages, one every "
        f"{PERIOD:g} s, in white noise {SNR_DB:g} dB below them (mode `all`: audible, non-audible and compression "
        f"senders in turn), fed to the default `qelsdk.Receiver(mode, rate)` in {CHUNK}-sample chunks, each mode "
        f"and rate in a fresh process ({workers} at a time; {wall:.0f} s of wall time). Speed: audio seconds per "
        "CPU second of the process around the feeding calls. Memory: growth of the resident set over its size "
        "before the receiver was made, read after every chunk (MiB). Machine: "
        f"{platform.machine()}, Python {platform.python_version()}, shared with other work.",
        "",
        "| rate | mode | × real time | CPU ms per audio s | decoded | wrong | damaged | RSS made | RSS peak | "
        + " | ".join(f"RSS at {m} min" for m in marks)
        + " |",
        "|---|---|---|---|---|---|---|---|---|" + "---|" * len(marks),
    ]
    for r in rows:
        lines.append(
            f"| {r['rate']} | {r['mode']} | {r['audio'] / r['cpu']:.0f}× | {1000 * r['cpu'] / r['audio']:.1f} | "
            f"{r['right']}/{r['sent']} | {r['wrong']} | {r['damaged']} | {_mib(r['made'])} | {_mib(r['peak'])} | "
            + " | ".join(_mib(r["checkpoints"].get(m, 0)) for m in marks)
            + " |"
        )
    return "\n".join(lines) + "\n"


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=30.0, help="audio per mode and rate")
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--rates", default=",".join(map(str, RATES)))
    parser.add_argument("--workers", type=int, default=1, help="processes at once (1: the quietest figures)")
    parser.add_argument("--no-write", action="store_true", help="print only")
    args = parser.parse_args(argv)
    began = time.monotonic()
    rows = measure(args.modes.split(","), [int(r) for r in args.rates.split(",")], args.minutes, args.workers)
    text = markdown(rows, args.minutes, args.workers, time.monotonic() - began)
    publish(text, "busy_speed.md", not args.no_write)
    return 0


if __name__ == "__main__":
    sys.exit(main())
