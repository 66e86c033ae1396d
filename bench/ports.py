#!/usr/bin/env python3
"""The same rooms through the three doors to the one receiver library: its C
API (bench/heard_texts.c), the Python package (qelsdk.Receiver) and the
WebAssembly module in Node.js (bench/ports.mjs). One room per geometry (the
quick run's rooms of bench/robustness.py: each geometry at its longest
reverberation and farthest distance, the quieter noise), every trial, the
audible, non-audible, compression, custom and all modes at 48000 and 44100
Hz; a table of the trials each door heard (good check, sent text) and of
the trials where the doors' texts differ.

    python3 bench/ports.py [--trials 4] [--out FILE.md]

Needs the tool heard_texts of a build with the benchmarks (in build-bench/ or
build/: cmake --build build --target heard_texts) and the module (bash
web/build.sh).
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Tuple

import numpy as np
import robustness

import qelsdk
from qelsdk._plan import MODES

TOP = Path(__file__).resolve().parent.parent
TOOL_PLACES = ("build-bench/bench/heard_texts", "build/bench/heard_texts")
RATES = robustness.MUSIC_RATES
MODES_HEARD = ("audible", "nonaudible", "compression", "custom", "all")


def tool() -> str:
    for place in TOOL_PLACES:
        if (TOP / place).exists():
            return str(TOP / place)
    raise SystemExit(f"ports: build heard_texts first (one of {', '.join(TOOL_PLACES)})")


def trials(folder: Path, count: int) -> List[dict]:
    """Every trial's recording for each receiving mode, written raw."""
    jobs = []
    for rate in RATES:
        for name in robustness.quick_rooms():
            for trial in range(count):
                streams = robustness.impaired_streams(rate, name, trial)
                for mode in MODES_HEARD:
                    sender = robustness.ALL_SENDERS[trial % 3] if mode == "all" else mode
                    samples, _, text = streams[sender]
                    path = folder / f"{rate}-{len(jobs)}.f32"
                    samples.astype(np.float32).tofile(path)
                    jobs.append({"path": str(path), "mode": mode, "rate": rate, "room": name, "text": text})
    return jobs


def through_c(jobs: List[dict]) -> List[List[str]]:
    heard = []
    for job in jobs:
        out = subprocess.run(
            [tool(), str(MODES[job["mode"]]), str(job["rate"]), job["path"]], capture_output=True, text=True, check=True
        ).stdout.split()
        heard.append([] if out == ["-"] else out)
    return heard


def through_python(jobs: List[dict]) -> List[List[str]]:
    heard = []
    for job in jobs:
        samples = np.fromfile(job["path"], np.float32)
        with qelsdk.Receiver(job["mode"], job["rate"]) as receiver:
            heard.append([m.text for m in receiver.messages([samples]) if m.ok])
    return heard


def through_wasm(jobs: List[dict]) -> List[List[str]]:
    out = subprocess.run(
        ["node", str(TOP / "bench" / "ports.mjs")], input=json.dumps(jobs), capture_output=True, text=True, check=True
    ).stdout
    return json.loads(out)


def table(jobs: List[dict], heard: Dict[str, List[List[str]]]) -> str:
    tally: Dict[Tuple[int, str], Dict[str, int]] = {}
    for i, job in enumerate(jobs):
        cell = tally.setdefault((job["rate"], job["mode"]), {"trials": 0, "differ": 0, **{door: 0 for door in heard}})
        cell["trials"] += 1
        for door, texts in heard.items():
            cell[door] += job["text"] in texts[i]
        cell["differ"] += len({tuple(texts[i]) for texts in heard.values()}) > 1
    doors = list(heard)
    lines = [
        "| rate | mode | trials | " + " | ".join(doors) + " | texts differ |",
        "|---|---|---|" + "---|" * (len(doors) + 1),
    ]
    for (rate, mode), cell in sorted(tally.items(), key=lambda kv: (-kv[0][0], MODES_HEARD.index(kv[0][1]))):
        lines.append(
            f"| {rate} | {mode} | {cell['trials']} | "
            + " | ".join(str(cell[d]) for d in doors)
            + f" | {cell['differ']} |"
        )
    return "\n".join(lines)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--trials", type=int, default=4, help="trials per room and noise level")
    parser.add_argument("--out", type=Path, help="also write the table there")
    args = parser.parse_args()
    began = time.time()
    with tempfile.TemporaryDirectory(prefix="qel-ports-") as folder:
        jobs = trials(Path(folder), args.trials)
        heard = {"C": through_c(jobs), "Python": through_python(jobs), "WebAssembly": through_wasm(jobs)}
    text = f"Rooms: {', '.join(robustness.quick_rooms())}.\n\n" + table(jobs, heard)
    text += f"\n\n{len(jobs)} recordings, {time.time() - began:.0f} s.\n"
    print(text)
    if args.out:
        args.out.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
