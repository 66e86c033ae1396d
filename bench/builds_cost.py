#!/usr/bin/env python3
"""Two builds of the receiver library side by side: what each receiver of
bench/idle_cost.py and bench/busy_speed.py costs fed in C, one build's CPU
time over the other's, and whether both hear the same messages.

    python3 bench/builds_cost.py OLD.so NEW.so                 # 10 minutes of each stream
    python3 bench/builds_cost.py OLD.so NEW.so --minutes 2 --rates 48000

Idle: the benchmark hour at 48000 Hz (bench/sounds.py), message-free audio.
Busy: at each rate a stream per mode with a message every 3 s in white noise
20 dB below it (bench/contest.py, as bench/busy_speed.py makes them). Each
stream's receivers of both builds run in one process of bench/feed_cost,
pinned to one core, fed 4096 samples at a time and interleaved slice by
slice, so that the machine's load weighs on both alike; each such run is
repeated and the ratio of the builds' CPU times taken in every run. A
receiver that hears other messages in one build than in the other is
reported, as that is a change of behaviour, not of cost.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import tempfile
from pathlib import Path
from typing import Dict, List, Sequence, Tuple

import busy_speed
import contest
import numpy as np
import sounds

from qelsdk import _plan

CHUNK = 4096
IDLE_RATE = 48000
# The receivers of the idle benchmark: mode, and whether the clock is searched.
IDLE_RECEIVERS = (("all", True), ("all", False), ("audible", True), ("nonaudible", True), ("compression", True))


def run_pair(old: Path, new: Path, rate: int, file: Path, receivers: Sequence[Tuple[str, bool]]) -> List[tuple]:
    """One process: every receiver of both builds on `file`; per receiver
    the old and the new build's results."""
    contestants = []
    for mode, drift in receivers:
        for build in ("old", "new"):
            contestants.append(f"{build}:{_plan.MODES[mode]}:{'-' if drift else 0}:{file}")
    program = contest.native_program()
    command = [str(program), str(rate), str(CHUNK), str(contest.SLICE_SECONDS)]
    command += ["--library", "old", str(old), "--library", "new", str(new), *contestants]
    results = contest._run_program(command)
    return [(results[2 * i], results[2 * i + 1]) for i in range(len(receivers))]


def measure(old: Path, new: Path, rate: int, file: Path, receivers, repeats: int) -> List[dict]:
    """The receivers' ratios over `repeats` runs, and what they heard."""
    runs = [run_pair(old, new, rate, file, receivers) for _ in range(repeats)]
    rows = []
    for i, (mode, drift) in enumerate(receivers):
        pairs = [run[i] for run in runs]
        rows.append(
            {
                "mode": mode,
                "drift": drift,
                "old_ms_per_s": statistics.median(a.ms_per_second() for a, _ in pairs),
                "new_ms_per_s": statistics.median(b.ms_per_second() for _, b in pairs),
                "ratios": [b.cpu / a.cpu for a, b in pairs],
                "same": all(a.good == b.good and a.damaged == b.damaged for a, b in pairs),
                "heard": (len(pairs[0][0].good), pairs[0][0].damaged, len(pairs[0][1].good), pairs[0][1].damaged),
            }
        )
    return rows


def table(title: str, rows: Dict[str, List[dict]]) -> str:
    lines = [
        f"### {title}",
        "",
        "| stream | receiver | old ms/s | new ms/s | new/old (median; each run) | heard old / new (good, damaged) |",
        "|---|---|---|---|---|---|",
    ]
    for stream, found in rows.items():
        for r in found:
            receiver = r["mode"] + ("" if r["drift"] else ", drift=False")
            each = ", ".join(f"{x:.3f}" for x in r["ratios"])
            heard = "{}, {} / {}, {}".format(*r["heard"]) + ("" if r["same"] else " DIFFERENT")
            lines.append(
                f"| {stream} | {receiver} | {r['old_ms_per_s']:.4f} | {r['new_ms_per_s']:.4f} "
                f"| {statistics.median(r['ratios']):.3f} ({each}) | {heard} |"
            )
    return "\n".join(lines)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old", type=Path, help="the receiver library of one build (libQelReceiver.so)")
    parser.add_argument("new", type=Path, help="that of the other build")
    parser.add_argument("--minutes", type=float, default=10.0, help="minutes of each busy stream")
    parser.add_argument("--rates", default=",".join(map(str, busy_speed.RATES)))
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--no-idle", action="store_true")
    args = parser.parse_args(argv)
    core = contest.pin(None)
    print(f"builds_cost: core {core}, load {contest.load_average()}", file=sys.stderr)
    different = False
    if not args.no_idle:
        hour = sounds.hour_path(IDLE_RATE)
        idle = {"hour at 48000 Hz": measure(args.old, args.new, IDLE_RATE, hour, IDLE_RECEIVERS, args.repeats)}
        print(table("Idle: the benchmark hour", idle) + "\n")
        different |= not all(r["same"] for rows in idle.values() for r in rows)
    with tempfile.TemporaryDirectory(prefix="qel-builds-") as folder:
        for rate in map(int, args.rates.split(",")):
            busy = {}
            for mode in busy_speed.MODES:
                if not busy_speed.serves(mode, rate):
                    continue
                stream, _ = busy_speed.qelsdk_stream(mode, rate, args.minutes * 60)
                file = Path(folder) / f"{mode}-{rate}.npy"
                np.save(file, stream)
                receivers = [(mode, True), *([(mode, False)] if mode == "all" else [])]
                busy[f"{mode} at {rate} Hz"] = measure(args.old, args.new, rate, file, receivers, args.repeats)
            print(table(f"Busy at {rate} Hz: a message every 3 s", busy) + "\n")
            different |= not all(r["same"] for rows in busy.values() for r in rows)
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main())
