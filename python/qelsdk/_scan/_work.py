"""What a scan's workers do: look at a recording and either decode it whole
or cut it into segments by time, decode a segment, and put the segments'
messages of one file back together.

A segment owns a range of the recording and reports the messages that
start in it. Its receiver starts earlier, by a message at the slowest
clock searched plus the lead a receiver needs, so that a message starting
at the front of the range is read as from the start of the file; it reads
on past the range's end until a message starting there has ended. Both
sides of a seam report what they hear a little beyond it, and the file's
messages are matched there, so that a message whose start the two
receivers place on either side of the seam is kept once.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np

from .. import _files, _plan
from .._events import Message
from .._native import lib
from .._receiving import check_listened, drift_factors
from .._settings import set_custom_base_frequency

# The columns of a scan's table: one row per message, or per file that
# could not be read (its ``error`` says why, the message columns are empty).
COLUMNS: Tuple[Tuple[str, type], ...] = (
    ("file", str),
    ("start", float),
    ("end", float),
    ("mode", str),
    ("text", str),
    ("ok", bool),
    ("confidence", float),
    ("error_confidence", float),
    ("noise_db", float),
    ("volume_db", float),
    ("drift", float),
    ("error", str),
)
_FIGURES = ("confidence", "error_confidence", "noise_db", "volume_db")

# A message at the nominal clock, seconds (20 tokens; the token's rounding
# to samples moves it by less than a quarter of a millisecond between rates).
MESSAGE_SECONDS = _plan.Geometry.for_rate(48000).message / 48000
# The audio a receiver needs before a message to find it: one analysis
# window at the widest rate.
LEAD_SECONDS = 2048 / 44100
# How far beyond its own range a segment reports, to meet its neighbour's
# reports of the same message: many times the few analysis steps by which
# two receivers may place one start apart, far less than a message.
SEAM_SECONDS = 0.5
# Reports of one band from both sides of a seam that start closer than this
# are one message (two messages of one band cannot overlap this much).
TWIN_SECONDS = MESSAGE_SECONDS / 2
# Receiver positions, in samples at the receiver's rate, from which a
# receiver started afresh frames the stream exactly as one started at 0:
# every analysis step of the detector and the engines divides them, and at
# 48000 Hz so does the audible fast path's resampling to 22050 Hz (320
# input samples to 147); at the telephone line's rate, 160 samples to 221
# at the engines' 11050 Hz.
_ALIGNMENT = {48000: 40960, 44100: 40960, _plan.LINE_RATE: 160 * 1024}
# A segment's own range by default, seconds of audio: long enough that the
# receiver's start before it and its run past it cost about one per cent,
# short enough that one long recording keeps many workers busy.
SEGMENT_SECONDS = 600.0


@dataclass(frozen=True)
class Options:
    """How every recording of a scan is read and decoded (as for
    ``qelsdk decode``); sent to the workers with each task."""

    mode: str = "all"
    drift: Union[bool, Tuple[float, ...]] = True
    fast: Optional[bool] = None
    rate: Optional[int] = None
    sample_format: Optional[str] = None
    custom: Optional[Tuple[float, int]] = None  # base frequency and separation of the custom mode

    def apply(self) -> None:
        """The custom band is a process-wide setting: each task sets it."""
        set_custom_base_frequency(*(self.custom or (12000.0, 1)))

    def decoding(self) -> dict:
        return dict(mode=self.mode, drift=self.drift, fast=self.fast)

    def slowest_clock(self) -> float:
        factors = drift_factors(self.drift)
        return min(factors) if factors else 1.0


@dataclass(frozen=True)
class Segment:
    """Frames of one recording: its receiver reads [first, last), it owns
    the messages starting in [begin, end) (from the file's start when it is
    the first, to its end when it is the last)."""

    path: str
    index: int
    count: int
    rate: int  # of the file
    first: int
    begin: int
    end: int
    last: int

    @property
    def seconds(self) -> float:
        return (self.end - self.begin) / self.rate

    def owns(self, start: float) -> bool:
        after_begin = self.index == 0 or start >= self.begin / self.rate
        before_end = self.index == self.count - 1 or start < self.end / self.rate
        return after_begin and before_end

    def reports(self, start: float) -> bool:
        return self.owns(start - SEAM_SECONDS) or self.owns(start + SEAM_SECONDS) or self.owns(start)


@dataclass
class Found:
    """What a task hands back: the rows it found, the seconds of audio it
    covered, and the segments still to decode for a recording it cut up."""

    rows: List[dict]
    seconds: float
    segments: Sequence[Segment] = ()
    error: Optional[str] = None


def message_row(path: str, message: Message, start: float) -> dict:
    """The row of a message starting ``start`` seconds into the recording."""
    row: Dict[str, object] = dict(
        file=path,
        start=start,
        end=start + MESSAGE_SECONDS / message.drift,
        mode=message.mode,
        text=message.text,
        ok=message.ok,
        drift=message.drift,
        error="",
    )
    for name in _FIGURES:
        value = float(getattr(message, name))
        row[name] = value if math.isfinite(value) else None
    return {name: row[name] for name, _ in COLUMNS}


def error_row(path: str, problem: str) -> dict:
    row: Dict[str, object] = {name: None for name, _ in COLUMNS}
    row.update(file=path, ok=False, error=problem)
    return row


# --------------------------------------------------------------------------
# Tasks


def scan_files(jobs: Sequence[Tuple[str, str]], options: Options, segment_seconds: float) -> List[Found]:
    """:func:`scan_file` for each (path, name) of ``jobs``."""
    return [scan_file(path, name, options, segment_seconds) for path, name in jobs]


def scan_file(path: str, name: str, options: Options, segment_seconds: float) -> Found:
    """Open the recording at ``path`` (reported as ``name``): a long one
    that can seek comes back as its segments, anything else is decoded here
    whole, streamed."""
    options.apply()
    rows: List[dict] = []
    try:
        with _files.opened(path, options.rate, options.sample_format) as audio:
            check_listened(options.mode, audio.rate)
            if audio.seek is not None and audio.frames:
                segments = plan(name, audio.rate, audio.frames, options, segment_seconds)
                if len(segments) > 1:
                    return Found([], audio.frames / audio.rate, segments)
            counted = _Counted(audio.blocks)
            audio.blocks = counted
            for message in _files.decode_audio(audio, **options.decoding()):
                rows.append(message_row(name, message, message.time))
            return Found(rows, counted.frames / audio.rate)
    except _files.READ_ERRORS as exc:
        return Found(rows, 0.0, error=_files.problem(name, exc))


def scan_segment(path: str, segment: Segment, options: Options) -> Found:
    """The messages a segment reports, starts in seconds into the file."""
    options.apply()
    rows: List[dict] = []
    try:
        with _files.opened(path, options.rate, options.sample_format) as audio:
            assert audio.seek is not None, "a recording cut into segments can seek"
            audio.seek(segment.first)
            audio.blocks = _cut(audio.blocks, segment.last - segment.first)
            offset = segment.first / segment.rate
            for message in _files.decode_audio(audio, **options.decoding()):
                start = offset + message.time
                if segment.reports(start):
                    rows.append(message_row(segment.path, message, start))
    except _files.READ_ERRORS as exc:
        return Found(rows, segment.seconds, error=_files.problem(segment.path, exc))
    return Found(rows, segment.seconds)


class _Counted(Iterator[np.ndarray]):
    """The blocks of a recording, counting the frames read."""

    def __init__(self, blocks: Iterator[np.ndarray]) -> None:
        self._blocks = blocks
        self.frames = 0

    def __next__(self) -> np.ndarray:
        block = next(self._blocks)
        self.frames += len(block)
        return block


def _cut(blocks: Iterator[np.ndarray], frames: int) -> Iterator[np.ndarray]:
    for block in blocks:
        if frames <= 0:
            return
        yield block[:frames]
        frames -= len(block)


# --------------------------------------------------------------------------
# Cutting and joining


def plan(name: str, file_rate: int, frames: int, options: Options, segment_seconds: float) -> List[Segment]:
    """The segments of a recording of ``frames`` at ``file_rate`` Hz: own
    ranges of about ``segment_seconds``, each starting where the receiver's
    framing and the resampling to its rate fall as from the file's start."""
    # The receiver reads a file at an engine rate (or a telephone line's
    # own) through its resampler; one read at a rate whose framing is not
    # tabled here is decoded whole.
    receiving = file_rate if file_rate in _ALIGNMENT else lib.QELR_EngineRate(file_rate)
    if receiving not in _ALIGNMENT:
        return []
    step = _step(file_rate, receiving)  # in receiver samples, a whole number of file frames
    own = max(1, round(segment_seconds * receiving / step)) * step
    total = frames * receiving / file_rate
    count = max(1, round(total / own))
    slowest = options.slowest_clock()
    before = math.ceil((MESSAGE_SECONDS / slowest + LEAD_SECONDS + SEAM_SECONDS) * receiving / step) * step
    after = math.ceil((MESSAGE_SECONDS / slowest + 2 * SEAM_SECONDS) * receiving)

    def frame(position: float) -> int:
        return min(frames, max(0, round(position * file_rate / receiving)))

    segments = []
    for index in range(count):
        begin = index * own
        end = (index + 1) * own if index < count - 1 else total
        segments.append(
            Segment(
                name,
                index,
                count,
                file_rate,
                frame(begin - before),
                frame(begin),
                frame(end),
                frame(end + after) if index < count - 1 else frames,
            )
        )
    return segments


def _step(file_rate: int, receiving: int) -> int:
    """The least stretch of receiver samples that is a whole number of
    file frames and starts a receiver on its framing."""
    frames_apart = receiving // math.gcd(file_rate, receiving)
    alignment = _ALIGNMENT[receiving]
    return alignment * frames_apart // math.gcd(alignment, frames_apart)


def joined(parts: Iterable[Tuple[Segment, Found]]) -> List[dict]:
    """One recording's rows from its segments' reports: each message once,
    from the segment that owns the start it placed, else from either side
    of the seam; rows in order of start."""
    kept: List[Tuple[Segment, dict]] = []
    previous = 0  # where the previous segment's rows begin in kept
    for segment, found in sorted(parts, key=lambda part: part[0].index):
        current = len(kept)
        for row in sorted(found.rows, key=lambda row: row["start"]):
            twin = _twin(kept, previous, current, row)
            if twin is None:
                kept.append((segment, row))
            elif segment.owns(row["start"]) and not kept[twin][0].owns(kept[twin][1]["start"]):
                kept[twin] = (segment, row)
        previous = current
    return sorted((row for _, row in kept), key=lambda row: row["start"])


def _twin(kept: List[Tuple[Segment, dict]], first: int, end: int, row: dict) -> Optional[int]:
    """Where among kept[first:end] (the previous segment's rows, by start)
    the same message as ``row`` lies, if it does."""
    for at in range(end - 1, first - 1, -1):
        other = kept[at][1]
        if other["start"] <= row["start"] - TWIN_SECONDS:
            return None
        if other["mode"] == row["mode"] and abs(other["start"] - row["start"]) < TWIN_SECONDS:
            return at
    return None
