"""Shared by the cost benchmarks (bench/idle_cost.py, bench/busy_speed.py):
receivers fed side by side, ggwave among them, through Python in this
process, in C (bench/feed_cost.cpp) and in WebAssembly under Node.js
(bench/wasm_cost.mjs), each run pinned to one core.

Every run takes its streams in slices of whole chunks; each slice goes to
every contestant in turn, in an order that rotates from slice to slice, so
that a machine that gets slower or faster during the run weighs on all of
them alike. CPU time is the process's around the feeding calls alone.
ggwave completes a frame only from whole frames: a chunk that is not a
multiple of its frame leaves it deaf for the rest of the stream, so its
chunks are always whole frames, and what it hears is checked."""

from __future__ import annotations

import ctypes
import functools
import itertools
import json
import os
import shutil
import subprocess
import sys
import sysconfig
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np
from reports import Reports

import qelsdk
from qelsdk import _plan

TOP = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("BENCH_BUILD_DIR", TOP / "build-bench"))
NODE_SCRIPT = TOP / "bench" / "wasm_cost.mjs"
WEB_MODULE = TOP / "web" / "dist" / "qelcore.mjs"
SLICE_SECONDS = 30.0
# Streams of messages: one every PERIOD seconds (the first at LEAD), in white
# noise SNR_DB below their mean power.
PERIOD = 3.0
LEAD = 0.5
SNR_DB = 20.0
# ggwave's encoder: its default protocol (audible, "fast") at its default volume.
GGWAVE_PROTOCOL = 1
GGWAVE_VOLUME = 10


@dataclass(frozen=True)
class Entry:
    """One contestant: a qelsdk receiver (``mode``; ``drift`` False reads the
    nominal clock alone), its library function called through ctypes alone
    ("bare", in Python's run: the C work and a ctypes call), ggwave's
    default receiver, or a spectrum floor
    ("engines": the engines' windowed transforms, one per hop; "detector":
    the detector's glance while nothing is heard), fed the stream named
    ``stream``, at ``rate`` (0: the run's rate)."""

    label: str
    kind: str  # "receiver", "bare", "ggwave", "engines", "detector"
    stream: str
    mode: str = ""
    drift: bool = True
    rate: int = 0

    @property
    def python(self) -> bool:
        return self.kind in ("receiver", "bare", "ggwave")

    @property
    def wasm(self) -> bool:
        return self.kind == "receiver"


@dataclass
class Result:
    """What one contestant cost and heard in one run."""

    cpu: float
    audio: float
    calls: int
    good: List[str]
    damaged: int

    def ms_per_second(self) -> float:
        return 1000.0 * self.cpu / self.audio

    def times_real_time(self) -> float:
        return self.audio / self.cpu

    def us_per_call(self) -> float:
        return 1e6 * self.cpu / self.calls


# -- the machine ---------------------------------------------------------


def pin(core: Optional[int]) -> int:
    """Pins this process, and the programs it starts, to one core (by default
    the last one it may use); returns it."""
    chosen = max(os.sched_getaffinity(0)) if core is None else core
    os.sched_setaffinity(0, {chosen})
    return chosen


def load_average() -> str:
    return "/".join(f"{load:.1f}" for load in os.getloadavg())


# -- ggwave ---------------------------------------------------------------


def ggwave_parameters(rate: int) -> dict:
    """ggwave's default parameters, with float samples at ``rate`` in and out."""
    import ggwave

    ggwave.disableLog()
    parameters = ggwave.getDefaultParameters()
    parameters["sampleRateInp"] = parameters["sampleRateOut"] = float(rate)
    parameters["sampleFormatInp"] = parameters["sampleFormatOut"] = 5  # GGWAVE_SAMPLE_FORMAT_F32
    return parameters


def ggwave_frame() -> int:
    import ggwave

    return int(ggwave.getDefaultParameters()["samplesPerFrame"])


def ggwave_encoder(rate: int) -> Callable[[str], np.ndarray]:
    """ggwave's message for a text, at ``rate``."""
    import ggwave

    def encode(text: str) -> np.ndarray:
        instance = ggwave.init(ggwave_parameters(rate))
        try:
            sound = ggwave.encode(text, protocolId=GGWAVE_PROTOCOL, volume=GGWAVE_VOLUME, instance=instance)
        finally:
            ggwave.free(instance)
        return np.frombuffer(sound, np.float32)

    return encode


def ggwave_native() -> List[str]:
    """The C program's arguments that load ggwave's functions: its Python
    module and the Python library the module refers to."""
    import ggwave

    libpython = Path(sysconfig.get_config_var("LIBDIR")) / sysconfig.get_config_var("LDLIBRARY")
    if not sysconfig.get_config_var("Py_ENABLE_SHARED") or not libpython.is_file():
        raise SystemExit(f"ggwave in C needs a Python built with a shared library, not {sys.executable}")
    return ["--ggwave", str(ggwave.__file__), str(libpython)]


# -- Python ---------------------------------------------------------------


@dataclass
class Contestant:
    entry: Entry
    feed: Callable[[np.ndarray], None]
    finish: Callable[[], None]
    cpu: float = 0.0
    calls: int = 0
    reports: Reports = field(default_factory=Reports)
    # What a chunk is made into before the clock starts.
    prepare: Callable[[np.ndarray], object] = lambda chunk: chunk

    def result(self, audio: float) -> Result:
        return Result(self.cpu, audio, self.calls, self.reports.good, self.reports.damaged)


def receiver_contestant(entry: Entry, rate: int) -> Contestant:
    receiver = qelsdk.Receiver(entry.mode, rate, drift=entry.drift)

    def finish() -> None:
        contestant.reports.add(receiver.flush())
        receiver.close()

    def feed(chunk: np.ndarray) -> None:
        events = receiver.feed(chunk)
        if events:  # as ggwave's is looked at only when it returns a payload
            contestant.reports.add(events)

    contestant = Contestant(entry, feed, finish)
    return contestant


def bare_feed() -> Callable[[int, int, int], int]:
    """QELR_FeedFloat of the package's library through ctypes, taking a
    receiver's handle, an address and a count."""
    function = qelsdk._native.lib["QELR_FeedFloat"]  # a copy of the package's, declared here
    function.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    return function


def bare_contestant(entry: Entry, rate: int) -> Contestant:
    """The receiver's QELR_FeedFloat called through ctypes with each chunk's
    address and length made before the clock starts, its events left in the
    library: what Receiver.feed costs without the package's own work."""
    receiver = qelsdk.Receiver(entry.mode, rate, drift=entry.drift)
    function, handle = bare_feed(), receiver._handle
    return Contestant(
        entry,
        lambda part: function(handle, *part),
        receiver.close,
        prepare=lambda chunk: (chunk.ctypes.data, chunk.size),
    )


def ggwave_contestant(entry: Entry, rate: int) -> Contestant:
    import ggwave

    instance = ggwave.init(ggwave_parameters(rate))

    def feed(chunk: np.ndarray) -> None:
        payload = ggwave.decode(instance, chunk.tobytes())  # its binding takes bytes alone
        if payload is not None:
            contestant.reports.good.append(payload.decode(errors="replace"))

    contestant = Contestant(entry, feed, lambda: ggwave.free(instance))
    return contestant


def check_chunk(entries: Sequence[Entry], chunk: int) -> None:
    if any(e.kind == "ggwave" for e in entries) and chunk % ggwave_frame():
        raise SystemExit(f"ggwave hears whole frames of {ggwave_frame()} samples, not chunks of {chunk}")


def slice_size(rate: int, chunk: int) -> int:
    """Samples per slice: whole chunks, about SLICE_SECONDS."""
    return max(1, int(SLICE_SECONDS * rate) // chunk) * chunk


def run_python(entries: Sequence[Entry], streams: Dict[str, np.ndarray], rate: int, chunk: int) -> List[Result]:
    """Feeds every entry that Python serves its stream, interleaved; the
    results in the entries' order."""
    check_chunk(entries, chunk)
    makers = {"receiver": receiver_contestant, "bare": bare_contestant, "ggwave": ggwave_contestant}
    rates = [e.rate or rate for e in entries]
    entrants = [makers[e.kind](e, r) for e, r in zip(entries, rates)]
    steps = [slice_size(r, chunk) for r in rates]
    for number in itertools.count():
        # Every stream's slice in memory, and cut into chunks, before any clock starts.
        slices = [streams[e.stream][number * step : (number + 1) * step] for e, step in zip(entries, steps)]
        if not any(s.size for s in slices):
            break
        pieces = [np.array(s) for s in slices]  # kept until the slice is fed: a bare call holds only addresses
        chunks = [
            [entrant.prepare(piece[at : at + chunk]) for at in range(0, piece.size, chunk)]
            for entrant, piece in zip(entrants, pieces)
        ]
        turn = number % len(entrants)
        for index in [*range(turn, len(entrants)), *range(turn)]:
            contestant, parts = entrants[index], chunks[index]
            spent = time.process_time()
            for part in parts:
                contestant.feed(part)
            contestant.cpu += time.process_time() - spent
            contestant.calls += len(parts)
    for contestant in entrants:
        spent = time.process_time()
        contestant.finish()
        contestant.cpu += time.process_time() - spent
    return [c.result(streams[c.entry.stream].size / r) for c, r in zip(entrants, rates)]


def empty_call_us(calls: int = 200000) -> Tuple[float, float]:
    """CPU microseconds of one call that carries no samples: Receiver.feed
    (the package's own cost per call, with ctypes'), and the bare ctypes
    call of its library function."""
    empty, feed = np.empty(0, np.float32), bare_feed()
    with qelsdk.Receiver() as receiver:
        handle = receiver._handle
        began = time.process_time()
        for _ in range(calls):
            receiver.feed(empty)
        middle = time.process_time()
        for _ in range(calls):
            feed(handle, 0, 0)
        ended = time.process_time()
    return 1e6 * (middle - began) / calls, 1e6 * (ended - middle) / calls


# -- C and WebAssembly ----------------------------------------------------


@functools.lru_cache(maxsize=None)
def native_program(target: str = "feed_cost") -> Path:
    """bench/feed_cost (or another program of bench/), built (or brought up
    to date) in the benchmarks' build folder once per run."""
    if not (BUILD / "CMakeCache.txt").exists():
        subprocess.run(
            [
                "cmake",
                "-S",
                str(TOP),
                "-B",
                str(BUILD),
                "-DCMAKE_BUILD_TYPE=Release",
                "-DQEL_BUILD_TESTS=OFF",
                "-DQEL_BUILD_BENCHMARKS=ON",
            ],
            check=True,
            stdout=subprocess.DEVNULL,
        )
    subprocess.run(["cmake", "--build", str(BUILD), "--target", target, "-j6"], check=True, stdout=subprocess.DEVNULL)
    return BUILD / "bench" / target


def _contestant_argument(entry: Entry, path: Path, mode: str) -> str:
    kind = f"{entry.kind}@{entry.rate}" if entry.rate else entry.kind
    if entry.kind != "receiver":
        return f"{kind}:{path}"
    return f"{kind}:{mode}:{'-' if entry.drift else 0}:{path}"


def _run_program(command: List[str]) -> List[Result]:
    done = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True)
    return [Result(**json.loads(line)) for line in done.stdout.splitlines()]


def run_native(entries: Sequence[Entry], files: Dict[str, Path], rate: int, chunk: int) -> List[Result]:
    """The entries in C, in one process of bench/feed_cost."""
    check_chunk(entries, chunk)
    program = native_program()
    ggwave = ggwave_native() if any(e.kind == "ggwave" for e in entries) else []
    arguments = [
        _contestant_argument(e, files[e.stream], str(_plan.MODES[e.mode]) if e.kind == "receiver" else "")
        for e in entries
    ]
    return _run_program([str(program), str(rate), str(chunk), str(SLICE_SECONDS), *ggwave, *arguments])


def wasm_missing() -> Optional[str]:
    """Why the WebAssembly figures cannot be made, or None."""
    if shutil.which("node") is None:
        return "Node.js is not installed"
    if not WEB_MODULE.exists():
        return f"{WEB_MODULE.relative_to(TOP)} is not built (bash web/build.sh)"
    return None


def node_version() -> str:
    return subprocess.run(["node", "--version"], check=True, stdout=subprocess.PIPE, text=True).stdout.strip()


def run_wasm(entries: Sequence[Entry], files: Dict[str, Path], rate: int, chunk: int) -> List[Result]:
    """The receiver entries in WebAssembly, in one Node.js process."""
    arguments = [_contestant_argument(e, files[e.stream], e.mode) for e in entries]
    return _run_program(["node", str(NODE_SCRIPT), str(rate), str(chunk), str(SLICE_SECONDS), *arguments])


def save(streams: Dict[str, np.ndarray], folder: Path) -> Dict[str, Path]:
    """The streams as .npy files in ``folder``, for the other processes."""
    files = {}
    for name, samples in streams.items():
        files[name] = folder / f"{name}.npy"
        np.save(files[name], samples)
    return files


# -- streams --------------------------------------------------------------


@dataclass(frozen=True)
class Sender:
    """How a stream's messages are made: texts of ``symbols`` symbols of
    qelsdk's alphabet, sent by ``encode``."""

    symbols: int
    encode: Callable[[str], np.ndarray]


def qelsdk_sender(mode: str, rate: int) -> Sender:
    return Sender(qelsdk.SYMBOLS, lambda text: qelsdk.encode(text, mode, rate))


def ggwave_sender(rate: int, seconds: float) -> Sender:
    """ggwave's messages whose length is nearest ``seconds``."""
    encode = ggwave_encoder(rate)
    lengths = range(1, 65)
    symbols = min(lengths, key=lambda n: abs(encode("0" * n).size / rate - seconds))
    return Sender(symbols, encode)


def random_text(rng: np.random.Generator, symbols: int) -> str:
    return "".join(qelsdk.ALPHABET[i] for i in rng.integers(0, len(qelsdk.ALPHABET), symbols))


def message_stream(
    senders: Sequence[Sender], rate: int, seconds: float, seed: Sequence[int]
) -> Tuple[np.ndarray, List[str]]:
    """Random messages of ``senders`` in turn, one every PERIOD seconds from
    LEAD on, in white noise SNR_DB below their mean power; the stream and
    the texts sent in it."""
    rng = np.random.default_rng(seed)
    power = np.mean([np.mean(np.square(s.encode("0" * s.symbols), dtype=np.float64)) for s in senders])
    level = np.sqrt(power / 10.0 ** (SNR_DB / 10.0))
    stream = np.empty(int(seconds * rate), np.float32)
    block = 60 * rate
    for at in range(0, stream.size, block):
        part = stream[at : at + block]
        part[:] = rng.standard_normal(part.size, dtype=np.float32) * np.float32(level)
    texts = []
    for index, start in enumerate(np.arange(LEAD, seconds - PERIOD + LEAD, PERIOD)):
        sender = senders[index % len(senders)]
        text = random_text(rng, sender.symbols)
        samples = sender.encode(text)
        at = int(start * rate)
        stream[at : at + samples.size] += samples
        texts.append(text)
    return stream, texts


def heard(result: Result, sent: Sequence[str]) -> Tuple[int, int]:
    """(texts sent that were heard, good texts that were not sent)."""
    return len(set(sent) & set(result.good)), sum(text not in set(sent) for text in result.good)
