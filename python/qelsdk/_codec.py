"""Encoding, the streaming receiver and the process-wide settings."""

from __future__ import annotations

import ctypes
import dataclasses
import math
from dataclasses import dataclass
from typing import Iterable, Iterator, List, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _code, _plan, _samples
from ._engine import Engine, decode_function, feed, fill_silence, lib, settings_lock
from ._merge import NOMINAL, Heard, Merger
from ._plan import ALPHABET, HEARD_MODES, MODES, Geometry

ArrayLike = npt.ArrayLike

_NEED_MORE_AUDIO = -1
_START_FOUND = -2
_MESSAGE_COMPLETE = -3

# Exact digital silence makes every tone ratio of a frame 0/0, which the start
# search reads as the first start tone. The receiver replaces exact zeros (and
# non-finite samples) with this floor of seeded white noise at -120 dBFS,
# looked up by stream position so that the result does not depend on how the
# stream is cut into chunks.
_FLOOR_LEVEL = 1e-6
_FLOOR_PERIOD = 1 << 16
_FLOOR = (np.random.default_rng(0x51E1).standard_normal(_FLOOR_PERIOD) * _FLOOR_LEVEL).astype(np.float32)
_FLOOR_ADDRESS = _FLOOR.ctypes.data


def _with_noise_floor(chunk: np.ndarray, position: int) -> np.ndarray:
    """A copy of ``chunk`` (starting at stream ``position``, which may be
    negative) with its exact zeros and non-finite samples replaced by the
    floor."""
    chunk = np.array(chunk, dtype=np.float32, order="C")
    fill_silence(chunk.ctypes.data, chunk.size, _FLOOR_ADDRESS, _FLOOR_PERIOD, position % _FLOOR_PERIOD)
    return chunk


# --------------------------------------------------------------------------
# Events


@dataclass(frozen=True)
class Event:
    """Something the receiver decided. ``at`` is the stream position (in
    samples fed to the receiver) of the end of the frame that decided it."""

    at: int


@dataclass(frozen=True)
class StartFound(Event):
    """The two start tokens of a message were heard.

    ``start`` estimates the sample offset of the message's first sample in
    the stream, typically within 200 samples at 48000 Hz and 400 at 44100 Hz
    (the analysis steps 64 and 256 samples there; on the audible fast path
    it steps 128 samples at 22050 Hz, and starts fall within about 400
    samples at 48000 Hz)."""

    start: int


@dataclass(frozen=True)
class TokenDecided(Event):
    """One of the 18 message tokens after the start was decided: ``position``
    1 to 9 are the text, 10 the check token, 11 to 18 correction tokens."""

    position: int
    token: int

    @property
    def symbol(self) -> str:
        return ALPHABET[self.token]


@dataclass(frozen=True)
class Message(Event):
    """A complete message.

    ``text`` holds the nine symbols after error correction; ``ok`` tells
    whether the corrected check token agreed and the symbols heard lie
    within the correction's reach (at most four wrong) of the message sent
    for ``text``. A message with ``ok`` False is damaged beyond repair and
    its text is not to be trusted. ``start`` is the
    sample offset of the message's first sample in the stream at ``rate``
    Hz. The figures: ``confidence`` 0..1 overall; ``error_confidence`` the
    share of the 12 protected symbols the correction left unchanged (1.0
    when nothing had to be repaired, and also when the damage was beyond
    repair, since then nothing is changed: read it with ``ok``); ``noise_db`` the mean ratio of the token tones to their
    band, dB (15 dB or more counts as clean); ``volume_db`` 20 log10 of the
    mean spectral power of the tones decided (a full-scale sine on a bin
    reads power 1), scaled by the engine's bins over frames per token: it
    moves 2 dB per dB of level and its zero depends on the mode and the rate
    decoded at (a message at the encoder's level reads about 14.8 dB on the
    audible fast path, 6.2 audible at 48000 Hz; see docs/python.md), so
    compare it only between messages of one mode and rate. ``mode`` names the plan heard. ``drift`` is the sender
    clock ratio of the engine that heard it (1.0: the nominal engine; 1.0075:
    the engine for a sender clock 0.75 % fast, see :class:`Receiver`)."""

    start: int
    rate: int
    text: str
    ok: bool
    confidence: float
    error_confidence: float
    noise_db: float
    volume_db: float
    mode: str
    drift: float = 1.0

    @property
    def check(self) -> str:
        """``"ok"`` or ``"bad"``."""
        return "ok" if self.ok else "bad"

    @property
    def time(self) -> float:
        """Offset of the message's first sample, in seconds."""
        return self.start / self.rate


# --------------------------------------------------------------------------
# Encoding


def encode(
    text: str,
    mode: str = "audible",
    rate: int = 48000,
    melody: Optional[str] = None,
    random_notes: bool = False,
    signature: Optional[ArrayLike] = None,
) -> np.ndarray:
    """Synthesise the message for ``text`` and return its mono float32 samples.

    ``text``: exactly 9 symbols, digits 0-9 and letters a-v,
    case-insensitive (the engine itself sends up to 20, but every receiver
    reads nine).
    ``mode``: "audible" (3.3-9.8 kHz), "nonaudible" (17.8-20 kHz),
    "compression" (14-15.7 kHz, survives lossy codecs), "custom" (tones
    from the base set by :func:`set_custom_base_frequency`) or "all" (sent
    as non-audible). ``rate``: 48000 or 44100 Hz (22050 and 11050 Hz for the
    bands they can carry). ``melody``: symbols of the alphabet, one note per
    token, mixed over the message (cut to ten seconds). ``random_notes``:
    add random gliding notes instead. ``signature``: samples laid over the
    start of the message (cut to the message length; the sum is clamped to
    [-1, 1] there).

    A message lasts about 2.09 s (100300 samples at 48000 Hz). Raises
    ValueError for a text, mode, rate or melody the engine cannot serve.
    """
    _plan.check_text(text)
    mode = _plan.check_mode(mode)
    rate = _plan.check_rate(rate, mode)
    overlay, melody_bytes = _overlay(melody, random_notes)
    samples = None if signature is None else _signature(signature)
    with settings_lock, Engine(MODES[mode], rate, buffer_size=rate * 10) as engine:
        if mode == "custom":
            _check_custom_band(engine, rate)
        if samples is not None:
            lib.QEL_SetAudioSignature(samples.size, samples.ctypes.data, engine.handle)
        count = lib.QEL_EncodeDataToAudioBuffer(
            text.encode("ascii"), len(text), overlay, melody_bytes, len(melody_bytes), engine.handle
        )
        if count < 0:  # pragma: no cover - the text was checked above
            raise ValueError(f"the engine refused the text {text!r}")
        out = np.empty(count, dtype=np.float32)
        filled = 0
        while filled < count:
            got = lib.QEL_GetEncodedAudioBuffer(out.ctypes.data + 4 * filled, engine.handle)
            if got <= 0:  # pragma: no cover - the engine hands out what it synthesised
                raise RuntimeError("the engine handed out fewer samples than it synthesised")
            filled += got
    return out


def _overlay(melody: Optional[str], random_notes: bool) -> tuple:
    if melody is not None and random_notes:
        raise ValueError("choose a melody or random notes, not both")
    if melody is None:
        return (1 if random_notes else 0), b""
    if not isinstance(melody, str):
        raise TypeError(f"the melody must be a str, not {type(melody).__name__}")
    if not melody:
        raise ValueError("the melody is empty; give at least one symbol or leave it out")
    _plan.check_symbols(melody, "melody")
    return 2, melody.encode("ascii")


def _signature(signature: ArrayLike) -> np.ndarray:
    samples = np.ascontiguousarray(signature, dtype=np.float32)
    if samples.ndim != 1:
        raise ValueError(f"the signature must be one channel of samples, not an array of shape {samples.shape}")
    if not np.all(np.isfinite(samples)):
        raise ValueError("the signature holds samples that are not finite")
    return samples


def _check_custom_band(engine: Engine, rate: int) -> None:
    begin = lib.QEL_GetDecodingBeginFreq(engine.handle)
    end = lib.QEL_GetDecodingEndFreq(engine.handle)
    if not (0.0 < begin and end < rate / 2):
        raise ValueError(
            f"the custom tones span {begin:.0f} to {end:.0f} Hz, outside what {rate} Hz carries "
            f"(0 to {rate // 2} Hz); change them with set_custom_base_frequency"
        )


# --------------------------------------------------------------------------
# Process-wide settings


def set_custom_base_frequency(frequency: float, separation: int = 1) -> None:
    """Set the custom mode's tones for EVERY engine in this process.

    The lowest custom tone lies at the analysis bin nearest ``frequency``
    Hz; the tones are 3 * (``separation`` + 2) bins of a 2048-point window at
    44100 Hz apart (separation 1, the default, gives 193.8 Hz). The engine
    keeps these settings in process-wide variables: encodings and receivers
    created afterwards use them, while a custom-mode Receiver created before
    keeps its tones but not its token spacing, so reset() or recreate it.
    The defaults are 12000 Hz and 1.
    """
    if not (isinstance(frequency, (int, float)) and math.isfinite(frequency) and frequency > 0):
        raise ValueError(f"the custom base frequency must be a positive number of Hz, not {frequency!r}")
    if not isinstance(separation, int) or separation < -1:
        raise ValueError(f"the custom separation must be an int of -1 or more, not {separation!r}")
    with settings_lock:
        lib.QEL_SetCustomBaseFreq(float(frequency), separation, None)


def custom_band(rate: int = 48000) -> tuple:
    """(lowest tone, one tone step above the highest) of the custom mode at
    ``rate``, in Hz, under the current process-wide custom settings."""
    rate = _plan.check_rate(rate, "custom")
    with settings_lock, Engine(MODES["custom"], rate, buffer_size=0) as engine:
        return (lib.QEL_GetDecodingBeginFreq(engine.handle), lib.QEL_GetDecodingEndFreq(engine.handle))


def set_random_notes_level(level_db: float) -> None:
    """Set the level, in dB, of the random notes that ``encode(...,
    random_notes=True)`` adds, for every engine in this process (default 0)."""
    if not (isinstance(level_db, (int, float)) and math.isfinite(level_db)):
        raise ValueError(f"the level must be a finite number of dB, not {level_db!r}")
    with settings_lock:
        lib.QEL_SetSynthVolume(float(level_db), None)


# --------------------------------------------------------------------------
# Receiving

# Sender clocks the drift search covers by default: engines for a clock
# 0.75 % slow and 0.75 % fast beside the nominal one. The audible band
# survives about 1 % of drift on the nominal engine alone, the non-audible
# and compression bands about 0.5 %; with these two a sender within 1 % is
# never more than about 0.4 % off one of the three engines.
DRIFT = (397 / 400, 403 / 400)
# Factors the drift search accepts.
_DRIFT_LIMIT = 0.05
# The audible fast path: a decoder at this rate reads the audible band of
# 44100 and 48000 Hz senders exactly, with about a quarter of the frames.
FAST_RATE = 22050


def drift_factors(drift: Union[bool, Iterable[float]]) -> tuple:
    """The factors of a ``drift`` argument: True for :data:`DRIFT`, False
    for none, or the sender clock ratios to search (e.g. (0.99, 1.01))."""
    if drift is True:
        return DRIFT
    if drift is False or drift is None:
        return ()
    try:
        factors = sorted({float(f) for f in drift})
    except (TypeError, ValueError):
        raise ValueError(f"drift must be True, False or a sequence of clock ratios, not {drift!r}") from None
    for factor in factors:
        if not (math.isfinite(factor) and abs(factor - 1.0) <= _DRIFT_LIMIT) or factor == 1.0:
            raise ValueError(
                f"drift factor {factor!r} is outside the search: give clock ratios within "
                f"{1 - _DRIFT_LIMIT:g} and {1 + _DRIFT_LIMIT:g}, other than 1 (the nominal engine)"
            )
    return tuple(factors)


class _Listener:
    """One engine and the stream it has been fed at its own rate: turns the
    engine's status codes into events placed on that stream."""

    def __init__(self, mode: str, rate: int) -> None:
        self.rate = rate
        self.geometry = Geometry.for_rate(rate)
        with settings_lock:
            engine = Engine(MODES[mode], rate, buffer_size=self.geometry.hop)
            if mode == "custom":
                try:
                    _check_custom_band(engine, rate)
                except ValueError:
                    engine.close()
                    raise
        self.engine = engine
        self._mode = mode
        self._text = ctypes.create_string_buffer(30)
        # Shared with the feeding loop: samples handed to the engine (lead-in
        # included), where the next frame ends on that count, and the event
        # of the last frame completed.
        self._fed = ctypes.c_int64(0)
        self._frame_end = ctypes.c_int64(self.geometry.window)
        self._status = ctypes.c_int32(_NEED_MORE_AUDIO)
        self._feed_args = (ctypes.pointer(self._fed), ctypes.pointer(self._frame_end), ctypes.pointer(self._status))
        self._symbols: List[int] = []  # the symbols of the message being heard
        self._start: Optional[int] = None
        # A message at the very first sample needs analysed frames ahead of
        # it: one window of noise floor, not counted in stream positions.
        self._lead_in = self.geometry.window
        self.push(_with_noise_floor(np.zeros(self._lead_in, np.float32), -self._lead_in))

    @property
    def analysed(self) -> int:
        """End of the last frame analysed, on the stream fed."""
        return self._frame_end.value - self.geometry.hop - self._lead_in

    def push(self, chunk: np.ndarray) -> List[Event]:
        # The engine gets at most one frame's worth of new samples per call,
        # so the frame that decided an event is known exactly and the engine
        # never buffers more than a window and a hop; the loop runs in C and
        # comes back at each event.
        handle = self.engine.handle
        hop = self.geometry.hop
        address, total, done = chunk.ctypes.data, chunk.size, 0
        events: List[Event] = []
        while done < total:
            taken = feed(decode_function, handle, address + 4 * done, total - done, hop, *self._feed_args)
            if taken <= 0:  # pragma: no cover - the loop always takes a frame's worth or the rest
                raise RuntimeError("the engine's feeding loop took no samples")
            done += taken
            status = self._status.value
            if status != _NEED_MORE_AUDIO:
                events.append(self._event(status, self._fed.value - self._lead_in))
        return events

    def _event(self, status: int, at: int) -> Event:
        if status == _START_FOUND:
            geometry = self.geometry
            # The search fires about a hop and a sixteenth of a window after
            # the second start token has ended (measured over random offsets
            # and noise levels); the message began two tokens before that.
            self._start = at - 2 * geometry.token + geometry.hop + geometry.window // 16
            self._symbols = list(_code.START_TOKENS)
            return StartFound(at, self._start)
        if status == _MESSAGE_COMPLETE:
            return self._message(at)
        self._symbols.append(status)
        return TokenDecided(at, len(self._symbols) - len(_code.START_TOKENS), status)

    def _message(self, at: int) -> Message:
        handle = self.engine.handle
        result = lib.QEL_GetDecodedData(self._text, handle)
        heard = lib.QEL_GetDecodedMode(handle)
        start = self._start if self._start is not None else at
        self._start = None
        text = self._text.value.decode("ascii")
        # The engine's check token alone passes one word in 32 that the
        # correction gave up on; a repaired word lies within its reach.
        ok = result == 9 and _code.within_reach(self._symbols, text)
        return Message(
            at=at,
            start=start,
            rate=self.rate,
            text=text,
            ok=ok,
            confidence=lib.QEL_GetConfidence(handle),
            error_confidence=lib.QEL_GetConfidenceError(handle),
            noise_db=lib.QEL_GetConfidenceNoise(handle),
            volume_db=lib.QEL_GetReceivedQelsVolume(handle),
            mode=HEARD_MODES[heard] if 0 <= heard < len(HEARD_MODES) else self._mode,
        )


class _Channel:
    """A listener fed the input resampled for one sender clock: the input
    at ``input_rate`` is converted to ``rate * factor`` samples per second
    and read as ``rate``, which scales its frequencies by 1 / ``factor``.
    Events are mapped back to the input's timeline."""

    def __init__(self, mode: str, input_rate: int, rate: int, factor: float) -> None:
        self.factor = factor
        self.input_rate = input_rate
        self.listener = _Listener(mode, rate)
        target = rate * factor
        # Input samples per sample fed to the engine.
        self.scale = input_rate / target
        self._resample = None
        if target != input_rate:
            import soxr

            # Polyphase conversion with carried state; its output is
            # aligned with the input (no delay to correct).
            self._resample = soxr.ResampleStream(input_rate, target, 1, dtype="float32", quality="HQ")

    def feed(self, chunk: np.ndarray) -> List[Event]:
        if self._resample is not None:
            chunk = self._resample.resample_chunk(chunk)
        return [self._mapped(event) for event in self.listener.push(np.ascontiguousarray(chunk))]

    @property
    def analysed(self) -> float:
        """How far into the input the engine has analysed."""
        return self.listener.analysed * self.scale

    def close(self) -> None:
        self.listener.engine.close()

    def _mapped(self, event: Event) -> Event:
        changes: dict = {"at": self._input(event.at)}
        if isinstance(event, (StartFound, Message)):
            changes["start"] = self._input(event.start)
        if isinstance(event, Message):
            changes.update(rate=self.input_rate, drift=self.factor)
        return dataclasses.replace(event, **changes)

    def _input(self, position: int) -> int:
        return int(round(position * self.scale))


class Receiver:
    """A streaming decoder: feed it audio in chunks of any size and it
    returns what it decided.

    ``mode``: "all" (listens for audible, non-audible and compression at
    once), or one of "audible", "nonaudible", "compression", "custom".
    ``rate``: the sampling rate of the audio fed, 48000 or 44100 Hz (22050
    and 11050 Hz for the bands they carry).

    ``drift``: the search for senders whose sample clock runs fast or slow
    (which shifts every tone). True (default) runs, beside the nominal
    engine, one engine per factor of :data:`DRIFT` on the input resampled
    for a sender clock 0.75 % slow and 0.75 % fast, which covers senders
    within about 1 % in every band; False runs the nominal engine alone (a
    third of the work); a sequence of clock ratios (e.g. ``(0.99, 0.995,
    1.005, 1.01)``, each within 0.95 to 1.05) searches those. A good message
    of the nominal engine is reported at once and wins its time window; a
    message that only other engines read well is reported once every engine
    has read about 1.5 s past its end, and not at all if two engines read
    different texts there. ``Message.drift`` tells which engine heard it.

    ``fast``: decode the audible mode at 22050 Hz (the input resampled),
    which reads 44100 and 48000 Hz senders with a quarter of the frames at
    48000 Hz and smaller transforms. None (default): on for the audible mode
    at 44100 and 48000 Hz, where it decodes as well as the native rate
    (bench/results/robustness.md) at a third of the work at 48000 Hz; its
    starts are placed within about 8 ms instead of 4 ms. True is refused for
    the other modes.

    Progress events (StartFound, TokenDecided) come from the nominal engine.
    Every position is on the input's timeline, in samples at ``rate``.

    Use it as a context manager, or call close(); the engines are released
    when the receiver is garbage collected otherwise.

        with qelsdk.Receiver("audible", 48000) as rx:
            for chunk in chunks:
                for event in rx.feed(chunk):
                    if isinstance(event, qelsdk.Message):
                        print(event.text, event.check)
            rx.flush()
    """

    def __init__(
        self,
        mode: str = "all",
        rate: int = 48000,
        drift: Union[bool, Iterable[float]] = True,
        fast: Optional[bool] = None,
    ) -> None:
        self._mode = _plan.check_mode(mode)
        self._rate = _plan.check_rate(rate, self._mode)
        self._drift = drift_factors(drift)
        if fast and self._mode != "audible":
            raise ValueError(f"the fast path serves the audible mode only, not {self._mode}")
        if fast is None:
            fast = self._mode == "audible"
        self._fast = bool(fast) and self._rate > FAST_RATE
        self._channels: List[_Channel] = []
        # When set to a list, every engine's messages are appended to it
        # before the merge (for measurements of the merge rule).
        self._heard: Optional[List[Heard]] = None
        self.reset()

    # -- lifecycle --------------------------------------------------------

    def reset(self) -> None:
        """Start a new stream: fresh engines, stream position 0."""
        self.close()
        rate = FAST_RATE if self._fast else self._rate
        channels: List[_Channel] = []
        try:
            for factor in (1.0,) + self._drift:
                channels.append(_Channel(self._mode, self._rate, rate, factor))
        except BaseException:
            for channel in channels:
                channel.close()
            raise
        self._channels = channels
        geometry = Geometry.for_rate(self._rate)
        # Starts of one message agree within a few milliseconds between the
        # engines; distinct messages start a whole message apart.
        window = geometry.message // 2
        latency = geometry.window + 2 * geometry.token
        self._merger = Merger(window, window + geometry.message + latency)
        self._fed = 0

    def close(self) -> None:
        """Release the engines; further feeding raises ValueError."""
        for channel in self._channels:
            channel.close()

    @property
    def closed(self) -> bool:
        """Whether the engines have been released."""
        return not self._channels or self._channels[0].listener.engine.closed

    def __enter__(self) -> "Receiver":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    # -- properties -------------------------------------------------------

    @property
    def mode(self) -> str:
        """The mode listened for."""
        return self._mode

    @property
    def rate(self) -> int:
        """The sampling rate of the audio fed, Hz."""
        return self._rate

    @property
    def drift(self) -> tuple:
        """The clock ratios searched beside the nominal engine."""
        return self._drift

    @property
    def fast(self) -> bool:
        """Whether the audible fast path (22050 Hz) decodes."""
        return self._fast

    @property
    def position(self) -> int:
        """Samples fed since the stream started."""
        return self._fed

    @property
    def _engines(self) -> List[Engine]:
        return [channel.listener.engine for channel in self._channels]

    # -- feeding ----------------------------------------------------------

    def feed(self, samples: ArrayLike) -> List[Event]:
        """Feed the next chunk of the stream and return the events it
        completed: progress events in order, each message once it is
        decided (see ``drift``).

        Any length; float samples (full scale 1.0) or integer PCM (int16,
        int32, 8-bit; scaled to full scale); a 2-D array of shape (frames,
        channels) is mixed down to mono. 64-bit integers (Python ints) and
        arrays that hold no samples (complex, bool, dates, text, objects)
        raise TypeError; a channels-first array raises ValueError. Exact
        zeros and non-finite samples are read as a noise floor far below
        hearing."""
        if self.closed:
            raise ValueError("the receiver is closed")
        chunk = _with_noise_floor(_samples.mono(samples), self._fed)
        self._fed += chunk.size
        events: List[Event] = []
        for index, channel in enumerate(self._channels):
            for event in channel.feed(chunk):
                if isinstance(event, Message):
                    heard = Heard(index, event)
                    if self._heard is not None:
                        self._heard.append(heard)
                    events += self._merger.add(heard)
                elif index == NOMINAL:
                    events.append(event)
        events += self._merger.settled(self._horizon())
        return events

    def flush(self) -> List[Event]:
        """Feed a stretch of noise floor, as if the stream went quiet, so that
        a message ending at the last sample fed is completed, and report
        every message still waiting for the other engines; call it at the
        end of a stream."""
        tail = max(
            int(math.ceil((c.listener.geometry.window + 2 * c.listener.geometry.token) * c.scale))
            for c in self._channels
        )
        # The resamplers hold back a few hundred samples.
        events = self.feed(np.zeros(tail + 1024, dtype=np.float32))
        return events + self._merger.flush()

    def messages(self, chunks: Iterable[ArrayLike]) -> Iterator[Message]:
        """Feed every chunk of ``chunks``, then flush, yielding each complete
        message as soon as it is decided."""
        for chunk in chunks:
            for event in self.feed(chunk):
                if isinstance(event, Message):
                    yield event
        for event in self.flush():
            if isinstance(event, Message):
                yield event

    def _horizon(self) -> float:
        if len(self._channels) == 1:
            return float("inf")
        return min(channel.analysed for channel in self._channels)


def decode(
    samples: ArrayLike,
    mode: str = "all",
    rate: int = 48000,
    drift: Union[bool, Iterable[float]] = True,
    fast: Optional[bool] = None,
) -> List[Message]:
    """Every message in a whole recording (mono, or (frames, channels)),
    in order. ``drift`` and ``fast`` as for :class:`Receiver`."""
    with Receiver(mode, rate, drift=drift, fast=fast) as receiver:
        return sorted(receiver.messages([samples]), key=lambda message: message.start)
