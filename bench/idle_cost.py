#!/usr/bin/env python3
"""Idle cost: CPU time per second of message-free audio of qelsdk's
receivers beside ggwave's, on the benchmark hour (bench/sounds.py), in C,
through Python and in WebAssembly under Node.js.

    pip install -r bench/requirements.txt        # ggwave and mido, for the benchmarks only
    python3 bench/idle_cost.py                   # the whole hour, writes bench/results/idle_cost.md
    python3 bench/idle_cost.py --minutes 5 --chunks 4096 --no-write

Every receiver is fed the same 48000 Hz audio, in chunks of 1024 and of
4096 samples (whole frames of ggwave's, which hears nothing once a chunk
splits a frame). For each chunk size three runs, each in one process pinned
to one core, interleave their contestants slice by slice (bench/contest.py):
Python (qelsdk.Receiver.feed, ggwave's module, and the receiver's library
function called bare through ctypes: what Receiver.feed adds to it is the
package's own cost per call), C (bench/feed_cost: the
receiver library's QELR_FeedFloat and ggwave's C functions, with the
detector's spectrum floor) and the WebAssembly module's JavaScript Receiver
under Node.js. Ratios compare figures of one run.

Before any timing, each contestant is fed, in the chunks and slices it
will be measured in, a stream of messages in noise, and must hear every one
of its own: a deaf receiver would look cheap. In the measured
hour, what each receiver reports is counted: it should be nothing.
"""

from __future__ import annotations

import argparse
import os
import platform
import sys
import tempfile
import time
from dataclasses import replace
from pathlib import Path
from typing import Callable, Dict, List, Optional, Sequence, Tuple

import contest
import numpy as np
import sounds
from contest import Entry, Result
from reports import publish

import qelsdk

RATE = 48000
CHUNKS = (1024, 4096)
BANDS = ("audible", "nonaudible", "compression")
ENTRIES = (
    Entry("qelsdk default (all, clock search)", "receiver", "hour", "all"),
    Entry("ggwave (default parameters)", "ggwave", "hour"),
    Entry("qelsdk all, drift=False", "receiver", "hour", "all", drift=False),
    *(Entry(f"qelsdk {mode}", "receiver", "hour", mode) for mode in BANDS),
)
# Python's run alone, beside the default receiver: its library function
# through ctypes (the check covers it: the function is the receiver's).
BARE = Entry("qelsdk default, QELR_FeedFloat called bare through ctypes", "bare", "hour", "all")
FLOOR = Entry("floor: the detector's glance (half-window transforms, one frame in three)", "detector", "hour")
GGWAVE = ENTRIES[1]
# The hearing check: a stream of messages (bench/contest.py), ggwave's and
# qelsdk's bands in turn, as long as the hour measured up to CHECK_MINUTES.
CHECK_MINUTES = 10.0


def check_sender() -> contest.Sender:
    """ggwave's messages of the check: as long as ours."""
    return contest.ggwave_sender(RATE, qelsdk.encode("0" * qelsdk.SYMBOLS, "all", RATE).size / RATE)


def check_stream(minutes: float) -> Tuple[np.ndarray, Dict[str, List[str]]]:
    """The check's stream and the texts each entry must hear."""
    senders = {"ggwave": check_sender(), **{mode: contest.qelsdk_sender(mode, RATE) for mode in BANDS}}
    stream, texts = contest.message_stream(list(senders.values()), RATE, minutes * 60, [RATE])
    sent = {name: texts[i :: len(senders)] for i, name in enumerate(senders)}
    ours = [text for mode in BANDS for text in sent[mode]]
    return stream, {e.label: sent["ggwave"] if e.kind == "ggwave" else sent.get(e.mode, ours) for e in ENTRIES}


def runners(wasm: bool) -> Dict[str, Callable]:
    """How each language runs the entries it serves: (entries, streams in
    memory, the same as files, chunk) to results."""
    found: Dict[str, Callable] = {
        "Python": lambda entries, streams, files, chunk: contest.run_python(entries, streams, RATE, chunk),
        "C": lambda entries, streams, files, chunk: contest.run_native(entries, files, RATE, chunk),
    }
    if wasm:
        found["wasm"] = lambda entries, streams, files, chunk: contest.run_wasm(entries, files, RATE, chunk)
    return found


def served(language: str) -> List[Entry]:
    if language == "C":
        return [*ENTRIES, FLOOR]
    if language == "Python":
        return [*(e for e in ENTRIES if e.python), BARE]
    return [e for e in ENTRIES if e.wasm]


def check(language: str, run: Callable, chunk: int, stream: np.ndarray, file: Path, expected: dict) -> None:
    """Every receiver of `language`, fed `chunk` at a time, hears all of
    its messages of the check's stream."""
    entries = [replace(e, stream="check") for e in served(language) if e.label in expected]
    for entry, result in zip(entries, run(entries, {"check": stream}, {"check": file}, chunk)):
        sent = expected[entry.label]
        right, _ = contest.heard(result, sent)
        if right != len(sent):
            raise SystemExit(
                f"idle_cost: {entry.label} ({language}, {chunk}-sample chunks) heard {right} of {len(sent)}"
            )


def measure(audio: np.ndarray, chunks: Sequence[int], folder: Path, wasm: bool) -> Tuple[dict, dict]:
    """Checks every language at every chunk size, then times them: the
    results by (language, chunk) and label, and each run's wall time."""
    stream, expected = check_stream(min(CHECK_MINUTES, audio.size / RATE / 60))
    check_file = contest.save({"check": stream}, folder)["check"]
    for chunk in chunks:
        for language, run in runners(wasm).items():
            check(language, run, chunk, stream, check_file, expected)
    del stream
    hour_file = sounds.hour_path(RATE)
    if audio.size != np.load(hour_file, mmap_mode="r").size:
        hour_file = contest.save({"hour": np.asarray(audio)}, folder)["hour"]
    results, walls = {}, {}
    for chunk in chunks:
        for language, run in runners(wasm).items():
            began = time.monotonic()
            entries = served(language)
            measured = run(entries, {"hour": audio}, {"hour": hour_file}, chunk)
            results[language, chunk] = {e.label: r for e, r in zip(entries, measured)}
            walls[language, chunk] = time.monotonic() - began
            print(f"  {language}, {chunk}-sample chunks: {walls[language, chunk]:.0f} s", file=sys.stderr)
    return results, walls


def _cell(value: Optional[float], form: str) -> str:
    return "–" if value is None else format(value, form)


def _row(label: str, chunk: int, results: dict, languages: Sequence[str]) -> str:
    def get(language: str, of: str = label) -> Optional[Result]:
        return results.get((language, chunk), {}).get(of)

    cells = [label, str(chunk)]
    for language in ("C", "Python"):
        r, peer = get(language), get(language, GGWAVE.label)
        cells += [
            _cell(r and r.ms_per_second(), ".3f"),
            _cell(r and peer and r.cpu / peer.cpu, ".2f"),
            _cell(r and r.us_per_call(), ".1f"),
        ]
    c, py = get("C"), get("Python")
    cells.append(_cell(c and py and py.us_per_call() - c.us_per_call(), ".1f"))
    if "wasm" in languages:
        w = get("wasm")
        cells += [_cell(w and w.ms_per_second(), ".3f"), _cell(w and c and w.cpu / c.cpu, ".1f")]
    return "| " + " | ".join(cells) + " |"


def binding(results: dict) -> str:
    """What Receiver.feed costs per call beyond the bare call, at each chunk
    size of Python's run: "0.6 and 0.7"."""
    gaps = [
        by_label[ENTRIES[0].label].us_per_call() - by_label[BARE.label].us_per_call()
        for (language, _), by_label in sorted(results.items())
        if language == "Python"
    ]
    return " and ".join(f"{gap:.2f}" for gap in gaps)


def markdown(results: dict, walls: dict, run: dict) -> str:
    languages = sorted({language for language, _ in results}, key=["C", "Python", "wasm"].index)
    chunks = sorted({chunk for _, chunk in results})
    seconds = run["seconds"]
    wall = ", ".join(f"{language} {chunk}: {walls[language, chunk]:.0f} s" for language, chunk in walls)
    header = [
        "receiver",
        "chunk",
        "C ms per audio s",
        "C over ggwave",
        "C µs per call",
        "Python ms per audio s",
        "Python over ggwave",
        "Python µs per call",
        "Python − C µs per call",
    ]
    if "wasm" in languages:
        header += ["wasm ms per audio s", "wasm over C"]
    lines = [
        "# Idle cost",
        "",
        f"Written by `bench/idle_cost.py`: {seconds / 60:g} minutes of the benchmark hour "
        f"({sounds.describe(RATE)}: speech, music, chords and noise, no message; see bench/sounds.py) at {RATE} Hz, "
        f"fed in chunks of {' and '.join(map(str, chunks))} samples. Each language's run is one process pinned to "
        f"core {run['core']}, its contestants fed in turn {contest.SLICE_SECONDS:g} s (whole chunks) at a time in an "
        "order that rotates; CPU time of the process around the feeding calls. Python: `qelsdk.Receiver.feed` and "
        "ggwave's module (`ggwave.decode`, which takes bytes); C: `bench/feed_cost` (`QELR_FeedFloat`, ggwave's "
        "`ggwave_decode` from the same module); wasm: the JavaScript `Receiver` under Node.js "
        f"{run['node'] or ''}(`bench/wasm_cost.mjs`). "
        f"Wall time per run: {wall}; load average {run['load_before']} before, {run['load_after']} after "
        f"(1/5/15 min, {run['cores']} cores shared with other work). Machine: {platform.machine()}, Python "
        f"{platform.python_version()}: compare the figures of one run with each other.",
        "",
        "| " + " | ".join(header) + " |",
        "|" + "---|" * len(header),
    ]
    for chunk in chunks:
        lines += [_row(e.label, chunk, results, languages) for e in (ENTRIES[0], BARE, *ENTRIES[1:], FLOOR)]
    reported = [
        f"{label} ({language}, {chunk}): {len(r.good)} good, {r.damaged} damaged"
        for (language, chunk), by_label in results.items()
        for label, r in by_label.items()
        if r.good or r.damaged
    ]
    lines += [
        "",
        "Over ggwave: CPU time over ggwave's in the same run (C with C, Python with Python). Python − C: what "
        "a call costs through Python beyond the C call at the same chunk size, across the two runs, which also "
        "holds how the C work fares in each process. Within Python's run, `Receiver.feed` costs "
        + binding(results)
        + " µs per call (at the chunk sizes in turn) beyond its library function called bare through ctypes; "
        f"an empty call costs {run['empty_us'][0]:.2f} µs through `Receiver.feed` and "
        f"{run['empty_us'][1]:.2f} µs bare, which is ctypes' own cost. The floor is the spectrum that the "
        "start detector computes while nothing is heard: a windowed power spectrum of half an engine window "
        "(1024 samples) every third frame.",
        "",
        "Messages reported in the measured audio: " + ("; ".join(reported) if reported else "none") + ".",
        "",
        f"Before the timing, every contestant of every run, fed in the same chunks and slices, heard all of its "
        f"messages in {run['check_minutes']:g} minutes of messages in white noise {contest.SNR_DB:g} dB below them, "
        f"one every {contest.PERIOD:g} s: ggwave's ({run['ggwave_symbols']} bytes in its default protocol, as long "
        "as ours) and qelsdk's audible, non-audible and compression messages in turn (each single-band receiver "
        "its own band's, the all-modes receivers all three). ggwave reports only payloads that its own error "
        "correction accepted; it "
        "has no counterpart of a damaged message. `qelsdk default` is `Receiver()`: mode `all` with the default "
        "search over sender clocks within 2 % (a start detector reads the input once and wakes engines only for "
        "candidates); the single-band modes search too (the audible one through its 22050 Hz fast path).",
    ]
    return "\n".join(lines) + "\n"


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=60.0, help="how much of the hour (from its start)")
    parser.add_argument("--chunks", default=",".join(map(str, CHUNKS)), help="samples per feeding call")
    parser.add_argument("--core", type=int, help="the core to run on (default: the last one allowed)")
    parser.add_argument("--no-write", action="store_true", help="print only")
    args = parser.parse_args(argv)
    audio = sounds.hour(RATE)[: int(args.minutes * 60 * RATE)]
    missing = contest.wasm_missing()
    if missing:
        print(f"idle_cost: no WebAssembly figures: {missing}", file=sys.stderr)
    run = {"cores": len(os.sched_getaffinity(0)), "core": contest.pin(args.core), "load_before": contest.load_average()}
    run["node"] = None if missing else contest.node_version() + " "
    with tempfile.TemporaryDirectory(prefix="idle_cost-") as folder:
        results, walls = measure(audio, [int(c) for c in args.chunks.split(",")], Path(folder), not missing)
    run.update(
        seconds=audio.size / RATE,
        empty_us=contest.empty_call_us(),
        load_after=contest.load_average(),
        check_minutes=min(CHECK_MINUTES, args.minutes),
        ggwave_symbols=check_sender().symbols,
    )
    publish(markdown(results, walls, run), "idle_cost.md", not args.no_write)
    return 0


if __name__ == "__main__":
    sys.exit(main())
