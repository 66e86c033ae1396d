#!/usr/bin/env python3
"""Input rates: how well, and at what cost, a receiver hears recordings made
at rates other than its engines'.

Seeded random messages are encoded at 48000 and 44100 Hz in every band,
resampled with soxr to a sender clock up to 1.5 % off and to the input rate
of the recording, laid in white noise at a few levels, and decoded with the
clock search on. With --candidates each recording is also resampled (soxr,
the quality the receiver uses inside) to every engine rate that could serve
the input rate and decoded there, which is how the receiver's choice of
engine rate for each input rate was made; without it the recording is fed to
the receiver at its own rate, as callers do.

    python3 bench/input_rates.py --candidates --trials 6
    python3 bench/input_rates.py --rates 32000,96000 --trials 10

A report, not a test: it prints a Markdown table (successes of the trials,
seconds of audio per second of decoding, the trials of all rates interleaved
in one pool of workers) and exits 0.
"""

from __future__ import annotations

import argparse
import multiprocessing
import random
import time
from typing import Dict, List, Optional, Tuple

import numpy as np
import soxr

import qelsdk
from qelsdk import _native

TABLE_RATES = (8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 192000, 384000)
ENGINE_RATES = tuple(_native.FACTS["rates"])
SENDER_RATES = (48000, 44100)
BANDS = ("audible", "nonaudible", "compression", "phone")
# White noise, dB below the message's own level (per sample, over the whole
# band of the input).
NOISE_DB = (0.0, -10.0, -20.0)
MAX_CLOCK = 0.015
QUALITY = "HQ"  # as the receiver's own resampler
_ALL_TOP = max(r["highest"] for m in _native.FACTS["modes"] if m["name"] == "all" for r in m["rates"] if r["carried"])


def _carries(band: str, engine: int, rate: int) -> bool:
    """Whether the band's highest frequency at `engine` lies below half of
    both rates (the resampler may yet dim its top)."""
    rows = {row["name"]: row for row in _native.FACTS["modes"]}
    for entry in rows[band]["rates"]:
        if entry["rate"] == engine and entry["carried"]:
            return entry["highest"] < min(rate, engine) / 2
    return False


def _trial(job: Tuple[str, int, int, Optional[int], int]) -> Tuple[str, int, Optional[int], float, bool, float, float]:
    band, sender, rate, engine, seed = job
    rng = np.random.default_rng(seed)
    text = "".join(rng.choice(list(qelsdk.ALPHABET), qelsdk.SYMBOLS))
    noise_db = NOISE_DB[seed % len(NOISE_DB)]
    clock = 1.0 + rng.uniform(-MAX_CLOCK, MAX_CLOCK)
    sent = qelsdk.encode(text, band, sender).astype(np.float64)
    quiet = np.zeros(int(0.4 * sender))
    sent = np.concatenate([quiet, sent, quiet])
    heard = soxr.resample(sent, sender, rate * clock, quality="VHQ")
    level = np.sqrt(np.mean(heard**2))
    heard = heard + rng.normal(0.0, level * 10 ** (-noise_db / 20), len(heard))
    heard = heard.astype(np.float32)
    seconds = len(heard) / rate
    fed, at = heard, rate
    if engine is not None:
        fed, at = soxr.resample(heard, rate, engine, quality=QUALITY).astype(np.float32), engine
    # Half the trials listen in the all mode where it hears the band.
    if engine is None:
        hears_all = band in qelsdk.listened_bands("all", rate)
    else:
        hears_all = band != "phone" and min(at, rate) >= 2 * _ALL_TOP
    listening = "all" if hears_all and seed % 2 else band
    began = time.perf_counter()
    messages = qelsdk.decode(fed, listening, at)
    spent = time.perf_counter() - began
    ok = any(m.ok and m.text == text for m in messages)
    return band, rate, engine, noise_db, ok, spent, seconds


def _jobs(rates: List[int], trials: int, candidates: bool) -> List[Tuple[str, int, int, Optional[int], int]]:
    jobs = []
    for rate in rates:
        for band in BANDS:
            if candidates:
                engines: List[Optional[int]] = [e for e in ENGINE_RATES if _carries(band, e, rate)]
            else:
                engines = [None] if qelsdk.listened_bands(band, rate) else []
            for engine in engines:
                for sender in SENDER_RATES:
                    for trial in range(trials * len(NOISE_DB)):
                        jobs.append((band, sender, rate, engine, rate * 7919 + trial * 104729 + sender))
    # Interleaved, so that the costs of the rates are measured side by side
    # on a shared machine.
    random.Random(1).shuffle(jobs)
    return jobs


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rates", default=",".join(map(str, TABLE_RATES)))
    parser.add_argument("--trials", type=int, default=4, help="per band, sender rate and noise level")
    parser.add_argument("--candidates", action="store_true", help="decode at every engine rate that could serve")
    parser.add_argument("--workers", type=int, default=6)
    args = parser.parse_args()
    rates = [int(r) for r in args.rates.split(",")]
    jobs = _jobs(rates, args.trials, args.candidates)
    with multiprocessing.Pool(args.workers) as pool:
        results = pool.map(_trial, jobs, chunksize=4)
    table: Dict[Tuple[int, str, Optional[int]], List[Tuple[float, bool, float, float]]] = {}
    for band, rate, engine, noise_db, ok, spent, seconds in results:
        table.setdefault((rate, band, engine), []).append((noise_db, ok, spent, seconds))
    levels = " | ".join(f"{db:g} dB" for db in NOISE_DB)
    print(f"| input Hz | band | engine Hz | {levels} | all | audio s per decoding s |")
    print("|---|---|---|" + "---|" * len(NOISE_DB) + "---|---|")
    for (rate, band, engine), rows in sorted(table.items(), key=lambda kv: (kv[0][0], kv[0][1], -(kv[0][2] or 0))):
        cells = []
        for db in NOISE_DB:
            at = [ok for level, ok, _, _ in rows if level == db]
            cells.append(f"{sum(at)}/{len(at)}")
        good = sum(ok for _, ok, _, _ in rows)
        speed = sum(a for _, _, _, a in rows) / sum(s for _, _, s, _ in rows)
        print(f"| {rate} | {band} | {engine or 'inside'} | {' | '.join(cells)} | {good}/{len(rows)} | {speed:.0f}× |")


if __name__ == "__main__":
    main()
