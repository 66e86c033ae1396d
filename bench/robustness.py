#!/usr/bin/env python3
"""Robustness report: how often qelsdk reads a message through real
impairments.

Seeded random messages are encoded in every mode at 44100 and 48000 Hz, put
between stretches of silence or quiet noise, sent through an impairment
made with sox, ffmpeg, espeak-ng or here (noise, speech, reverberation,
clock drift, wandering clocks, low-pass, lossy codecs, level, clipping) and
decoded by qelsdk.Receiver in several variants; the phone mode is also sent
on a telephone line at 8000 Hz, through its band-pass, noise and codecs
(G.711 mu-law, GSM, AMR-NB). The variants: the nominal clock alone
(``drift=False``), the default search over sender clocks within 2 %, and for
the audible mode the 22050 Hz fast path with and without it. A trial succeeds when a message
with a good check and the sent text is reported; good-check messages with
another text are counted as wrong. Beside the trials, every receiver is fed
the benchmark hour of message-free audio (bench/sounds.py) and its damaged
and good messages are counted.

    python3 bench/robustness.py                 # full run, writes bench/results/
    python3 bench/robustness.py --quick         # a short smoke run
    python3 bench/robustness.py --trials 5 --rates 48000 --conditions clean,drift+1.0% --no-hour

It is a report, not a test: it always exits 0 once it has written its
results (the table as Markdown, the plot as PNG, the raw figures as
gzipped JSON, which --from-json turns into the table and plot again).
Needs sox, ffmpeg and espeak-ng on PATH, matplotlib for the plot, and for
the hour what bench/sounds.py needs (bash scripts/install-deps.sh --bench).
"""

from __future__ import annotations

import argparse
import gzip
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np
import soundfile
import sounds
from reports import RESULTS, Reports

import qelsdk

MUSIC_RATES = (48000, 44100)
LINE_RATE = qelsdk.LINE_RATE  # a telephone line: the phone mode alone
RATES = MUSIC_RATES + (LINE_RATE,)
SENDERS = ("audible", "nonaudible", "compression", "custom", "phone")
# Receiving modes: each sender's own mode, and "all", which hears the first
# three senders in turn (trial i hears ALL_SENDERS[i % 3]).
RECEIVERS = SENDERS + ("all",)
ALL_SENDERS = SENDERS[:3]
# The modes of the report's first rows, before the phone mode came.
FIRST_MODES = SENDERS[:4]
# Receiver variants: keyword arguments of qelsdk.Receiver, and the modes
# they serve.
VARIANTS: Dict[str, dict] = {
    "nominal": {"drift": False, "fast": False},
    "search": {"drift": True, "fast": False},
    "fast-nominal": {"drift": False, "fast": True},
    "fast-search": {"drift": True, "fast": True},
}
VARIANT_LABELS = {
    "nominal": "nominal clock",
    "search": "clock search",
    "fast-nominal": "fast, nominal clock",
    "fast-search": "fast, clock search",
}
FAST_MODES = ("audible",)
LINE_MODES = ("phone",)


def senders_at(rate: int) -> Tuple[str, ...]:
    return LINE_MODES if rate == LINE_RATE else SENDERS


def receivers_at(rate: int) -> Tuple[str, ...]:
    return LINE_MODES if rate == LINE_RATE else RECEIVERS


LEAD = (0.3, 1.2)  # seconds of padding before a message (uniform)
TAIL = 0.8  # seconds after it
PAD_NOISE = 1e-3  # RMS of the quiet noise that odd trials are padded with
SPEECH_SEED, SPEECH_VOICES, SPEECH_SECONDS = 7, 8, 10.0  # the speech take: eight monologues of 10 s


# --------------------------------------------------------------------------
# Impairments


class Tools:
    """sox and ffmpeg runs in one private directory."""

    def __init__(self, directory: str) -> None:
        self.dir = Path(directory)
        self._takes: Dict[Tuple[str, int], np.ndarray] = {}

    def path(self, name: str) -> str:
        return str(self.dir / name)

    def run(self, command: Sequence[str]) -> None:
        subprocess.run(list(command), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def write(self, samples: np.ndarray, rate: int, name: str = "in.wav") -> str:
        path = self.path(name)
        soundfile.write(path, samples, rate, subtype="FLOAT")
        return path

    def read(self, path: str) -> np.ndarray:
        samples, _ = soundfile.read(path, dtype="float32", always_2d=True)
        return np.ascontiguousarray(samples[:, 0])

    def sox(self, samples: np.ndarray, rate: int, effects: Sequence[str], bits: Optional[int] = None) -> np.ndarray:
        out = self.path("out.wav")
        encoding = ["-b", str(bits), "-e", "signed-integer"] if bits else ["-b", "32", "-e", "floating-point"]
        # -R: repeatable dither and noise, so that every run reads the same.
        self.run(["sox", "-V1", "-R", self.write(samples, rate), *encoding, out, *effects])
        return self.read(out)

    def amr(self, samples: np.ndarray, rate: int, mode: int) -> np.ndarray:
        """Through sox's AMR-NB coder (opencore) in ``mode`` (0: 4.75 to 7:
        12.2 kbit/s) and back."""
        coded, out = self.path("coded.amr"), self.path("decoded.wav")
        self.run(["sox", "-V1", self.write(samples, rate), "-t", "amr-nb", "-C", str(mode), coded])
        self.run(["sox", "-V1", "-t", "amr-nb", coded, "-b", "32", "-e", "floating-point", out])
        return self.read(out)

    def codec(self, samples: np.ndarray, rate: int, options: Sequence[str], extension: str) -> np.ndarray:
        coded, out = self.path("coded." + extension), self.path("decoded.wav")
        self.run(["ffmpeg", "-v", "error", "-y", "-i", self.write(samples, rate), *options, coded])
        self.run(["ffmpeg", "-v", "error", "-y", "-i", coded, "-ac", "1", "-ar", str(rate), "-c:a", "pcm_f32le", out])
        return self.read(out)

    def excerpt(self, kind: str, rate: int, size: int, rng: np.random.Generator) -> np.ndarray:
        """``size`` samples from a random place of a long take, unit RMS over
        the take: sox's "white" or "pink" noise, or espeak-ng's "speech"
        (bench/sounds.py: several languages, voices and speeds; its pauses
        count in the RMS)."""
        key = (kind, rate)
        if key not in self._takes:
            take = self._speech_take(rate) if kind == "speech" else self._noise_take(kind, rate)
            self._takes[key] = take / np.sqrt(np.mean(take**2))
        take = self._takes[key]
        start = int(rng.integers(0, take.size - size))
        return take[start : start + size]

    def _noise_take(self, colour: str, rate: int) -> np.ndarray:
        path = self.path(f"{colour}.wav")
        self.run(
            [
                "sox",
                "-V1",
                "-R",
                "-n",
                "-r",
                str(rate),
                "-b",
                "32",
                "-e",
                "floating-point",
                path,
                "synth",
                "60",
                f"{colour}noise",
            ]
        )
        return self.read(path).astype(np.float64)

    @staticmethod
    def _speech_take(rate: int) -> np.ndarray:
        rng = np.random.default_rng(SPEECH_SEED)
        return np.concatenate([sounds.speech(rng, rate, SPEECH_SECONDS) for _ in range(SPEECH_VOICES)])


@dataclass(frozen=True)
class Condition:
    name: str
    group: str
    apply: Callable[[Tools, np.ndarray, int, float, np.random.Generator], np.ndarray]
    # Clock ratio of the sender (sox speed); positions in the output scale
    # by 1 / speed.
    speed: float = 1.0
    # The rates it runs at: the phone line's conditions at its rate only.
    rates: Tuple[int, ...] = MUSIC_RATES
    # What it needs beyond sox and ffmpeg: None when the machine has it, or
    # what is missing.
    missing: Callable[[], Optional[str]] = lambda: None

    def impair(
        self, tools: Tools, x: np.ndarray, rate: int, power: float, rng: np.random.Generator, lead: int
    ) -> Tuple[np.ndarray, float]:
        """The impaired stream, and where the message that started at
        sample ``lead`` starts in it."""
        return self.apply(tools, x, rate, power, rng), lead / self.speed


class WanderingClock:
    """A sender clock whose ratio to the nominal one wanders smoothly:
    1 + depth * sin(2 pi t / period + phase) at time t (s).

    The sender has played tau(t) = t + depth * period / (2 pi) * (cos(phase)
    - cos(2 pi t / period + phase)) seconds of its signal by time t, so the
    recording's sample n holds the signal at tau(n / rate). The signal is
    first upsampled 16 times with soxr (very high quality), then read at
    those instants by linear interpolation: at 16 times the rate, the
    interpolation's images of a 20 kHz tone lie about 60 dB down."""

    OVERSAMPLING = 16

    def __init__(self, depth: float, period: float, phase: float) -> None:
        self.depth, self.period, self.phase = depth, period, phase

    def played(self, t: np.ndarray) -> np.ndarray:
        turn = 2.0 * np.pi / self.period
        return t + self.depth / turn * (np.cos(self.phase) - np.cos(turn * t + self.phase))

    def resample(self, x: np.ndarray, rate: int) -> np.ndarray:
        import soxr

        fine = soxr.resample(x.astype(np.float64), rate, rate * self.OVERSAMPLING, quality="VHQ")
        at = self.played(np.arange(int(x.size * (1.0 + self.depth)) + 1) / rate) * rate * self.OVERSAMPLING
        at = at[at <= fine.size - 1]
        return np.interp(at, np.arange(fine.size), fine).astype(np.float32)

    def recorded_at(self, sample: float, rate: int) -> float:
        """Where the sender's ``sample`` lies in the recording (samples)."""
        t = np.arange(int(sample * (1.0 + self.depth)) + 2 * rate) / rate
        return float(np.interp(sample / rate, self.played(t), t)) * rate


@dataclass(frozen=True)
class Wandering(Condition):
    """A sender whose clock wanders by ``depth`` with a period drawn from
    ``periods`` (s) and a random phase, per trial."""

    depth: float = 0.0
    periods: Tuple[float, float] = (1.0, 1.0)

    def impair(self, tools, x, rate, power, rng, lead):
        clock = WanderingClock(self.depth, rng.uniform(*self.periods), rng.uniform(0.0, 2.0 * np.pi))
        return clock.resample(x, rate), clock.recorded_at(lead, rate)


def _clean(tools, x, rate, power, rng):
    return x


def _mixed(kind: str, snr_db: float):
    """The stream with an excerpt of a take (see Tools.excerpt) at
    ``snr_db`` below the message's mean power."""

    def apply(tools, x, rate, power, rng):
        take = tools.excerpt(kind, rate, x.size, rng)
        return (x + take * np.sqrt(power / 10.0 ** (snr_db / 10.0))).astype(np.float32)

    return apply


def _sox(*effects: str, bits: Optional[int] = None):
    def apply(tools, x, rate, power, rng):
        return tools.sox(x, rate, effects, bits)

    return apply


def _codec(codec: str, bitrate: str = ""):
    options = {
        "mp3": (["-c:a", "libmp3lame", "-b:a", bitrate], "mp3"),
        "opus": (["-c:a", "libopus", "-b:a", bitrate, "-ar", "48000"], "opus"),
        "aac": (["-c:a", "aac", "-b:a", bitrate], "m4a"),
        "mulaw": (["-c:a", "pcm_mulaw"], "wav"),
        "gsm": (["-c:a", "libgsm"], "gsm"),
    }[codec]

    def apply(tools, x, rate, power, rng):
        return tools.codec(x, rate, *options)

    return apply


def _amr(mode: int):
    def apply(tools, x, rate, power, rng):
        return tools.amr(x, rate, mode)

    return apply


def _ffmpeg_encoder(name: str) -> Callable[[], Optional[str]]:
    def missing() -> Optional[str]:
        listed = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True, text=True).stdout
        return None if f" {name} " in listed else f"ffmpeg's {name} encoder"

    return missing


def _sox_format(name: str, package: str) -> Callable[[], Optional[str]]:
    def missing() -> Optional[str]:
        listed = subprocess.run(["sox", "-h"], capture_output=True, text=True).stdout
        return None if f" {name} " in listed else f"sox's {name} format ({package})"

    return missing


def _conditions() -> List[Condition]:
    conditions = [Condition("clean", "clean", _clean, rates=RATES)]
    for colour in ("white", "pink"):
        for snr in (20, 10, 5, 0):
            conditions.append(Condition(f"{colour} noise {snr} dB", "noise", _mixed(colour, snr)))
    # reverb: reverberance %, high-frequency damping %, room scale %.
    conditions += [
        Condition("reverb small room", "reverb", _sox("reverb", "40", "50", "20")),
        Condition("reverb large room", "reverb", _sox("reverb", "80", "50", "100")),
    ]
    for percent in (0.1, 0.3, 0.5, 1.0):
        for sign in (-1, 1):
            speed = 1.0 + sign * percent / 100.0
            conditions.append(Condition(f"drift{sign * percent:+.1f}%", "drift", _sox("speed", f"{speed:.4f}"), speed))
    # A steep (FIR) low-pass, as a band-limited channel would be, into a
    # 16-bit file: in floating point the stop band's residue, 120 dB down,
    # would still be read in the digital silence of the padding.
    conditions += [
        Condition("low-pass 8 kHz", "low-pass", _sox("sinc", "-8000", bits=16)),
        Condition("low-pass 16 kHz", "low-pass", _sox("sinc", "-16000", bits=16)),
    ]
    conditions += [
        Condition("MP3 64 kbit/s", "codec", _codec("mp3", "64k")),
        Condition("MP3 128 kbit/s", "codec", _codec("mp3", "128k")),
        Condition("Opus 24 kbit/s", "codec", _codec("opus", "24k")),
        Condition("Opus 64 kbit/s", "codec", _codec("opus", "64k")),
        Condition("AAC 96 kbit/s", "codec", _codec("aac", "96k")),
    ]
    # Level and clipping end in a 16-bit file: the quiet one is dithered,
    # the loud one clipped at full scale.
    conditions += [
        Condition("level -30 dB (16 bit)", "level", _sox("gain", "-30", bits=16)),
        Condition("clipping (+12 dB, 16 bit)", "level", _sox("gain", "12", bits=16)),
    ]
    # Drift seldom comes alone.
    by_name = {c.name: c for c in conditions}
    combined = [
        ("drift-0.5%", "white noise 10 dB"),
        ("drift+0.5%", "white noise 10 dB"),
        ("drift-1.0%", "white noise 10 dB"),
        ("drift+1.0%", "white noise 10 dB"),
        ("drift-1.0%", "MP3 128 kbit/s"),
        ("drift+1.0%", "MP3 128 kbit/s"),
        ("drift-0.3%", "reverb small room"),
        ("drift+0.3%", "reverb small room"),
        ("reverb small room", "white noise 10 dB"),
        ("Opus 64 kbit/s", "white noise 20 dB"),
    ]
    for first, second in combined:
        conditions.append(_chain(by_name[first], by_name[second]))
    return conditions + _later_conditions()


def _later_conditions() -> List[Condition]:
    """Conditions added after the first report, kept after the others: a
    condition's place seeds its random numbers, so the earlier rows read the
    same noise as before."""
    conditions = [Condition(f"speech {snr} dB", "speech", _mixed("speech", snr)) for snr in (12, 6, 0)]
    for sign in (-1, 1):
        speed = 1.0 + sign * 0.02
        conditions.append(Condition(f"drift{sign * 2.0:+.1f}%", "drift", _sox("speed", f"{speed:.4f}"), speed))
    for depth, periods in ((0.01, (1.0, 3.0)), (0.005, (8.0, 15.0))):
        name = f"wandering clock ±{100 * depth:g}% over {periods[0]:g}–{periods[1]:g} s"
        conditions.append(Wandering(name, "wandering", _clean, depth=depth, periods=periods))
    return conditions + _line_conditions()


def _line_conditions() -> List[Condition]:
    """A telephone line at 8000 Hz: its band-pass (a steep FIR into a 16-bit
    file, as the low-pass), white noise on the line ahead of it, and its
    codecs."""
    line = (LINE_RATE,)
    band_pass = Condition("band-pass 300–3400 Hz", "line", _sox("sinc", "300-3400", bits=16), rates=line)
    conditions = [band_pass]
    for snr in (10, 5, 0):
        noise = Condition(f"white noise {snr} dB", "line", _mixed("white", snr))
        conditions.append(_chain(noise, band_pass))
    gsm, amr = _ffmpeg_encoder("libgsm"), _sox_format("amr-nb", "libopencore-amrnb0")
    conditions += [
        Condition("G.711 µ-law", "line", _codec("mulaw"), rates=line),
        Condition("GSM 06.10 (full rate)", "line", _codec("gsm"), rates=line, missing=gsm),
        Condition("AMR-NB 12.2 kbit/s", "line", _amr(7), rates=line, missing=amr),
        Condition("AMR-NB 4.75 kbit/s", "line", _amr(0), rates=line, missing=amr),
    ]
    return conditions


def _chain(first: Condition, second: Condition) -> Condition:
    def apply(tools, x, rate, power, rng):
        return second.apply(tools, first.apply(tools, x, rate, power, rng), rate, power, rng)

    group = "line" if second.group == "line" else "combined"
    return Condition(f"{first.name} + {second.name}", group, apply, first.speed * second.speed, rates=second.rates)


CONDITIONS = _conditions()
QUICK = ("clean", "drift+1.0%")


def conditions_at(names: Sequence[str], rate: int) -> List[str]:
    """The conditions of ``names`` that run at ``rate``."""
    return [c.name for c in CONDITIONS if c.name in names and rate in c.rates]


def unavailable(names: Sequence[str]) -> Dict[str, str]:
    """The conditions of ``names`` this machine cannot impose, with what
    each lacks."""
    lacking = {c.name: c.missing() for c in CONDITIONS if c.name in names}
    return {name: what for name, what in lacking.items() if what}


# --------------------------------------------------------------------------
# Trials


@dataclass(frozen=True)
class Task:
    rate: int
    condition: str
    trial: int
    variants: Tuple[str, ...]


def _text(rng: np.random.Generator) -> str:
    return "".join(qelsdk.ALPHABET[i] for i in rng.integers(0, 32, 9))


def _stream(sender: str, rate: int, trial: int, rng: np.random.Generator):
    """A message between two stretches of padding: samples, text, offset
    of the message, its mean power."""
    text = _text(rng)
    message = qelsdk.encode(text, sender, rate)
    lead = int(rng.uniform(*LEAD) * rate)
    stream = np.zeros(lead + message.size + int(TAIL * rate), np.float32)
    stream[lead : lead + message.size] = message
    if trial % 2:
        stream += (rng.standard_normal(stream.size) * PAD_NOISE).astype(np.float32)
    return stream, text, lead, float(np.mean(message.astype(np.float64) ** 2))


def _score(messages: List[qelsdk.Message], text: str, start: float, rate: int) -> dict:
    good = [m for m in messages if m.ok]
    right = [m for m in good if m.text == text]
    record = {"ok": bool(right), "wrong": len(good) - len(right)}
    if right:
        record["start_ms"] = (right[0].start - start) / rate * 1000.0
        record["drift"] = right[0].drift
    return record


_TOOLS: Optional[Tools] = None


def _tools() -> Tools:
    global _TOOLS
    if _TOOLS is None:
        _TOOLS = Tools(tempfile.mkdtemp(prefix="qel-robustness-"))
    return _TOOLS


def run_task(task: Task) -> List[dict]:
    """Every receiving mode and variant for one trial of one condition."""
    condition = next(c for c in CONDITIONS if c.name == task.condition)
    tools = _tools()
    impaired = {}
    for index, sender in enumerate(SENDERS):
        if sender not in senders_at(task.rate):
            continue
        rng = np.random.default_rng([task.rate, task.trial, index])
        stream, text, lead, power = _stream(sender, task.rate, task.trial, rng)
        noise_rng = np.random.default_rng([task.rate, task.trial, index, CONDITIONS.index(condition)])
        impaired[sender] = (*condition.impair(tools, stream, task.rate, power, noise_rng, lead), text)
    records = []
    for receiver in receivers_at(task.rate):
        sender = ALL_SENDERS[task.trial % 3] if receiver == "all" else receiver
        samples, start, text = impaired[sender]
        for variant in task.variants:
            options = VARIANTS[variant]
            if options.get("fast") and receiver not in FAST_MODES:
                continue
            began = time.thread_time()
            with qelsdk.Receiver(receiver, task.rate, **options) as decoder:
                # Where the receiver keeps every engine's messages before its
                # merge (a hook of today's receiver, not of its API), they
                # give the naive merge's figures too.
                heard = decoder._heard = [] if hasattr(decoder, "_heard") else None
                messages = list(decoder.messages([samples]))
            spent = time.thread_time() - began
            record = _score(messages, text, start, task.rate)
            if heard is not None:
                # The naive merge: every good message of every engine.
                every = _score([h.message for h in heard], text, start, task.rate)
                record.update(
                    every_ok=every["ok"],
                    every_wrong=len({h.message.text for h in heard if h.message.ok and h.message.text != text}),
                )
            record.update(
                rate=task.rate,
                condition=task.condition,
                trial=task.trial,
                mode=receiver,
                sender=sender,
                variant=variant,
                cpu=spent,
                audio=samples.size / task.rate,
            )
            records.append(record)
    return records


@dataclass(frozen=True)
class HourTask:
    """One receiver on the benchmark hour (bench/sounds.py), which holds no
    message: what it reports there is a false alarm."""

    rate: int
    mode: str
    variant: str


HOUR_CHUNK = 1.0  # seconds fed at a time


def run_hour(task: HourTask) -> List[dict]:
    audio = sounds.hour(task.rate, progress=False)
    reports = Reports()
    step = int(HOUR_CHUNK * task.rate)
    began = time.thread_time()
    with qelsdk.Receiver(task.mode, task.rate, **VARIANTS[task.variant]) as decoder:
        for at in range(0, audio.size, step):
            reports.add(decoder.feed(np.array(audio[at : at + step])))
        reports.add(decoder.flush())
    return [
        {
            "kind": "hour",
            "rate": task.rate,
            "mode": task.mode,
            "variant": task.variant,
            "hours": audio.size / task.rate / 3600.0,
            "good": reports.good,
            "damaged": reports.damaged,
            "cpu": time.thread_time() - began,
            "hour": sounds.describe(task.rate),
        }
    ]


def perform(task) -> List[dict]:
    return run_hour(task) if isinstance(task, HourTask) else run_task(task)


def hour_tasks(rates: Sequence[int], variants: Sequence[str]) -> List[HourTask]:
    return [
        HourTask(rate, mode, variant)
        for rate in rates
        for mode in receivers_at(rate)
        for variant in variants
        if mode in FAST_MODES or not VARIANTS[variant].get("fast")
    ]


def run(
    conditions: Sequence[str],
    trials: int,
    rates: Sequence[int],
    variants: Sequence[str],
    workers: int,
    progress: bool = True,
    hour: bool = False,
) -> Tuple[List[dict], List[dict]]:
    """Records of the trials, and of the receivers on the benchmark hour
    when ``hour``."""
    tasks: list = hour_tasks(rates, variants) if hour else []  # the longest first
    tasks += [
        Task(rate, name, trial, tuple(variants))
        for rate in rates
        for name in conditions_at(conditions, rate)
        for trial in range(trials)
    ]
    records: List[dict] = []
    began = time.monotonic()
    if workers <= 1:
        results = map(perform, tasks)
        pool = None
    else:
        pool = multiprocessing.get_context("spawn").Pool(workers)
        results = pool.imap_unordered(perform, tasks, chunksize=1)
    try:
        for done, result in enumerate(results, 1):
            records += result
            if progress and (done % 20 == 0 or done == len(tasks)):
                print(f"  {done}/{len(tasks)} trials, {time.monotonic() - began:.0f} s", file=sys.stderr)
    finally:
        if pool is not None:
            pool.close()
            pool.join()
    return split(records)


def split(records: List[dict]) -> Tuple[List[dict], List[dict]]:
    """The trials' records and the benchmark hour's."""
    return [r for r in records if r.get("kind") != "hour"], [r for r in records if r.get("kind") == "hour"]


# --------------------------------------------------------------------------
# Report


class Tally:
    """Trials decoded, wrong texts and trials, per (rate, condition, mode,
    variant) and per (rate, mode, variant)."""

    def __init__(self, records: List[dict]) -> None:
        self._sums: Dict[tuple, List[int]] = {}
        for r in records:
            for key in ((r["rate"], r["condition"], r["mode"], r["variant"]), (r["rate"], r["mode"], r["variant"])):
                sums = self._sums.setdefault(key, [0, 0, 0])
                sums[0] += r["ok"]
                sums[1] += r["wrong"]
                sums[2] += 1

    def __call__(self, *key) -> Tuple[int, int, int]:
        return tuple(self._sums.get(key, (0, 0, 0)))  # type: ignore[return-value]


def _columns(records: List[dict]) -> List[Tuple[str, str]]:
    present = {(r["mode"], r["variant"]) for r in records}
    return [(mode, variant) for mode in RECEIVERS for variant in VARIANTS if (mode, variant) in present]


def _cell(ok: int, wrong: int, total: int) -> str:
    if not total:
        return ""
    text = f"{ok}/{total}" if ok != total else f"**{ok}**"
    return text + (f" ✗{wrong}" if wrong else "")


def table(records: List[dict], conditions: Sequence[str], rate: int) -> str:
    columns = _columns([r for r in records if r["rate"] == rate])
    count = Tally(records)
    head = "| condition | " + " | ".join(f"{mode} {variant}" for mode, variant in columns) + " |"
    lines = [head, "|" + "---|" * (len(columns) + 1)]
    for name in conditions:
        cells = [_cell(*count(rate, name, m, v)) for m, v in columns]
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    totals = [count(rate, m, v) for m, v in columns]
    lines.append("| **all conditions** | " + " | ".join(f"{ok}/{n}" for ok, _, n in totals) + " |")
    lines.append("| wrong texts | " + " | ".join(str(w) for _, w, _ in totals) + " |")
    return "\n".join(lines)


def _speed(records: List[dict], rate: int, variant: str, mode: str) -> Optional[float]:
    chosen = [r for r in records if r["rate"] == rate and r["variant"] == variant and r["mode"] == mode]
    cpu = sum(r["cpu"] for r in chosen)
    return sum(r["audio"] for r in chosen) / cpu if cpu > 0 else None


def summary(records: List[dict], rates: Sequence[int]) -> str:
    lines = [
        "| rate | variant | modes | decoded | wrong texts | drift rows (±0.5 %, ±1 %, ±2 %) "
        "| speed, audio s per CPU s |",
        "|---|---|---|---|---|---|---|",
    ]
    drift_rows = {f"drift{sign}{percent}%" for sign in "-+" for percent in ("0.5", "1.0", "2.0")}
    every = ("every_ok", "every_wrong")
    rows = [
        ("nominal", FIRST_MODES, None),
        ("search", FIRST_MODES, None),
        ("search", FIRST_MODES, every),
        ("nominal", FIRST_MODES + ("all",), None),
        ("search", FIRST_MODES + ("all",), None),
        ("search", FIRST_MODES + ("all",), every),
        ("nominal", FAST_MODES, None),
        ("fast-nominal", FAST_MODES, None),
        ("search", FAST_MODES, None),
        ("fast-search", FAST_MODES, None),
        ("nominal", LINE_MODES, None),
        ("search", LINE_MODES, None),
    ]
    for rate in rates:
        for variant, modes, keys in rows:
            ok_key, wrong_key = keys or ("ok", "wrong")
            chosen = [
                r
                for r in records
                if r["rate"] == rate and r["variant"] == variant and r["mode"] in modes and ok_key in r
            ]
            if not chosen:
                continue
            drifted = [r for r in chosen if r["condition"] in drift_rows]
            speeds = [s for s in (_speed(records, rate, variant, m) for m in modes) if s]
            label = VARIANT_LABELS[variant] + (", reporting every good message" if keys else "")
            speed = f"{min(speeds):.0f}–{max(speeds):.0f}×" if speeds and not keys else ""
            lines.append(
                f"| {rate} | {label} | {', '.join(modes)} | "
                f"{sum(r[ok_key] for r in chosen)}/{len(chosen)} | {sum(r[wrong_key] for r in chosen)} | "
                f"{sum(r[ok_key] for r in drifted)}/{len(drifted)} | {speed} |"
            )
    return "\n".join(lines)


def _start_errors(records: List[dict], rates: Sequence[int]) -> str:
    lines = ["| rate | variant | median | 95th percentile | worst |", "|---|---|---|---|---|"]
    for rate in rates:
        for variant in VARIANTS:
            errors = [
                abs(r["start_ms"])
                for r in records
                if r["rate"] == rate
                and r["variant"] == variant
                and "start_ms" in r
                and r["condition"] in ("clean",) + DRIFT_NAMES
            ]
            if errors:
                lines.append(
                    f"| {rate} | {VARIANT_LABELS[variant]} | {np.median(errors):.1f} ms | "
                    f"{np.percentile(errors, 95):.1f} ms | {max(errors):.1f} ms |"
                )
    return "\n".join(lines)


# The drifts that the search is built for (within 2 %).
DRIFT_NAMES = tuple(c.name for c in CONDITIONS if c.group == "drift" and abs(c.speed - 1.0) < 0.0201)


def breaks(records: List[dict], conditions: Sequence[str], rate: int) -> str:
    """Per receiving mode: the conditions where fewer than 90 % of the
    trials decode, at the nominal clock and with the clock search."""
    count = Tally(records)
    lines = []
    for mode in receivers_at(rate):
        for variant in ("nominal", "search"):
            weak = []
            for name in conditions:
                ok, _, total = count(rate, name, mode, variant)
                if total and ok < 0.9 * total:
                    weak.append(f"{name} {100 * ok // total} %")
            if count(rate, mode, variant)[2]:
                lines.append(f"- {mode}, {VARIANT_LABELS[variant]}: {', '.join(weak) or 'nothing'}")
    return "\n".join(lines)


def hour_table(hour_records: List[dict], rates: Sequence[int]) -> str:
    """Messages reported per hour of the benchmark hour, per receiving mode
    and variant: damaged ones (ok False) and good ones (false alarms)."""
    found = {(r["rate"], r["mode"], r["variant"]): r for r in hour_records}
    lines = [
        "| mode | variant | " + " | ".join(f"{rate} Hz damaged | {rate} Hz good" for rate in rates) + " |",
        "|---|---|" + "---|---|" * len(rates),
    ]
    for mode in RECEIVERS:
        for variant in VARIANTS:
            cells = []
            for rate in rates:
                r = found.get((rate, mode, variant))
                cells += [f"{r['damaged'] / r['hours']:.0f}", f"{len(r['good']) / r['hours']:.0f}"] if r else ["", ""]
            if any(cells):
                lines.append(f"| {mode} | {VARIANT_LABELS[variant]} | " + " | ".join(cells) + " |")
    good = [f"{r['rate']} Hz {r['mode']} {r['variant']}: {', '.join(r['good'])}" for r in hour_records if r["good"]]
    files = sorted({r["hour"] for r in hour_records})
    lines += ["", f"Hour files: {', '.join(files)}. Good messages: {'; '.join(good) if good else 'none'}."]
    return "\n".join(lines)


def report(
    records: List[dict],
    conditions: Sequence[str],
    rates: Sequence[int],
    trials: int,
    seconds: float,
    hour_records: Sequence[dict] = (),
    left_out: Optional[Dict[str, str]] = None,
) -> str:
    parts = [
        "# Robustness report",
        "",
        f"Written by `bench/robustness.py` ({trials} trials per condition, mode and rate; "
        f"{len(records)} decodings in {seconds:.0f} s of wall time). Each trial is a random 9-symbol "
        "text between 0.3–1.2 s of padding before and 0.8 s after (digital silence in even trials, "
        "white noise at −60 dBFS in odd ones), impaired as a whole. Noise is sox's, mixed at the given "
        "ratio to the message's mean power; drift is sox `speed`; codecs are ffmpeg's (libmp3lame, "
        "libopus, aac); low-pass is sox `sinc`. Speech is espeak-ng's (eight monologues of languages, voices and "
        "speeds, bench/sounds.py), mixed like the noise: the figure is the message's mean power over the "
        "speech's. A wandering clock resamples the stream along a sender clock ratio of 1 + depth · "
        "sin(2πt/period + phase), period and phase drawn per trial (soxr to 16 times the rate, then linear "
        "interpolation at the instants that clock reaches). A cell counts the trials that reported the sent text "
        "with a good check; ✗N counts messages with a good check and another text. Mode `all` hears the "
        "audible, non-audible and compression senders in turn.",
        "",
        f'A telephone line: the phone mode sent and heard at {LINE_RATE} Hz (`qelsdk.encode(text, "phone", '
        f'{LINE_RATE})`, `Receiver("phone", {LINE_RATE})`), through the line\'s band-pass (sox `sinc 300-3400` '
        "into 16 bits), white noise mixed ahead of that band-pass (its figure against the noise before the "
        "filter, which keeps about 78 % of it), G.711 µ-law and GSM 06.10 (ffmpeg's `pcm_mulaw` and `libgsm`) "
        "and AMR-NB (sox with opencore-amr, `-C 7` and `-C 0`), each coded and decoded again.",
        "",
        "Variants: `nominal` the nominal clock alone (`drift=False`), `search` the default search "
        "(`drift=True`: a start detector looks for messages from sender clocks within 2 % and wakes an "
        "engine at each one's clock, which follows it if it wanders), `fast-nominal`/`fast-search` the "
        "audible 22050 Hz fast path (`fast=True`) without and with the search.",
        "",
        "## Summary",
        "",
        summary(records, rates),
        "",
        "Speed is the decoding alone (resampling included, impairment excluded) in this run's worker "
        "processes, on a shared machine: see busy_speed.md and idle_cost.md for measurements on their own.",
        "",
        "Start offsets (clean and drift conditions; |reported − true| start, input timeline):",
        "",
        _start_errors(records, rates),
    ]
    if hour_records:
        parts += [
            "",
            "## Messages per hour without any",
            "",
            "Each receiver fed the benchmark hour (bench/sounds.py: speech, music, synthesised chords and noise, "
            "no message) at each rate, in 1 s chunks: damaged messages (ok False) and good ones per hour. A good "
            "message here is a false alarm; a damaged one costs an application nothing but a glance.",
            "",
            hour_table(list(hour_records), rates),
        ]
    if left_out:
        parts += [
            "",
            "Left out, for want of their tools here: "
            + "; ".join(f"{name} (needs {what})" for name, what in left_out.items())
            + ".",
        ]
    for rate in rates:
        parts += [
            "",
            f"## {rate} Hz",
            "",
            "Where each mode breaks (under 90 % decoded):",
            "",
            breaks(records, conditions_at(conditions, rate), rate),
            "",
            table(records, conditions_at(conditions, rate), rate),
        ]
    return "\n".join(parts) + "\n"


def plot(records: List[dict], conditions: Sequence[str], rates: Sequence[int], path: Path) -> None:
    """A heat map per rate: conditions down, receiving mode and variant
    across, the share of trials decoded as colour and figure."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    count = Tally(records)
    panels = [
        (rate, conditions_at(conditions, rate), _columns([r for r in records if r["rate"] == rate])) for rate in rates
    ]
    widths = [len(columns) + 6 for _, _, columns in panels]  # room for each panel's condition names
    fig, axes = plt.subplots(
        1,
        len(rates),
        figsize=(0.55 * sum(widths) + 1.0, 0.28 * max(len(names) for _, names, _ in panels) + 2.5),
        squeeze=False,
        gridspec_kw={"width_ratios": widths},
    )
    for ax, (rate, names, columns) in zip(axes[0], panels):
        share = np.full((len(names), len(columns)), np.nan)
        for row, name in enumerate(names):
            for column, (mode, variant) in enumerate(columns):
                ok, _, total = count(rate, name, mode, variant)
                if total:
                    share[row, column] = ok / total
        ax.imshow(share, cmap="RdYlGn", vmin=0.0, vmax=1.0, aspect="auto")
        for (row, column), value in np.ndenumerate(share):
            if np.isfinite(value) and value < 1.0:
                ax.text(column, row, f"{value * 100:.0f}", ha="center", va="center", fontsize=6)
        ax.set_xticks(range(len(columns)))
        ax.set_xticklabels([f"{mode} {variant}" for mode, variant in columns], rotation=60, ha="right", fontsize=7)
        ax.set_yticks(range(len(names)))
        ax.set_yticklabels(names, fontsize=7)
        ax.set_ylim(max(len(n) for _, n, _ in panels) - 0.5, -0.5)  # rows of one height in every panel
        ax.set_title(f"{rate} Hz: share decoded (blank green = 100 %)", fontsize=9)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


# --------------------------------------------------------------------------


def missing_tools(conditions: Sequence[str] = (), hour: bool = False) -> List[str]:
    """What the trials of ``conditions`` (and the benchmark hour) need that
    this machine lacks."""
    speech = any(c.group == "speech" for c in CONDITIONS if c.name in conditions)
    tools = ("sox", "ffmpeg") + (("espeak-ng",) if speech else ())
    missing = [tool for tool in tools if shutil.which(tool) is None]
    return missing + [m for m in (sounds.missing_tools() if hour else []) if m not in missing]


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--quick",
        action="store_true",
        help=f"smoke run: 2 trials of {', '.join(QUICK)} at 48000 Hz, into a temporary folder".replace("%", "%%"),
    )
    parser.add_argument("--trials", type=int, default=20)
    parser.add_argument("--rates", default=",".join(map(str, RATES)))
    parser.add_argument("--conditions", help="comma-separated names (default: all); see --list")
    parser.add_argument("--variants", default=",".join(VARIANTS))
    parser.add_argument(
        "--workers",
        type=int,
        default=min(8, os.cpu_count() or 1),
        help="worker processes (at most 8: the machine is shared)",
    )
    parser.add_argument("--out", type=Path, help=f"output folder (default {RESULTS})")
    parser.add_argument("--list", action="store_true", help="print the condition names and exit")
    parser.add_argument(
        "--no-hour",
        action="store_true",
        help="leave out the messages reported on the benchmark hour (bench/sounds.py)",
    )
    parser.add_argument(
        "--from-json",
        type=Path,
        metavar="FILE",
        help="write the report and plot again from the figures of an earlier run",
    )
    args = parser.parse_args(argv)
    if args.list:
        print("\n".join(c.name for c in CONDITIONS))
        return 0
    names = [c.name for c in CONDITIONS]
    conditions = args.conditions.split(",") if args.conditions else names
    unknown = [c for c in conditions if c not in names]
    if unknown:
        parser.error(f"unknown conditions: {', '.join(unknown)} (see --list)")
    rates = [int(r) for r in args.rates.split(",")]
    trials, out, hour = args.trials, args.out or RESULTS, not args.no_hour
    if args.quick:
        conditions, rates, trials, hour = list(QUICK), [48000], 2, False
        out = args.out or Path(tempfile.mkdtemp(prefix="qel-robustness-quick-"))
    missing = [] if args.from_json else missing_tools(conditions, hour)
    if missing:
        print(f"robustness: needs {', '.join(missing)} (bash scripts/install-deps.sh --bench)", file=sys.stderr)
        return 2
    left_out = {} if args.from_json else unavailable(conditions)
    for name, what in left_out.items():
        print(
            f"robustness: leaving out {name!r}: it needs {what} (bash scripts/install-deps.sh --bench)", file=sys.stderr
        )
    conditions = [c for c in conditions if c not in left_out]
    workers = max(1, min(8, args.workers))
    began = time.monotonic()
    if args.from_json:
        with gzip.open(args.from_json, "rt") as figures:
            records, hour_records = split(json.load(figures))
        conditions = [c for c in conditions if any(r["condition"] == c for r in records)]
        rates = [r for r in rates if any(record["rate"] == r for record in records)]
        trials = 1 + max(r["trial"] for r in records)
        seconds = float(records[0].get("wall", 0.0)) if records else 0.0
    else:
        if hour:
            for rate in rates:  # made once here, before the workers read it
                sounds.hour(rate)
        records, hour_records = run(conditions, trials, rates, args.variants.split(","), workers, hour=hour)
        seconds = time.monotonic() - began
        for record in records[:1]:
            record["wall"] = seconds
    out.mkdir(parents=True, exist_ok=True)
    (out / "robustness.md").write_text(report(records, conditions, rates, trials, seconds, hour_records, left_out))
    with gzip.open(out / "robustness.json.gz", "wt") as figures:
        json.dump(records + hour_records, figures)
    plot(records, conditions, rates, out / "robustness.png")
    print(f"robustness: {len(records)} decodings in {seconds:.0f} s; wrote {out}/robustness.md, .png, .json.gz")
    return 0


if __name__ == "__main__":
    sys.exit(main())
