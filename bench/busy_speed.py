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
import subprocess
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
# Every rate's receivers are also compared with ggwave at this rate.
YARDSTICK_RATE = 48000
YARDSTICK_LABEL = f"ggwave at {YARDSTICK_RATE} Hz"
GGWAVE_DRAWS = 10  # streams of ggwave's tried before giving up
LANGUAGES = ("C", "Python", "wasm")
# Memory: receivers per process, idle audio fed, busy audio fed.
RECEIVER_COUNTS = (1, 10, 100)
GGWAVE_COUNTS = (1, 4)  # ggwave keeps at most four instances
IDLE_SECONDS = 20.0
DECODING_SECONDS = 60.0
MEMORY_RATE = 48000
PAGE = os.sysconf("SC_PAGE_SIZE")
MEMORY_STAGES = {"made": "made", "idle": "idle", "peak": "decoding, highest", "end": "at the end"}


def senders(mode: str) -> Sequence[str]:
    return ALL_SENDERS if mode == "all" else (mode,)


def serves(mode: str, rate: int) -> bool:
    """Whether the rate carries every band the mode's stream sends (the all
    mode at a rate that carries only some of its bands listens to those,
    but its stream sends all three)."""
    return set(senders(mode)) <= set(qelsdk.listened_bands(mode, rate))


def qelsdk_stream(mode: str, rate: int, seconds: float) -> Tuple[np.ndarray, List[str]]:
    return contest.message_stream(
        [contest.qelsdk_sender(s, rate) for s in senders(mode)], rate, seconds, [rate, MODES.index(mode)]
    )


def message_seconds(rate: int) -> float:
    """How long one of qelsdk's messages lasts (the same in every mode)."""
    return qelsdk.encode("0" * qelsdk.SYMBOLS, "audible", rate).size / rate


def ggwave_sender(rate: int) -> contest.Sender:
    return contest.ggwave_sender(rate, message_seconds(rate))


def ggwave_stream(rate: int, seconds: float, draw: int = 0) -> Tuple[np.ndarray, List[str]]:
    return contest.message_stream([ggwave_sender(rate)], rate, seconds, [rate, len(MODES), draw])


def whole_ggwave_stream(rate: int, seconds: float) -> Tuple[np.ndarray, List[str], List[int]]:
    """ggwave's stream, its texts drawn afresh until ggwave, fed as it will
    be measured, decodes every message: it loses about one of its messages
    in a few hundred in these streams, noise or none, one that it decodes
    when heard alone. Also the messages lost in each draw set aside."""
    lost = []
    for draw in range(GGWAVE_DRAWS):
        stream, texts = ggwave_stream(rate, seconds, draw)
        result = contest.run_python([Entry(GGWAVE_LABEL, "ggwave", "ggwave")], {"ggwave": stream}, rate, CHUNK)[0]
        lost.append(len(texts) - contest.heard(result, texts)[0])
        if not lost[-1]:
            return stream, texts, lost[:-1]
    raise SystemExit(f"busy_speed: ggwave lost messages in each of {GGWAVE_DRAWS} streams at {rate} Hz: {lost}")


def entries_at(rate: int, modes: Sequence[str]) -> List[Entry]:
    found = [Entry(f"qelsdk {mode}", "receiver", mode, mode) for mode in modes if serves(mode, rate)]
    if any(e.mode == "all" for e in found):
        found.insert(1, Entry("qelsdk all, drift=False", "receiver", "all", "all", drift=False))
    floor_stream = found[0].stream if found else "ggwave"
    yardstick = [] if rate == YARDSTICK_RATE else [Entry(YARDSTICK_LABEL, "ggwave", "yardstick", rate=YARDSTICK_RATE)]
    return [
        *found,
        Entry(GGWAVE_LABEL, "ggwave", "ggwave"),
        *yardstick,
        Entry("floor: the engines' transforms (one window per hop)", "engines", floor_stream),
        Entry("floor: the detector's glance", "detector", floor_stream),
    ]


class GgwaveStreams:
    """ggwave's streams decoded whole (whole_ggwave_stream), made once per
    rate and kept in `folder` for the whole benchmark."""

    def __init__(self, minutes: float, folder: Path) -> None:
        self.minutes, self.folder = minutes, folder
        self.made: Dict[int, Tuple[Path, List[str], List[int]]] = {}

    def at(self, rate: int) -> Tuple[Path, List[str], List[int]]:
        if rate not in self.made:
            stream, texts, lost = whole_ggwave_stream(rate, self.minutes * 60)
            self.made[rate] = (contest.save({f"ggwave-{rate}": stream}, self.folder)[f"ggwave-{rate}"], texts, lost)
        return self.made[rate]


def run_rate(rate: int, modes: Sequence[str], ggwave: GgwaveStreams, wasm: bool) -> dict:
    """Every language's run at one rate: results by language and label, the
    texts sent per stream, each run's wall time."""
    entries = entries_at(rate, modes)
    files, sent = {}, {}
    for name in {e.stream for e in entries}:
        if name in ("ggwave", "yardstick"):
            files[name], sent[name], _ = ggwave.at(rate if name == "ggwave" else YARDSTICK_RATE)
        else:
            stream, sent[name] = qelsdk_stream(name, rate, ggwave.minutes * 60)
            files.update(contest.save({name: stream}, ggwave.folder))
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
        for e in chosen:
            if e.kind == "ggwave" and contest.heard(results[language][e.label], sent[e.stream])[0] != len(
                sent[e.stream]
            ):
                raise SystemExit(f"busy_speed: {e.label} did not decode every message at {rate} Hz in {language}")
    clocks = {e.label: clocks_per_message(e, files[e.stream], rate) for e in entries if e.kind == "receiver"}
    for name, path in files.items():
        if name in modes:
            path.unlink()
    lost = ggwave.at(rate)[2]
    return {"entries": entries, "results": results, "sent": sent, "walls": walls, "lost": lost, "clocks": clocks}


def clocks_per_message(entry: Entry, path: Path, rate: int) -> str:
    """The engines woken per message heard, each reading the input at the
    sender clock of its start, and how many messages' lengths of input they
    analysed per message (bench/detector_wakes, the receiver's own count)."""
    flags = ([] if entry.drift else ["nominal"]) + (["fast"] if entry.mode == "audible" else [])
    printed = subprocess.run(
        [str(contest.native_program("detector_wakes")), str(path), str(rate), entry.mode, *flags],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    pairs = dict(item.split("=") for item in printed.split())
    return f"{float(pairs['engines_per_message']):.2f} ({float(pairs['clocks_per_message']):.2f})"


# -- memory ---------------------------------------------------------------


def rss() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


class _Mallinfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()
    ]


_LIBC = ctypes.CDLL(None)  # glibc
_LIBC.mallinfo2.restype = _Mallinfo2


def heap() -> int:
    """Bytes the C heap has handed out (mallinfo2), touched or not."""
    info = _LIBC.mallinfo2()
    return info.uordblks + info.hblkhd


def held() -> np.ndarray:
    """(RSS, heap) in bytes."""
    return np.array([rss(), heap()])


def settled() -> np.ndarray:
    """held() once the C heap has handed its free pages back: making the
    streams ran engines (qelsdk.encode) whose freed memory would otherwise
    serve the receivers unseen."""
    gc.collect()
    _LIBC.malloc_trim(0)
    return held()


def memory(job: Tuple[str, int, float]) -> dict:
    """In a process of its own: `count` receivers of `kind` fed together
    the idle audio, then a busy stream of `seconds`; the growth of RSS and
    of the heap per receiver."""
    kind, count, seconds = job
    idle = np.array(sounds.hour(MEMORY_RATE)[: int(IDLE_SECONDS * MEMORY_RATE)])
    busy, _ = ggwave_stream(MEMORY_RATE, seconds) if kind == "ggwave" else qelsdk_stream("all", MEMORY_RATE, seconds)
    entry = Entry(kind, kind, "", "all")
    maker = contest.ggwave_contestant if kind == "ggwave" else contest.receiver_contestant
    before = settled()
    receivers = [maker(entry, MEMORY_RATE) for _ in range(count)]
    grown = {"made": held() - before}

    def feed(stream: np.ndarray) -> np.ndarray:
        """Feeds every receiver `stream`, chunk by chunk; the highest growth."""
        highest = np.zeros(2, np.int64)
        for at in range(0, stream.size, CHUNK):
            for receiver in receivers:
                receiver.feed(stream[at : at + CHUNK])
            highest = np.maximum(highest, held() - before)
        return highest

    feed(idle)
    grown["idle"] = held() - before
    grown["peak"] = feed(busy)
    grown["end"] = held() - before
    for receiver in receivers:
        receiver.finish()
    return {"kind": kind, "count": count, "seconds": seconds, **{k: v / count for k, v in grown.items()}}


def measure_memory(minutes: float) -> List[dict]:
    jobs = [("receiver", n, minutes * 60 if n == 1 else DECODING_SECONDS) for n in RECEIVER_COUNTS]
    jobs += [("ggwave", n, minutes * 60 if n == 1 else DECODING_SECONDS) for n in GGWAVE_COUNTS]
    with multiprocessing.get_context("spawn").Pool(1, maxtasksperchild=1) as pool:
        return list(pool.imap(memory, jobs))


# -- report ---------------------------------------------------------------


def _mib(size: float) -> str:
    return f"{size / 2**20:.2f}"


def _speed_cells(results: dict, label: str, languages: Sequence[str]) -> List[str]:
    """× real time in each language, and the CPU over ggwave's at 48000 Hz
    in the same run (over C's for wasm, which has no ggwave)."""
    cells = []
    for language in languages:
        r: Optional[Result] = results.get(language, {}).get(label)
        run = results.get("C" if language == "wasm" else language, {})
        base = run.get(label) if language == "wasm" else run.get(YARDSTICK_LABEL, run.get(GGWAVE_LABEL))
        if r is None:
            cells += ["–", "–"]
        else:
            ratio = f"{r.ms_per_second() / base.ms_per_second():.2f}" if base else "–"
            cells += [f"{r.times_real_time():.0f}×", ratio]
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


def _draws_text(runs: Dict[int, dict]) -> str:
    draws = "; ".join(
        f"{rate} Hz: " + (f"draw {len(r['lost']) + 1}, the ones before lost {r['lost']}" if r["lost"] else "the first")
        for rate, r in runs.items()
    )
    return (
        "Before the timing ggwave, fed the same way, decoded every message of its stream: it loses about one of its "
        "own messages in a few hundred in such streams, with noise or without, ones that it decodes when heard "
        f"alone, so its texts are drawn until it loses none ({draws})."
    )


def markdown(runs: Dict[int, dict], memory_rows: List[dict], run: dict) -> str:
    languages = [language for language in LANGUAGES if any(language in r["results"] for r in runs.values())]
    walls = "; ".join(
        f"{rate} Hz " + ", ".join(f"{language} {wall:.0f} s" for language, wall in r["walls"].items())
        for rate, r in runs.items()
    )
    header = ["rate", "receiver"]
    for language in languages:
        ratio = "wasm over C" if language == "wasm" else f"{language} over ggwave at {YARDSTICK_RATE} Hz"
        header += [f"{language} × real time", ratio]
    header += [f"decoded ({'/'.join(languages)})", "wrong", "damaged", "clocks per message (analysed)"]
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
        "seconds per CPU second of the process around the feeding calls; over ggwave at "
        f"{YARDSTICK_RATE} Hz: CPU per audio second over that of ggwave's default receiver on its "
        f"{YARDSTICK_RATE} Hz stream, in the same run (ggwave at other rates resamples its input to "
        f"{YARDSTICK_RATE} Hz). "
        + _draws_text(runs)
        + f" Wall time: {walls}; load average {run['load_before']} before, {run['load_after']} after "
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
                r["clocks"].get(entry.label, ""),
            ]
            lines.append("| " + " | ".join(cells) + " |")
    lines += [
        "",
        "Floors: the spectra alone, in C, over the same audio: the engines' windowed power spectra of one "
        "engine window every hop at the rate (what each engine computes while it decodes; the audible mode "
        "decodes through the 22050 Hz fast path at 44100 and 48000 Hz) and the detector's glance (half a "
        "window every third frame, all it computes while nothing is heard). wasm over C: the module's CPU over "
        "the C library's for the same receiver, across the two runs. Decoded: texts sent that were heard good, "
        "per language; wrong: good texts never sent; damaged: messages reported damaged. Clocks per message: the "
        "engines woken per message heard, each reading the input at the sender clock the detector saw at its "
        "start (bench/detector_wakes, in C), and in brackets the input they analysed, in messages' lengths per "
        "message.",
    ]
    if memory_rows:
        lines += memory_table(memory_rows)
    return "\n".join(lines) + "\n"


def memory_table(rows: List[dict]) -> List[str]:
    lines = [
        "",
        "## Memory",
        "",
        f"Receivers in a fresh process of their own, at {MEMORY_RATE} Hz, fed together chunk by chunk: growth per "
        "receiver (MiB) of the resident set (RSS: the pages touched) and of the C heap (what it handed out, "
        f"touched or not; mallinfo2) once made, after {IDLE_SECONDS:g} s of the benchmark hour (idle), at its "
        "highest while every receiver decodes its busy stream at once, and at the end of that stream.",
        "",
        "| receivers | busy stream | "
        + " | ".join(f"{kind} {stage}" for kind in ("RSS", "heap") for stage in MEMORY_STAGES.values())
        + " |",
        "|---|---|" + "---|" * 2 * len(MEMORY_STAGES),
    ]
    for m in rows:
        per = m["count"]
        name = "qelsdk `Receiver()` (all)" if m["kind"] == "receiver" else "ggwave instance" + "s" * (per > 1)
        cells = [_mib(m[stage][kind]) for kind in (0, 1) for stage in MEMORY_STAGES]
        lines.append(f"| {per} {name} | {m['seconds'] / 60:.3g} min | " + " | ".join(cells) + " |")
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
        ggwave = GgwaveStreams(args.minutes, Path(folder))
        runs = {rate: run_rate(rate, modes, ggwave, not missing) for rate in map(int, args.rates.split(","))}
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
