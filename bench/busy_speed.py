#!/usr/bin/env python3
"""Busy audio: how fast the default receiver of each mode decodes a stream
that carries a message every 3 s, beside ggwave on a stream of its own
messages alike, in C, through Python and in WebAssembly under Node.js; and
how much memory receivers take, idle and decoding.

    python3 bench/busy_speed.py                  # 10 minutes per stream at 48000, 44100 and 22050 Hz
    python3 bench/busy_speed.py --minutes 2 --rates 48000 --modes all --no-write

Each stream holds random messages, one every 3 s (2.09 s of message, 0.91 s
between: 70 % of the time), in white noise 20 dB below the messages' mean
power (bench/contest.py): qelsdk's for each mode (mode "all": the audible,
non-audible and compression senders in turn), and ggwave's, in its default
protocol with the payload length whose message lasts as long as ours. At
each rate three runs, each one process pinned to one core, interleave their
contestants slice by slice, fed 4096 samples at a time (whole frames of
ggwave's): Python (qelsdk.Receiver and ggwave's module), C (bench/feed_cost,
with the spectrum floors: the engines' windowed transforms, one per hop,
and the detector's glance) and the WebAssembly module's JavaScript Receiver.
Speed is audio seconds per CPU second of the process around the feeding
calls; ratios compare figures of one run. Before any timing ggwave must
decode every message of its stream, fed as it will be measured.

Memory: receivers in a fresh process of their own (1, 10 and 100 qelsdk
receivers of mode all at 48000 Hz; 1 and 4 ggwave instances, its most),
fed together chunk by chunk: the growth of the resident set (RSS,
/proc/self/statm, C allocations included) per receiver once made, after
20 s of the benchmark hour (idle), at its highest while all decode a
minute of their busy stream at once, and, for one receiver, at the end of
the whole stream.
"""

from __future__ import annotations

import argparse
import ctypes
import gc
import multiprocessing
import os
import platform
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

import contest
import numpy as np
import sounds
from contest import Entry, Result
from reports import publish

import qelsdk

MODES = ("all", "audible", "nonaudible", "compression", "custom", "phone")
ALL_SENDERS = ("audible", "nonaudible", "compression")
RATES = (48000, 44100, 22050)
CHUNK = 4096
GGWAVE_LABEL = "ggwave (default parameters)"
LANGUAGES = ("C", "Python", "wasm")
# Memory: receivers per process, idle audio fed, busy audio fed.
RECEIVER_COUNTS = (1, 10, 100)
GGWAVE_COUNTS = (1, 4)  # ggwave keeps at most four instances
IDLE_SECONDS = 20.0
DECODING_SECONDS = 60.0
MEMORY_RATE = 48000
PAGE = os.sysconf("SC_PAGE_SIZE")


def senders(mode: str) -> Sequence[str]:
    return ALL_SENDERS if mode == "all" else (mode,)


def serves(mode: str, rate: int) -> bool:
    try:
        qelsdk.Receiver(mode, rate).close()
    except ValueError:
        return False
    return True


def qelsdk_stream(mode: str, rate: int, seconds: float) -> Tuple[np.ndarray, List[str]]:
    return contest.message_stream(
        [contest.qelsdk_sender(s, rate) for s in senders(mode)], rate, seconds, [rate, MODES.index(mode)]
    )


def message_seconds(rate: int) -> float:
    """How long one of qelsdk's messages lasts (the same in every mode)."""
    return qelsdk.encode("0" * qelsdk.SYMBOLS, "audible", rate).size / rate


def ggwave_sender(rate: int) -> contest.Sender:
    return contest.ggwave_sender(rate, message_seconds(rate))


def ggwave_stream(rate: int, seconds: float) -> Tuple[np.ndarray, List[str]]:
    return contest.message_stream([ggwave_sender(rate)], rate, seconds, [rate, len(MODES)])


def entries_at(rate: int, modes: Sequence[str]) -> List[Entry]:
    found = [Entry(f"qelsdk {mode}", "receiver", mode, mode) for mode in modes if serves(mode, rate)]
    if any(e.mode == "all" for e in found):
        found.insert(1, Entry("qelsdk all, drift=False", "receiver", "all", "all", drift=False))
    floor_stream = found[0].stream if found else "ggwave"
    return [
        *found,
        Entry(GGWAVE_LABEL, "ggwave", "ggwave"),
        Entry("floor: the engines' transforms (one window per hop)", "engines", floor_stream),
        Entry("floor: the detector's glance", "detector", floor_stream),
    ]


def check_ggwave(stream: np.ndarray, texts: List[str], rate: int) -> None:
    """ggwave, fed as it will be measured, decodes every message of its stream."""
    result = contest.run_python([Entry(GGWAVE_LABEL, "ggwave", "ggwave")], {"ggwave": stream}, rate, CHUNK)[0]
    right, _ = contest.heard(result, texts)
    if right != len(texts):
        raise SystemExit(f"busy_speed: ggwave decoded {right} of its {len(texts)} messages at {rate} Hz")


def run_rate(rate: int, modes: Sequence[str], minutes: float, wasm: bool, folder: Path) -> dict:
    """Every language's run at one rate: results by language and label, the
    texts sent per stream, each run's wall time."""
    entries = entries_at(rate, modes)
    sent, files = {}, {}
    for name in {e.stream for e in entries}:
        stream, sent[name] = (
            ggwave_stream(rate, minutes * 60) if name == "ggwave" else qelsdk_stream(name, rate, minutes * 60)
        )
        if name == "ggwave":
            check_ggwave(stream, sent[name], rate)
        files.update(contest.save({name: stream}, folder))
        del stream
    streams = {name: np.load(path, mmap_mode="r") for name, path in files.items()}
    runs = {
        "Python": lambda: contest.run_python([e for e in entries if e.python], streams, rate, CHUNK),
        "C": lambda: contest.run_native(entries, files, rate, CHUNK),
        "wasm": lambda: contest.run_wasm([e for e in entries if e.wasm], files, rate, CHUNK),
    }
    results, walls = {}, {}
    for language in LANGUAGES if wasm else LANGUAGES[:2]:
        began = time.monotonic()
        measured = runs[language]()
        walls[language] = time.monotonic() - began
        chosen = [e for e in entries if language == "C" or (e.python if language == "Python" else e.wasm)]
        results[language] = {e.label: r for e, r in zip(chosen, measured)}
        print(f"  {rate} Hz, {language}: {walls[language]:.0f} s", file=sys.stderr)
        ggwave = results[language].get(GGWAVE_LABEL)
        if ggwave and contest.heard(ggwave, sent["ggwave"])[0] != len(sent["ggwave"]):
            raise SystemExit(f"busy_speed: ggwave did not decode every message at {rate} Hz in {language}")
    for path in files.values():
        path.unlink()
    return {"entries": entries, "results": results, "sent": sent, "walls": walls}


# -- memory ---------------------------------------------------------------


def rss() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


def settled_rss() -> int:
    """RSS once the C heap has handed its free pages back: making the
    streams ran engines (qelsdk.encode) whose freed memory would otherwise
    serve the receivers unseen."""
    gc.collect()
    ctypes.CDLL(None).malloc_trim(0)  # glibc
    return rss()


def memory(job: Tuple[str, int, float]) -> dict:
    """In a process of its own: `count` receivers of `kind` fed together
    the idle audio, then a busy stream of `seconds`; RSS growth per receiver."""
    kind, count, seconds = job
    idle = np.array(sounds.hour(MEMORY_RATE)[: int(IDLE_SECONDS * MEMORY_RATE)])
    busy, _ = ggwave_stream(MEMORY_RATE, seconds) if kind == "ggwave" else qelsdk_stream("all", MEMORY_RATE, seconds)
    entry = Entry(kind, kind, "", "all")
    maker = contest.ggwave_contestant if kind == "ggwave" else contest.receiver_contestant
    before = settled_rss()
    receivers = [maker(entry, MEMORY_RATE) for _ in range(count)]
    grown = {"made": rss() - before}

    def feed(stream: np.ndarray) -> int:
        """Feeds every receiver `stream`, chunk by chunk; the highest growth."""
        highest = 0
        for at in range(0, stream.size, CHUNK):
            for receiver in receivers:
                receiver.feed(stream[at : at + CHUNK])
            highest = max(highest, rss() - before)
        return highest

    feed(idle)
    grown["idle"] = rss() - before
    grown["peak"] = feed(busy)
    grown["end"] = rss() - before
    for receiver in receivers:
        receiver.finish()
    return {"kind": kind, "count": count, "seconds": seconds, **grown}


def measure_memory(minutes: float) -> List[dict]:
    jobs = [("receiver", n, minutes * 60 if n == 1 else DECODING_SECONDS) for n in RECEIVER_COUNTS]
    jobs += [("ggwave", n, minutes * 60 if n == 1 else DECODING_SECONDS) for n in GGWAVE_COUNTS]
    with multiprocessing.get_context("spawn").Pool(1, maxtasksperchild=1) as pool:
        return list(pool.imap(memory, jobs))


# -- report ---------------------------------------------------------------


def _mib(size: float) -> str:
    return f"{size / 2**20:.2f}"


def _speed_cells(results: dict, label: str, languages: Sequence[str]) -> List[str]:
    """× real time in each language, and the CPU over ggwave's in the same
    run (over C's for wasm, which has no ggwave)."""
    cells = []
    for language in languages:
        r: Optional[Result] = results.get(language, {}).get(label)
        base = results.get("C" if language == "wasm" else language, {}).get(
            label if language == "wasm" else GGWAVE_LABEL
        )
        cells += (
            ["–", "–"] if r is None else [f"{r.times_real_time():.0f}×", f"{r.cpu / base.cpu:.2f}" if base else "–"]
        )
    return cells


def _heard_cells(run: dict, entry: Entry) -> List[str]:
    if entry.kind not in ("receiver", "ggwave"):
        return ["", "", ""]
    sent = run["sent"][entry.stream]
    counts = []
    for by_label in run["results"].values():
        if entry.label in by_label:
            right, wrong = contest.heard(by_label[entry.label], sent)
            counts.append((right, wrong, by_label[entry.label].damaged))
    right = "/".join(str(c[0]) for c in counts) + f" of {len(sent)}"
    return [right, "/".join(str(c[1]) for c in counts), "/".join(str(c[2]) for c in counts)]


def markdown(runs: Dict[int, dict], memory_rows: List[dict], run: dict) -> str:
    languages = [language for language in LANGUAGES if any(language in r["results"] for r in runs.values())]
    walls = "; ".join(
        f"{rate} Hz " + ", ".join(f"{language} {wall:.0f} s" for language, wall in r["walls"].items())
        for rate, r in runs.items()
    )
    header = ["rate", "receiver"]
    for language in languages:
        header += [f"{language} × real time", "wasm over C" if language == "wasm" else f"{language} over ggwave"]
    header += [f"decoded ({'/'.join(languages)})", "wrong", "damaged"]
    lines = [
        "# Busy audio",
        "",
        f"Written by `bench/busy_speed.py`: {run['minutes']:g} minutes per stream of random messages, one every "
        f"{contest.PERIOD:g} s ({run['share']:.0%} of the time), in white noise {contest.SNR_DB:g} dB below them: "
        "qelsdk's of each mode (mode `all`: audible, non-audible and compression senders in turn), fed to the "
        "default `Receiver(mode, rate)`, and ggwave's, in its default protocol with "
        f"{run['ggwave_symbols']}-byte payloads (messages as long as ours), fed to its default receiver. At each "
        f"rate one run per language, each one process pinned to core {run['core']}, its contestants fed "
        f"{CHUNK}-sample chunks in turn, {contest.SLICE_SECONDS:g} s at a time in an order that rotates: C "
        "(`bench/feed_cost`: `QELR_FeedFloat`, ggwave's `ggwave_decode`), Python (`qelsdk.Receiver.feed`, "
        f"`ggwave.decode`) and wasm (the JavaScript `Receiver` under Node.js {run['node']}). Speed: audio "
        "seconds per CPU second of the process around the feeding calls; over ggwave: CPU per audio second "
        "over ggwave's in the same run. Before the timing ggwave decoded every message of its stream fed the "
        f"same way. Wall time: {walls}; load average {run['load_before']} before, {run['load_after']} after "
        f"(1/5/15 min, {run['cores']} cores shared with other work). Machine: {platform.machine()}, Python "
        f"{platform.python_version()}: compare the figures of one run with each other.",
        "",
        "| " + " | ".join(header) + " |",
        "|" + "---|" * len(header),
    ]
    for rate, r in runs.items():
        for entry in r["entries"]:
            cells = [
                str(rate),
                entry.label,
                *_speed_cells(r["results"], entry.label, languages),
                *_heard_cells(r, entry),
            ]
            lines.append("| " + " | ".join(cells) + " |")
    lines += [
        "",
        "Floors: the spectra alone, in C, over the same audio: the engines' windowed power spectra of one "
        "engine window every hop at the rate (what each engine computes while it decodes; the audible mode "
        "decodes through the 22050 Hz fast path at 44100 and 48000 Hz) and the detector's glance (half a "
        "window every third frame, all it computes while nothing is heard). wasm over C: the module's CPU over "
        "the C library's for the same receiver, across the two runs. Decoded: texts sent that were heard good, "
        "per language; wrong: good texts never sent; damaged: messages reported damaged.",
    ]
    if memory_rows:
        lines += memory_table(memory_rows)
    return "\n".join(lines) + "\n"


def memory_table(rows: List[dict]) -> List[str]:
    lines = [
        "",
        "## Memory",
        "",
        f"Receivers in a fresh process of their own, at {MEMORY_RATE} Hz, fed together chunk by chunk: growth of "
        "the resident set per receiver (MiB) once made, after "
        f"{IDLE_SECONDS:g} s of the benchmark hour (idle), at its highest while every receiver decodes its busy "
        "stream at once, and at the end of that stream.",
        "",
        "| receivers | busy stream | made | idle | decoding, highest | at the end |",
        "|---|---|---|---|---|---|",
    ]
    for m in rows:
        per = m["count"]
        name = "qelsdk `Receiver()` (all)" if m["kind"] == "receiver" else "ggwave instance" + "s" * (per > 1)
        lines.append(
            f"| {per} {name} | {m['seconds'] / 60:g} min | {_mib(m['made'] / per)} | {_mib(m['idle'] / per)} | "
            f"{_mib(m['peak'] / per)} | {_mib(m['end'] / per)} |"
        )
    return lines


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=10.0, help="audio per stream")
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--rates", default=",".join(map(str, RATES)))
    parser.add_argument("--core", type=int, help="the core to run on (default: the last one allowed)")
    parser.add_argument("--no-memory", action="store_true", help="speed only")
    parser.add_argument("--no-write", action="store_true", help="print only")
    args = parser.parse_args(argv)
    missing = contest.wasm_missing()
    if missing:
        print(f"busy_speed: no WebAssembly figures: {missing}", file=sys.stderr)
    run = {"cores": len(os.sched_getaffinity(0)), "core": contest.pin(args.core), "load_before": contest.load_average()}
    modes = args.modes.split(",")
    with tempfile.TemporaryDirectory(prefix="busy_speed-") as folder:
        runs = {
            rate: run_rate(rate, modes, args.minutes, not missing, Path(folder))
            for rate in map(int, args.rates.split(","))
        }
    memory_rows = [] if args.no_memory else measure_memory(args.minutes)
    run.update(
        minutes=args.minutes,
        load_after=contest.load_average(),
        node="–" if missing else contest.node_version(),
        ggwave_symbols=ggwave_sender(MEMORY_RATE).symbols,
        share=message_seconds(MEMORY_RATE) / contest.PERIOD,
    )
    publish(markdown(runs, memory_rows, run), "busy_speed.md", not args.no_write)
    return 0


if __name__ == "__main__":
    sys.exit(main())
