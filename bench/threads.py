#!/usr/bin/env python3
"""Receivers on several threads in one process: aggregate decoding speed.

N streams are decoded by N qelsdk.Receiver objects on N threads at once, for
N = 1, 2, 4, 8. Each stream holds a message every few seconds in faint noise
and is fed in chunks of 4096 samples. The figure is aggregate audio seconds
decoded per wall-clock second; with the interpreter lock released during
engine work it should grow about linearly with N up to the number of cores.

    python3 bench/threads.py [--seconds 60] [--mode all] [--rate 48000] [--threads 1,2,4,8]

A benchmark, not a test: it prints a table (Markdown) and exits 0.
"""

from __future__ import annotations

import argparse
import os
import threading
import time
from typing import List, Sequence

import numpy as np

import qelsdk

CHUNK = 4096


def stream(mode: str, rate: int, seconds: float, seed: int) -> np.ndarray:
    """Faint noise with a message every four seconds."""
    rng = np.random.default_rng(seed)
    samples = (rng.standard_normal(int(seconds * rate)) * 1e-3).astype(np.float32)
    sender = "nonaudible" if mode == "all" else mode
    for start in range(rate // 2, samples.size - 3 * rate, 4 * rate):
        text = "".join(rng.choice(list(qelsdk.ALPHABET), 9))
        message = qelsdk.encode(text, mode=sender, rate=rate)
        samples[start : start + message.size] += message
    return samples


def decode_all(samples: np.ndarray, mode: str, rate: int, found: List[int], index: int) -> None:
    count = 0
    with qelsdk.Receiver(mode, rate) as receiver:
        for at in range(0, samples.size, CHUNK):
            count += sum(isinstance(e, qelsdk.Message) and e.ok for e in receiver.feed(samples[at : at + CHUNK]))
        count += sum(isinstance(e, qelsdk.Message) and e.ok for e in receiver.flush())
    found[index] = count


def measure(streams: Sequence[np.ndarray], mode: str, rate: int) -> tuple:
    """(aggregate audio seconds per wall second, good messages per stream)."""
    found = [0] * len(streams)
    threads = [threading.Thread(target=decode_all, args=(s, mode, rate, found, i)) for i, s in enumerate(streams)]
    began = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    wall = time.perf_counter() - began
    audio = sum(s.size for s in streams) / rate
    return audio / wall, found


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=60.0, help="audio per stream")
    parser.add_argument("--mode", default="all")
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--threads", default="1,2,4,8", help="comma-separated thread counts")
    args = parser.parse_args()
    counts = [int(n) for n in args.threads.split(",")]

    streams = [stream(args.mode, args.rate, args.seconds, seed) for seed in range(max(counts))]
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print(f"{args.mode} mode at {args.rate} Hz, {args.seconds:g} s per stream, {cores} cores available\n")
    print("| threads | audio s per wall s | × one thread | messages per stream |")
    print("|---|---|---|---|")
    single = None
    for n in counts:
        speed, found = measure(streams[:n], args.mode, args.rate)
        single = single or speed
        print(f"| {n} | {speed:.1f} | {speed / single:.2f} | {min(found)}–{max(found)} |")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
