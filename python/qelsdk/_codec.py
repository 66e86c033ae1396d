"""Encoding, the streaming receiver and the process-wide settings."""

from __future__ import annotations

import ctypes
import math
from dataclasses import dataclass
from typing import Iterable, Iterator, List, Optional

import numpy as np
import numpy.typing as npt

from . import _plan
from ._engine import Engine, lib, settings_lock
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


def _noise_floor(positions: np.ndarray) -> np.ndarray:
    """The floor's samples at these stream positions."""
    return _FLOOR[positions % _FLOOR_PERIOD]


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
    (the analysis steps 64 and 256 samples there)."""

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
    whether the corrected check token agreed (a message with ``ok`` False is
    damaged beyond repair and its text is not to be trusted). ``start`` is the
    sample offset of the message's first sample in the stream at ``rate``
    Hz. The figures: ``confidence`` 0..1 overall; ``error_confidence`` the
    share of the 12 protected symbols the correction left unchanged (1.0
    when nothing had to be repaired, and also when the damage was beyond
    repair, since then nothing is changed: read it with ``ok``); ``noise_db`` the mean ratio of the token tones to their
    band, dB (15 dB or more counts as clean); ``volume_db`` the level of the
    message, dB. ``mode`` names the plan heard."""

    start: int
    rate: int
    text: str
    ok: bool
    confidence: float
    error_confidence: float
    noise_db: float
    volume_db: float
    mode: str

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

    ``text``: 9 symbols (up to 20 are sent, but receivers read only the
    first 9-symbol form), digits 0-9 and letters a-v, case-insensitive.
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


class Receiver:
    """A streaming decoder: feed it audio in chunks of any size and it
    returns what it decided.

    ``mode``: "all" (listens for audible, non-audible and compression at
    once), or one of "audible", "nonaudible", "compression", "custom".
    ``rate``: the sampling rate of the audio fed, 48000 or 44100 Hz (22050
    and 11050 Hz for the bands they carry).

    Use it as a context manager, or call close(); the engine is released
    when the receiver is garbage collected otherwise.

        with qelsdk.Receiver("audible", 48000) as rx:
            for chunk in chunks:
                for event in rx.feed(chunk):
                    if isinstance(event, qelsdk.Message):
                        print(event.text, event.check)
            rx.flush()
    """

    def __init__(self, mode: str = "all", rate: int = 48000) -> None:
        self._mode = _plan.check_mode(mode)
        self._rate = _plan.check_rate(rate, self._mode)
        self._geometry = Geometry.for_rate(self._rate)
        self._engine: Optional[Engine] = None
        self.reset()

    # -- lifecycle --------------------------------------------------------

    def reset(self) -> None:
        """Start a new stream: a fresh engine, stream position 0."""
        self.close()
        with settings_lock:
            engine = Engine(MODES[self._mode], self._rate, buffer_size=self._geometry.hop)
            if self._mode == "custom":
                try:
                    _check_custom_band(engine, self._rate)
                except ValueError:
                    engine.close()
                    raise
        self._engine = engine
        self._text = ctypes.create_string_buffer(30)
        self._fed = 0  # samples handed to the engine, lead-in included
        self._frames = 0  # frames the engine has analysed
        self._position = 0  # message tokens decided so far
        self._start: Optional[int] = None
        # A message at the very first sample needs analysed frames ahead of
        # it: one window of noise floor, not counted in stream positions.
        self._lead_in = self._geometry.window
        self._push(_noise_floor(np.arange(-self._lead_in, 0)), [])

    def close(self) -> None:
        """Release the engine; further feeding raises ValueError."""
        if self._engine is not None:
            self._engine.close()

    @property
    def closed(self) -> bool:
        """Whether the engine has been released."""
        return self._engine is None or self._engine.closed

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
    def position(self) -> int:
        """Samples fed since the stream started."""
        return self._fed - self._lead_in

    # -- feeding ----------------------------------------------------------

    def feed(self, samples: ArrayLike) -> List[Event]:
        """Feed the next chunk of the stream and return the events it
        completed, in order.

        Any length; float samples (full scale 1.0) or integer PCM (scaled to
        full scale); a 2-D array of shape (frames, channels) is mixed down to
        mono. Exact zeros and non-finite samples are read as a noise floor
        far below hearing."""
        if self.closed:
            raise ValueError("the receiver is closed")
        chunk = _as_float_samples(samples)
        if chunk.ndim == 2:
            chunk = chunk.mean(axis=1, dtype=np.float32)
        elif chunk.ndim != 1:
            raise ValueError(f"expected samples of shape (n,) or (n, channels), not {chunk.shape}")
        chunk = np.ascontiguousarray(chunk)
        silent = ~np.isfinite(chunk) | (chunk == 0.0)
        if silent.any():
            chunk = chunk.copy()
            index = np.flatnonzero(silent)
            chunk[index] = _noise_floor(index + self.position)
        events: List[Event] = []
        self._push(chunk, events)
        return events

    def flush(self) -> List[Event]:
        """Feed a stretch of noise floor, as if the stream went quiet, so that
        a message ending at the last sample fed is completed; call it at the
        end of a stream."""
        tail = self._geometry.window + 2 * self._geometry.token
        return self.feed(np.zeros(tail, dtype=np.float32))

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

    def _push(self, chunk: np.ndarray, events: List[Event]) -> None:
        # Hand the samples over so that every call completes at most one
        # frame: the frame that decided an event is then known exactly, and
        # the engine never buffers more than a window and a hop.
        assert self._engine is not None
        decode = lib.QEL_DecodeAudioBuffer
        handle = self._engine.handle
        window, hop = self._geometry.window, self._geometry.hop
        address, total, done = chunk.ctypes.data, chunk.size, 0
        while done < total:
            frame_end = self._frames * hop + window
            take = min(frame_end - self._fed, total - done)
            status = decode(address + 4 * done, take, handle)
            done += take
            self._fed += take
            if self._fed == frame_end:
                self._frames += 1
                if status != _NEED_MORE_AUDIO:
                    events.append(self._event(status, frame_end - self._lead_in))

    def _event(self, status: int, at: int) -> Event:
        if status == _START_FOUND:
            geometry = self._geometry
            # The search fires about a hop and a sixteenth of a window after
            # the second start token has ended (measured over random offsets
            # and noise levels); the message began two tokens before that.
            self._start = at - 2 * geometry.token + geometry.hop + geometry.window // 16
            self._position = 0
            return StartFound(at, self._start)
        if status == _MESSAGE_COMPLETE:
            return self._message(at)
        self._position += 1
        return TokenDecided(at, self._position, status)

    def _message(self, at: int) -> Message:
        assert self._engine is not None
        handle = self._engine.handle
        result = lib.QEL_GetDecodedData(self._text, handle)
        heard = lib.QEL_GetDecodedMode(handle)
        start = self._start if self._start is not None else at
        self._start = None
        return Message(
            at=at,
            start=start,
            rate=self._rate,
            text=self._text.value.decode("ascii"),
            ok=result == 9,
            confidence=lib.QEL_GetConfidence(handle),
            error_confidence=lib.QEL_GetConfidenceError(handle),
            noise_db=lib.QEL_GetConfidenceNoise(handle),
            volume_db=lib.QEL_GetReceivedQelsVolume(handle),
            mode=HEARD_MODES[heard] if 0 <= heard < len(HEARD_MODES) else self._mode,
        )


def _as_float_samples(samples: ArrayLike) -> np.ndarray:
    raw = np.asarray(samples)
    if raw.dtype.kind == "i":
        return (raw / np.float32(-float(np.iinfo(raw.dtype).min))).astype(np.float32)
    if raw.dtype.kind == "u":
        middle = np.float32(np.iinfo(raw.dtype).max // 2 + 1)
        return ((raw - middle) / middle).astype(np.float32)
    return np.asarray(raw, dtype=np.float32)


def decode(samples: ArrayLike, mode: str = "all", rate: int = 48000) -> List[Message]:
    """Every message in a whole recording (mono, or (frames, channels)),
    in order."""
    with Receiver(mode, rate) as receiver:
        return list(receiver.messages([samples]))
