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
the audible and all modes the fast path (their audible band at 22050 Hz)
with and without it. A trial succeeds when a message with a good check and
the sent text is reported; good-check messages with another text are
counted as wrong. Beside the trials, every receiver is fed
the benchmark hour of message-free audio (bench/sounds.py) and its damaged
and good messages are counted.

    python3 bench/robustness.py                 # full run, writes bench/results/
    python3 bench/robustness.py --quick         # a short smoke run
    python3 bench/robustness.py --trials 5 --rates 48000 --conditions clean,drift+1.0% --no-hour
    python3 bench/robustness.py --rates 48000 --heard-at 96000 --no-hour --rooms none --out /tmp/at96k

It is a report, not a test: it always exits 0 once it has written its
results (the table as Markdown, the plot as PNG, the raw figures as
gzipped JSON, which --from-json turns into the table and plot again).
Needs sox, ffmpeg and espeak-ng on PATH, matplotlib for the plot, and for
the hour what bench/sounds.py needs (bash scripts/install-deps.sh --bench).
"""

from __future__ import annotations

import argparse
import ctypes
import gzip
import importlib.util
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
import rooms
import soundfile
import sounds
import soxr
from reports import RESULTS, Reports

import qelsdk
from qelsdk import _engine
from qelsdk._plan import FAST_MODES, MODES
from qelsdk._receiving import PreMergeReceiver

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
        # -R: repeatable dither, as in sox() above.
        self.run(["sox", "-V1", "-R", self.write(samples, rate), "-t", "amr-nb", "-C", str(mode), coded])
        self.run(["sox", "-V1", "-R", "-t", "amr-nb", coded, "-b", "32", "-e", "floating-point", out])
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


@dataclass(frozen=True)
class RoomCondition(Condition):
    """A loudspeaker and a microphone in a simulated room (bench/rooms.py),
    its noise sources playing pink and white noise whose reverberant sum
    lies ``snr`` dB below the message's mean power at the microphone."""

    room: Optional[rooms.Room] = None
    snr: float = 20.0

    def impair(self, tools, x, rate, power, rng, lead):
        assert self.room is not None
        responses = rooms.impulse_responses(self.room, rate)
        delay = self.room.direct_delay(rate)
        size = x.size + int(np.ceil(delay))
        wet = rooms.convolve(x, responses[0], size)
        heard = power * float(np.sum(wet**2) / np.sum(x.astype(np.float64) ** 2))
        noise = np.zeros(size)
        for colour, response in zip(rooms.NOISE_SOURCES, responses[1:]):
            # Long enough that its reverberation has built up from the first
            # sample kept.
            source = tools.excerpt(colour, rate, size + response.size, rng)
            noise += rooms.convolve(source, response, source.size)[response.size :]
        noise *= np.sqrt(heard / 10.0 ** (self.snr / 10.0) / np.mean(noise**2))
        return (wet + noise).astype(np.float32), lead + delay

    @property
    def seed(self) -> List[int]:
        """What seeds its trials' texts and noise besides the trial: the
        room's place in its seed set's grid and the noise level."""
        assert self.room is not None
        room = self.room
        geometry = list(rooms.GEOMETRIES).index(room.geometry)
        return [
            ROOM_SEED,
            rooms.SEED_SETS.index(room.seed_set),
            geometry,
            int(room.rt60 * 1000),
            int(room.distance * 10),
            room.index,
            int(self.snr),
        ]


ROOM_SEED = 1000  # apart from the other conditions' places


def room_conditions(seed_set: str) -> List[RoomCondition]:
    return [
        RoomCondition(f"{room.name} {snr:g} dB", "room", _clean, room=room, snr=snr)
        for room in rooms.rooms(seed_set)
        for snr in rooms.SNRS
    ]


def _chain(first: Condition, second: Condition) -> Condition:
    def apply(tools, x, rate, power, rng):
        return second.apply(tools, first.apply(tools, x, rate, power, rng), rate, power, rng)

    group = "line" if second.group == "line" else "combined"
    return Condition(f"{first.name} + {second.name}", group, apply, first.speed * second.speed, rates=second.rates)


CONDITIONS = _conditions()
QUICK = ("clean", "drift+1.0%")
ROOMS = {seed_set: room_conditions(seed_set) for seed_set in rooms.SEED_SETS}
_BY_NAME = {c.name: c for c in CONDITIONS + [r for conditions in ROOMS.values() for r in conditions]}


def condition_named(name: str) -> Condition:
    return _BY_NAME[name]


def quick_rooms() -> List[str]:
    """The quick run's rooms: one per geometry, at its longest
    reverberation and farthest distance, in the quieter noise."""
    chosen = {}
    for c in ROOMS[rooms.SEED_SETS[0]]:
        assert c.room is not None
        if c.snr == rooms.SNRS[0] and c.room.index == 0:
            best = chosen.get(c.room.geometry)
            if best is None or (c.room.rt60, c.room.distance) > (best.room.rt60, best.room.distance):
                chosen[c.room.geometry] = c
    return [c.name for c in chosen.values()]


def conditions_at(names: Sequence[str], rate: int) -> List[str]:
    """The conditions of ``names`` that run at ``rate`` (the rooms apart)."""
    return [c.name for c in CONDITIONS if c.name in names and rate in c.rates]


def rooms_at(names: Sequence[str], rate: int) -> List[str]:
    """The room conditions of ``names`` that run at ``rate``."""
    chosen = set(names)
    return [c.name for conditions in ROOMS.values() for c in conditions if c.name in chosen and rate in c.rates]


def unavailable(names: Sequence[str]) -> Dict[str, str]:
    """The conditions of ``names`` this machine cannot impose, with what
    each lacks."""
    lacking = {name: condition_named(name).missing() for name in names}
    return {name: what for name, what in lacking.items() if what}


# --------------------------------------------------------------------------
# Trials


@dataclass(frozen=True)
class Task:
    rate: int
    condition: str
    trial: int
    variants: Tuple[str, ...]
    # The rate the impaired stream is recorded at (soxr) and heard at, the
    # receiver resampling it inside; 0 for the sender's own.
    heard_at: int = 0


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
    record = {
        "ok": bool(right),
        "wrong": len(good) - len(right),
        # Reported damaged although every symbol is right.
        "damaged_right": sum(not m.ok and m.text == text for m in messages),
    }
    if right:
        record["start_ms"] = (right[0].start - start) / rate * 1000.0
        record["drift"] = right[0].drift
    return record


# The plain engines each trial's audio also goes through: a listened band's
# own QEL_ engine at the nominal clock, fed the whole recording in one call,
# with no start detector, clock search or merge in front of it. A mode that
# hears several bands has one per band (the message is heard when any of
# them decodes it); the engine's all-modes decoder is reported beside. The
# phone band has no QEL_ engine.
REFERENCE_BANDS = {**{mode: (mode,) for mode in FIRST_MODES}, "all": ALL_SENDERS}
ENGINE_BUFFER = 1024


def plain_engine(mode: str, rate: int, samples: np.ndarray) -> List[Tuple[str, bool]]:
    """Every message one plain engine of ``mode`` decodes in the whole
    recording: (text, whether its check token agrees)."""
    lib = _engine.lib
    with _engine.Engine(MODES[mode], float(rate), ENGINE_BUFFER) as engine:
        if mode == "custom":  # the band the receivers and qelsdk.encode use by default
            options = qelsdk._native.default_options()
            lib.QEL_SetCustomBaseFreq(options.custom_base, options.custom_separation, engine.handle)
        recording = np.array(samples, dtype=np.float32)  # the engine may write to its input
        text = ctypes.create_string_buffer(16)
        heard = []
        status = lib.QEL_DecodeAudioBuffer(recording.ctypes.data, recording.size, engine.handle)
        while status != -1:
            if status == -3:
                check = lib.QEL_GetDecodedData(text, engine.handle)
                heard.append((text.value.decode("ascii"), check == 9))
            status = lib.QEL_DecodeAudioBuffer(None, 0, engine.handle)
    return heard


def reference(mode: str, rate: int, samples: np.ndarray, text: str) -> dict:
    """What the plain engines of ``mode`` heard: whether any decoded the
    text with a good check, and how many good checks held another text."""
    if mode not in REFERENCE_BANDS or rate not in MUSIC_RATES:
        return {}
    heard = [message for band in REFERENCE_BANDS[mode] for message in plain_engine(band, rate, samples)]
    record = {
        "ref_ok": (text, True) in heard,
        "ref_wrong": sum(ok and t != text for t, ok in heard),
    }
    if mode == "all":
        record["ref_all_ok"] = (text, True) in plain_engine("all", rate, samples)
    return record


_TOOLS: Optional[Tools] = None


def _tools() -> Tools:
    global _TOOLS
    if _TOOLS is None:
        _TOOLS = Tools(tempfile.mkdtemp(prefix="qel-robustness-"))
    return _TOOLS


def impaired_streams(rate: int, name: str, trial: int) -> Dict[str, Tuple[np.ndarray, float, str]]:
    """Per sender, one trial's stream through condition ``name``: its
    samples, where the message starts in them, and its text."""
    condition = condition_named(name)
    tools = _tools()
    impaired = {}
    # A room's trials read texts of their own; the other conditions read
    # the same texts, and each its own noise.
    room = condition.seed if isinstance(condition, RoomCondition) else []
    seed = room or [CONDITIONS.index(condition)]
    for index, sender in enumerate(SENDERS):
        if sender not in senders_at(rate):
            continue
        rng = np.random.default_rng([rate, trial, index, *room])
        stream, text, lead, power = _stream(sender, rate, trial, rng)
        noise_rng = np.random.default_rng([rate, trial, index, *seed])
        impaired[sender] = (*condition.impair(tools, stream, rate, power, noise_rng, lead), text)
    return impaired


def run_task(task: Task) -> List[dict]:
    """Every receiving mode and variant for one trial of one condition."""
    impaired = impaired_streams(task.rate, task.condition, task.trial)
    records = []
    heard_at = task.heard_at or task.rate
    for receiver in receivers_at(task.rate):
        sender = ALL_SENDERS[task.trial % 3] if receiver == "all" else receiver
        samples, start, text = impaired[sender]
        plain = reference(receiver, task.rate, samples, text)
        if heard_at != task.rate:
            if sender not in qelsdk.listened_bands(receiver, heard_at):
                continue
            samples = soxr.resample(samples, task.rate, heard_at, quality="VHQ").astype(np.float32)
            start = start * heard_at / task.rate
        for variant in task.variants:
            options = VARIANTS[variant]
            if options.get("fast") and receiver not in FAST_MODES:
                continue
            began = time.thread_time()
            # A receiver that also keeps every engine's messages before its
            # merge (a private class of the package, not of its API): they
            # give the naive merge's figures too.
            with PreMergeReceiver(receiver, heard_at, **options) as decoder:
                messages = list(decoder.messages([samples]))
            spent = time.thread_time() - began
            record = _score(messages, text, start, heard_at)
            heard = decoder.heard
            # The naive merge: every good message of every engine.
            every = _score([h.message for h in heard], text, start, heard_at)
            record.update(
                every_ok=every["ok"],
                every_wrong=len({h.message.text for h in heard if h.message.ok and h.message.text != text}),
            )
            record.update(
                plain,
                rate=task.rate,
                condition=task.condition,
                trial=task.trial,
                mode=receiver,
                sender=sender,
                variant=variant,
                cpu=spent,
                audio=samples.size / heard_at,
                heard_at=heard_at,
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
# The detector's own counts on the hour come from a C++ tool of the
# benchmark build (bench/detector_wakes.cpp; bash bench/run.sh builds it).
WAKES_TOOL = os.environ.get("QEL_WAKES_TOOL", "")
WAKES_TOOL_PLACES = ("build-bench/bench/detector_wakes", "build/bench/detector_wakes")


def wakes_tool() -> Optional[str]:
    top = Path(__file__).resolve().parents[1]
    found = [WAKES_TOOL] if WAKES_TOOL else [str(top / place) for place in WAKES_TOOL_PLACES]
    return next((path for path in found if os.access(path, os.X_OK)), None)


def detector_wakes(rate: int, mode: str, variant: str) -> dict:
    """Band wakes and engines woken per hour of the benchmark hour, or
    nothing without the tool."""
    tool = wakes_tool()
    if tool is None:
        return {}
    options = VARIANTS[variant]
    flags = ([] if options["drift"] else ["nominal"]) + (["fast"] if options["fast"] else [])
    printed = subprocess.run(
        [tool, str(sounds.hour_path(rate)), str(rate), mode, *flags], check=True, capture_output=True, text=True
    ).stdout
    pairs = dict(item.split("=") for item in printed.split())
    return {"band_wakes": float(pairs["band_wakes_per_hour"]), "engines": float(pairs["engines_per_hour"])}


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
            **detector_wakes(task.rate, task.mode, task.variant),
        }
    ]


def _simulate_room(pair) -> None:
    room, rate = pair
    rooms.impulse_responses(room, rate)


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
    room_conditions: Sequence[str] = (),
    room_trials: int = 0,
    heard_at: int = 0,
) -> Tuple[List[dict], List[dict]]:
    """Records of the trials (``trials`` of each of ``conditions``,
    ``room_trials`` of each of ``room_conditions``), and of the receivers on
    the benchmark hour when ``hour``."""
    tasks: list = hour_tasks(rates, variants) if hour else []  # the longest first
    tasks += [
        Task(rate, name, trial, tuple(variants), heard_at)
        for rate in rates
        for names, count in ((conditions_at(conditions, rate), trials), (rooms_at(room_conditions, rate), room_trials))
        for name in names
        for trial in range(count)
    ]
    records: List[dict] = []
    began = time.monotonic()
    if workers <= 1:
        pool = None
        prepare: Callable = map
    else:
        pool = multiprocessing.get_context("spawn").Pool(workers)
        prepare = pool.map
    # Each room's responses simulated once, before its trials read them.
    unique = {(condition_named(name).room, rate) for rate in rates for name in rooms_at(room_conditions, rate)}
    list(prepare(_simulate_room, sorted(unique, key=lambda pair: (pair[0].name, pair[1]))))
    if progress and unique:
        print(f"  {len(unique)} room responses ready, {time.monotonic() - began:.0f} s", file=sys.stderr)
    results = map(perform, tasks) if pool is None else pool.imap_unordered(perform, tasks, chunksize=1)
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
    wakes = any("band_wakes" in r for r in hour_records)
    heads = ("damaged", "good") + (("band wakes", "engines") if wakes else ())
    lines = [
        "| mode | variant | " + " | ".join(f"{rate} Hz {head}" for rate in rates for head in heads) + " |",
        "|---|---|" + "---|" * len(heads) * len(rates),
    ]
    for mode in RECEIVERS:
        for variant in VARIANTS:
            cells = []
            for rate in rates:
                r = found.get((rate, mode, variant))
                if not r:
                    cells += [""] * len(heads)
                    continue
                cells += [f"{r['damaged'] / r['hours']:.0f}", f"{len(r['good']) / r['hours']:.0f}"]
                if wakes:
                    cells += [f"{r['band_wakes']:.0f}", f"{r['engines']:.0f}"] if "band_wakes" in r else ["", ""]
            if any(cells):
                lines.append(f"| {mode} | {VARIANT_LABELS[variant]} | " + " | ".join(cells) + " |")
    good = [f"{r['rate']} Hz {r['mode']} {r['variant']}: {', '.join(r['good'])}" for r in hour_records if r["good"]]
    files = sorted({r["hour"] for r in hour_records})
    lines += ["", f"Hour files: {', '.join(files)}. Good messages: {'; '.join(good) if good else 'none'}."]
    return "\n".join(lines)


REFERENCE_MODES = tuple(REFERENCE_BANDS)
ROOMS_NOTE = (
    "Shoebox rooms simulated by pyroomacoustics (bench/rooms.py): the image-source method to the third order "
    "and ray tracing for the tail, air absorption, the walls' absorption chosen so that the simulated "
    "reverberation time (Schroeder, T30) lies within 5 % of the one asked for. "
    + "; ".join(
        f"{name} {' × '.join(f'{v:g}' for v in dims)} m at {', '.join(f'{t:g}' for t in times)} s"
        for name, (dims, times) in rooms.GEOMETRIES.items()
    )
    + f". Loudspeaker and microphone {', '.join(f'{d:g}' for d in rooms.DISTANCES)} m apart where the room holds "
    f"them ({rooms.WALL_MARGIN:g} m from the walls, {rooms.HEIGHTS[0]:g}–{rooms.HEIGHTS[1]:g} m high), "
    f"{rooms.ROOMS_PER_CELL} seeded placements each; {len(rooms.NOISE_SOURCES)} noise sources "
    f"({', '.join(rooms.NOISE_SOURCES)} noise) elsewhere in the room, their reverberant sum at the microphone "
    f"{' or '.join(f'{s:g}' for s in rooms.SNRS)} dB below the message's mean power there. The second seed set "
    "draws other placements, stretches each geometry's sides by up to 15 % and its reverberation times by up "
    "to 10 %; it was run once, after the thresholds were chosen on the first."
)


@dataclass
class Beside:
    """One receiver beside the plain engines over a set of trials."""

    trials: int = 0
    receiver: int = 0
    reference: int = 0
    reference_only: int = 0  # the reference heard it, the receiver did not
    receiver_only: int = 0
    damaged_right: int = 0
    wrong: int = 0
    all_modes: int = 0  # the engine's all-modes decoder, for the all mode

    def add(self, r: dict) -> None:
        self.trials += 1
        self.receiver += r["ok"]
        self.reference += r["ref_ok"]
        self.reference_only += r["ref_ok"] and not r["ok"]
        self.receiver_only += r["ok"] and not r["ref_ok"]
        self.damaged_right += r.get("damaged_right", 0)
        self.wrong += r["wrong"]
        self.all_modes += r.get("ref_all_ok", False)

    def cell(self) -> str:
        if not self.trials:
            return ""
        missed = f"**−{self.reference_only}**" if self.reference_only else "−0"
        return f"{self.receiver}/{self.reference} {missed} +{self.receiver_only}"


def beside(records: List[dict], key: Callable[[dict], object]) -> Dict[object, Beside]:
    """The records that have a reference, tallied by ``key`` (None leaves
    a record out)."""
    tallies: Dict[object, Beside] = {}
    for r in records:
        if "ref_ok" in r:
            k = key(r)
            if k is not None:
                tallies.setdefault(k, Beside()).add(r)
    return tallies


def _room(record: dict) -> rooms.Room:
    room = condition_named(record["condition"]).room  # type: ignore[attr-defined]
    assert room is not None
    return room


def _is_room(record: dict) -> bool:
    return record["condition"].startswith("room ")


BESIDE_NOTE = (
    "A cell reads *receiver/reference −a +b*: trials the receiver decoded (good check, sent text), trials the "
    "plain engines decoded, **a** trials the reference heard and the receiver did not, **b** the reverse."
)


def beside_summary(records: List[dict], rates: Sequence[int]) -> str:
    """Per rate, trial set and variant: every mode beside its reference,
    the damaged messages with the right text and the wrong texts."""

    def trial_set(r: dict) -> str:
        return f"rooms, seed set {_room(r).seed_set}" if _is_room(r) else "the other conditions"

    tallies = beside(records, lambda r: (r["rate"], trial_set(r), r["variant"], r["mode"]))
    lines = [
        "| rate | trials | variant | " + " | ".join(REFERENCE_MODES) + " | damaged, right text | wrong texts |",
        "|---|---|---|" + "---|" * (len(REFERENCE_MODES) + 2),
    ]
    sets = sorted({k[1] for k in tallies}, key=lambda name: (name.startswith("rooms"), name))
    for rate in rates:
        for name in sets:
            for variant in VARIANTS:
                cells = [tallies.get((rate, name, variant, mode)) for mode in REFERENCE_MODES]
                present = [c for c in cells if c]
                if not present:
                    continue
                lines.append(
                    f"| {rate} | {name} | {VARIANT_LABELS[variant]} | "
                    + " | ".join(c.cell() if c else "" for c in cells)
                    + f" | {sum(c.damaged_right for c in present)} | {sum(c.wrong for c in present)} |"
                )
    all_modes = beside(
        records, lambda r: (r["rate"], trial_set(r)) if r["mode"] == "all" and r["variant"] == "search" else None
    )
    if all_modes:
        lines += [
            "",
            "The engine's all-modes decoder (one `QEL_MODE_ALL` engine) on the all mode's trials: "
            + "; ".join(
                f"{rate} Hz {name}: {t.all_modes}/{t.trials} (the receiver {t.receiver})"
                for (rate, name), t in sorted(all_modes.items())
            )
            + ".",
        ]
    return "\n".join(lines)


def room_table(records: List[dict], rate: int, seed_set: str) -> str:
    """The clock search per room cell (geometry and reverberation time of
    the grid), per distance and per noise level, every mode beside its
    reference."""
    chosen = [
        r
        for r in records
        if r["rate"] == rate and r["variant"] == "search" and _is_room(r) and _room(r).seed_set == seed_set
    ]
    if not chosen:
        return ""
    lines = [
        "| rooms | " + " | ".join(REFERENCE_MODES) + " | damaged, right text |",
        "|---|" + "---|" * (len(REFERENCE_MODES) + 1),
    ]
    geometries = list(rooms.GEOMETRIES)
    groups: List[Callable[[dict], Tuple[object, str]]] = [
        lambda r: (
            (0, geometries.index(_room(r).geometry), _room(r).cell),
            f"{_room(r).geometry} {_room(r).cell:.1f} s",
        ),
        lambda r: ((1, _room(r).distance), f"{_room(r).distance:g} m"),
        lambda r: ((2, -condition_named(r["condition"]).snr), f"noise {condition_named(r['condition']).snr:g} dB"),  # type: ignore[attr-defined]
        lambda r: ((3,), "**all rooms**"),
    ]
    for group in groups:
        tallies = beside(chosen, lambda r, group=group: (group(r), r["mode"]))
        for order, name in sorted({k[0] for k in tallies}):
            cells = [tallies.get(((order, name), mode)) for mode in REFERENCE_MODES]
            lines.append(
                f"| {name} | "
                + " | ".join(c.cell() if c else "" for c in cells)
                + f" | {sum(c.damaged_right for c in cells if c)} |"
            )
    return "\n".join(lines)


def reference_table(records: List[dict], conditions: Sequence[str], rate: int) -> str:
    """The clock search beside the reference per condition (the rooms
    apart)."""
    tallies = beside(
        [r for r in records if r["rate"] == rate and r["variant"] == "search" and not _is_room(r)],
        lambda r: (r["condition"], r["mode"]),
    )
    if not tallies:
        return ""
    lines = [
        "| condition | " + " | ".join(REFERENCE_MODES) + " | damaged, right text |",
        "|---|" + "---|" * (len(REFERENCE_MODES) + 1),
    ]
    for name in conditions:
        cells = [tallies.get((name, mode)) for mode in REFERENCE_MODES]
        if any(cells):
            lines.append(
                f"| {name} | "
                + " | ".join(c.cell() if c else "" for c in cells)
                + f" | {sum(c.damaged_right for c in cells if c)} |"
            )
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
    everything, records = records, [r for r in records if not _is_room(r)]
    heard_at = sorted({r["heard_at"] for r in everything if r.get("heard_at", r["rate"]) != r["rate"]})
    room_trials = 1 + max((r["trial"] for r in everything if _is_room(r)), default=-1)
    in_rooms = f"; {room_trials} per room and noise level" if room_trials else ""
    parts = [
        "# Robustness report",
        "",
        f"Written by `bench/robustness.py` ({trials} trials per condition, mode and rate{in_rooms}; "
        f"{len(everything)} decodings in {seconds:.0f} s of wall time). Each trial is a random 9-symbol "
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
        "fast path (`fast=True`: the audible band decoded at 22050 Hz, in the audible and all modes) without "
        "and with the search; the other variants decode every band at the input's rate (`fast=False`).",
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
    if heard_at:
        parts += [
            "",
            f"Heard at {', '.join(map(str, heard_at))} Hz: every impaired stream was recorded at that rate "
            "(soxr, very high quality) and fed to the receivers there, which resample it inside.",
        ]
    if any("ref_ok" in r for r in everything):
        parts += [
            "",
            "## Beside the plain engines",
            "",
            "Every trial's audio also went through plain engines: each listened band's own `QEL_` engine at the "
            "nominal clock, fed the whole recording in one call, with no start detector, clock search or merge "
            "(for the all mode one engine per band, the trial heard when any of them decodes it; the phone band "
            "has no `QEL_` engine). " + BESIDE_NOTE + " *Damaged, right text* counts messages reported damaged "
            "(ok False) whose text is the one sent.",
            "",
            beside_summary(everything, rates),
        ]
    room_sets = sorted({_room(r).seed_set for r in everything if _is_room(r)})
    if room_sets:
        parts += [
            "",
            "## Rooms",
            "",
            ROOMS_NOTE,
        ]
        for seed_set in room_sets:
            for rate in rates:
                table_text = room_table(everything, rate, seed_set)
                if table_text:
                    parts += ["", f"### {rate} Hz, seed set {seed_set}, clock search", "", BESIDE_NOTE, "", table_text]
    if hour_records:
        parts += [
            "",
            "## Messages per hour without any",
            "",
            "Each receiver fed the benchmark hour (bench/sounds.py: speech, music, synthesised chords and noise, "
            "no message) at each rate, in 1 s chunks: damaged messages (ok False) and good ones per hour. A good "
            "message here is a false alarm; a damaged one costs an application nothing but a glance. Where the "
            "benchmark build's `detector_wakes` was found, also per hour: the times a band's full analysis woke "
            "from the detector's quick look (band wakes) and the engines its candidates woke.",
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
        beside_text = reference_table(records, conditions_at(conditions, rate), rate)
        if beside_text:
            parts += ["", "The clock search beside the plain engines. " + BESIDE_NOTE, "", beside_text]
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
        help="worker processes (at most 10: the machine is shared)",
    )
    parser.add_argument("--out", type=Path, help=f"output folder (default {RESULTS})")
    parser.add_argument(
        "--rooms",
        default=rooms.SEED_SETS[0],
        help=f"seed sets of the simulated rooms, comma-separated ({', '.join(rooms.SEED_SETS)}), or none",
    )
    parser.add_argument("--room-trials", type=int, default=4, help="trials per room and noise level")
    parser.add_argument("--room-match", default="", help="only the rooms whose name holds this text")
    parser.add_argument(
        "--heard-at",
        type=int,
        default=0,
        metavar="HZ",
        help="record every impaired stream at this rate (soxr) and hear it there, resampled inside the receiver",
    )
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
    conditions = [] if args.conditions == "none" else args.conditions.split(",") if args.conditions else names
    unknown = [c for c in conditions if c not in names]
    if unknown:
        parser.error(f"unknown conditions: {', '.join(unknown)} (see --list)")
    sets = [] if args.rooms == "none" else args.rooms.split(",")
    if any(s not in ROOMS for s in sets):
        parser.error(f"--rooms takes {', '.join(rooms.SEED_SETS)} or none")
    room_names = [c.name for s in sets for c in ROOMS[s] if args.room_match in c.name]
    rates = [int(r) for r in args.rates.split(",")]
    trials, out, hour = args.trials, args.out or RESULTS, not args.no_hour
    room_trials = args.room_trials
    if args.quick:
        conditions, rates, trials, hour = list(QUICK), [48000], 2, False
        room_names, room_trials = quick_rooms(), 2
        out = args.out or Path(tempfile.mkdtemp(prefix="qel-robustness-quick-"))
    missing = [] if args.from_json else missing_tools(conditions, hour)
    if room_names and not args.from_json and importlib.util.find_spec("pyroomacoustics") is None:
        missing.append("pyroomacoustics (pip install -r bench/requirements.txt)")
    if missing:
        print(f"robustness: needs {', '.join(missing)} (bash scripts/install-deps.sh --bench)", file=sys.stderr)
        return 2
    left_out = {} if args.from_json else unavailable(conditions)
    for name, what in left_out.items():
        print(
            f"robustness: leaving out {name!r}: it needs {what} (bash scripts/install-deps.sh --bench)", file=sys.stderr
        )
    conditions = [c for c in conditions if c not in left_out]
    workers = max(1, min(10, args.workers))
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
        records, hour_records = run(
            conditions,
            trials,
            rates,
            args.variants.split(","),
            workers,
            hour=hour,
            room_conditions=room_names,
            room_trials=room_trials,
            heard_at=args.heard_at,
        )
        seconds = time.monotonic() - began
        for record in records[:1]:
            record["wall"] = seconds
    out.mkdir(parents=True, exist_ok=True)
    (out / "robustness.md").write_text(report(records, conditions, rates, trials, seconds, hour_records, left_out))
    with gzip.open(out / "robustness.json.gz", "wt") as figures:
        json.dump(records + hour_records, figures)
    plot([r for r in records if not _is_room(r)], conditions, rates, out / "robustness.png")
    print(f"robustness: {len(records)} decodings in {seconds:.0f} s; wrote {out}/robustness.md, .png, .json.gz")
    return 0


if __name__ == "__main__":
    sys.exit(main())
