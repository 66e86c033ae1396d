"""Encoding, the streaming receiver and the package-wide settings, over
the receiver library (receiver/QelReceiver.h)."""

from __future__ import annotations

import ctypes
import math
import threading
import weakref
from dataclasses import dataclass
from typing import Iterable, Iterator, List, Optional, Union, cast

import numpy as np
import numpy.typing as npt

from . import _plan, _receiver, _samples
from ._plan import ALPHABET, MODES, HeardMode, Mode
from ._receiver import lib

ArrayLike = npt.ArrayLike

# Mode names by the library's numbers.
_MODE_NAMES = {number: name for name, number in MODES.items()}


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
    the engine for a sender clock 0.75 % fast, see :class:`Receiver`),
    measured against the tone plan of the receiver's own rate family (44.1
    or 48 kHz): it includes the offset of a sender of the other family,
    whose plan differs by a few tenths of a percent and not uniformly (a 48
    kHz sender heard at 44.1 kHz reads about +0.26 % audible, -0.11 %
    non-audible, -0.05 to -0.35 % compression by the tones of the text; a
    44.1 kHz sender at 48 kHz the opposite; in the phone band the plans differ by more than the search,
    and such a sender reads at its edge)."""

    start: int
    rate: int
    text: str
    ok: bool
    confidence: float
    error_confidence: float
    noise_db: float
    volume_db: float
    mode: HeardMode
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
# Package-wide settings

# The loudest random notes the library takes (louder would overflow the samples).
MAX_RANDOM_NOTES_DB: float = _receiver.FACTS["limits"]["maxRandomNotesDb"]

# The custom band and the random-note level that encodings and receivers
# created afterwards use: qelsdk hands them to every encoding and receiver
# it creates, which keep them for their lifetime.
_settings_lock = threading.Lock()
_DEFAULTS = _receiver.FACTS["defaults"]
_settings = {
    "custom_base": float(_DEFAULTS["customBase"]),
    "custom_separation": _DEFAULTS["customSeparation"],
    "random_notes_db": float(_DEFAULTS["randomNotesDb"]),
}
# The closest custom tones the library takes.
_MIN_SEPARATION: int = _receiver.FACTS["limits"]["minCustomSeparation"]


def set_custom_base_frequency(frequency: float, separation: int = 1) -> None:
    """Set the custom mode's tones for every encoding and receiver created
    afterwards in this process.

    The lowest custom tone lies at the analysis bin nearest ``frequency``
    Hz; the tones are 3 * (``separation`` + 2) bins of a 2048-point window at
    44100 Hz apart (separation 1, the default, gives 193.8 Hz). A
    custom-mode Receiver created before keeps the band it was created with,
    so reset() or recreate it. The defaults are 12000 Hz and 1.
    """
    if not (isinstance(frequency, (int, float)) and math.isfinite(frequency) and frequency > 0):
        raise ValueError(f"the custom base frequency must be a positive number of Hz, not {frequency!r}")
    if not isinstance(separation, int) or separation < _MIN_SEPARATION:
        raise ValueError(f"the custom separation must be an int of {_MIN_SEPARATION} or more, not {separation!r}")
    with _settings_lock:
        _settings.update(custom_base=float(frequency), custom_separation=separation)


def custom_band(rate: int = 48000) -> tuple:
    """(lowest tone, highest frequency a message holds) of the custom mode
    at ``rate``, in Hz, under the current custom settings."""
    rate = _plan.check_rate(rate, "custom")
    options = _receiver_options(drift=(), fast=False)
    return _band(MODES["custom"], rate, options)


def set_random_notes_level(level_db: float) -> None:
    """Set the level, in dB, of the random notes that ``encode(...,
    random_notes=True)`` adds, for every encoding afterwards (default 0)."""
    if not (isinstance(level_db, (int, float)) and math.isfinite(level_db) and level_db <= MAX_RANDOM_NOTES_DB):
        raise ValueError(f"the level must be a finite number of dB up to {MAX_RANDOM_NOTES_DB:g}, not {level_db!r}")
    with _settings_lock:
        _settings["random_notes_db"] = float(level_db)


def _band(mode: int, rate: int, options: _receiver.Options) -> tuple:
    lowest, highest = ctypes.c_float(), ctypes.c_float()
    lib.QELR_Band(mode, rate, ctypes.byref(options), ctypes.byref(lowest), ctypes.byref(highest))
    return lowest.value, highest.value


def _check_custom_band(rate: int, options: _receiver.Options) -> None:
    # The library's verdict: asked for the size of a message, the sender
    # refuses a band that a receiver at the rate would not hear.
    sending = _receiver.default_encode_options()
    sending.custom_base = options.custom_base
    sending.custom_separation = options.custom_separation
    size = lib.QELR_Encode(b"000000000", MODES["custom"], rate, ctypes.byref(sending), None, 0)
    if size == _receiver.ERROR_BAND:
        begin, end = _band(MODES["custom"], rate, options)
        raise ValueError(
            f"the custom tones span {begin:.0f} to {end:.0f} Hz, outside what a receiver at {rate} Hz hears "
            f"(below {rate // 2} Hz, and not within a few tens of Hz of 0); change them with "
            "set_custom_base_frequency"
        )


# --------------------------------------------------------------------------
# Encoding


def encode(
    text: str,
    mode: Mode = "audible",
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
    from the base set by :func:`set_custom_base_frequency`), "all" (sent
    as non-audible) or "phone" (0.6-2.3 kHz, survives telephone lines).
    ``rate``: 48000 or 44100 Hz (22050 and 11050 Hz for the bands they can
    carry; 8000 Hz, a telephone line, for the phone mode: synthesised at
    11050 Hz and resampled). ``melody``: symbols of the alphabet, one note per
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
    options = _receiver.default_encode_options()
    with _settings_lock:
        options.custom_base = _settings["custom_base"]
        options.custom_separation = _settings["custom_separation"]
        options.random_notes_db = _settings["random_notes_db"]
    if mode == "custom":
        _check_custom_band(rate, _receiver_options(drift=(), fast=False))
    options.melody = _melody(melody, random_notes)
    options.random_notes = int(random_notes)
    samples = None if signature is None else _signature(signature)
    if samples is not None:
        options.signature = samples.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
        options.signature_size = samples.size
    encoded = text.encode("ascii")
    count = lib.QELR_Encode(encoded, MODES[mode], rate, ctypes.byref(options), None, 0)
    if count < 0:  # pragma: no cover - the arguments were checked above
        raise ValueError(f"cannot encode {text!r}: {_receiver.result_text(count)}")
    out = np.empty(count, dtype=np.float32)
    written = lib.QELR_Encode(encoded, MODES[mode], rate, ctypes.byref(options), out.ctypes.data, count)
    if written != count:  # pragma: no cover - the size was just asked for
        raise RuntimeError(f"the encoder wrote {written} of {count} samples")
    return out


def _melody(melody: Optional[str], random_notes: bool) -> Optional[bytes]:
    if melody is not None and random_notes:
        raise ValueError("choose a melody or random notes, not both")
    if melody is None:
        return None
    if not isinstance(melody, str):
        raise TypeError(f"the melody must be a str, not {type(melody).__name__}")
    if not melody:
        raise ValueError("the melody is empty; give at least one symbol or leave it out")
    _plan.check_symbols(melody, "melody")
    return melody.encode("ascii")


def _signature(signature: ArrayLike) -> np.ndarray:
    samples = np.ascontiguousarray(signature, dtype=np.float32)
    if samples.ndim != 1:
        raise ValueError(f"the signature must be one channel of samples, not an array of shape {samples.shape}")
    if not np.all(np.isfinite(samples)):
        raise ValueError("the signature holds samples that are not finite")
    return samples


# --------------------------------------------------------------------------
# Receiving

# The sender clocks the search covers by default (the receiver library's
# default): from the first ratio to the second.
DRIFT = (1.0 - _receiver.default_drift(), 1.0 + _receiver.default_drift())
# How far a search may reach on either side of the nominal clock.
MAX_DRIFT: float = _receiver.FACTS["limits"]["maxDrift"]
# The audible fast path decodes at this rate.
FAST_RATE = 22050


def _reach(factors: Iterable[float]) -> float:
    """How far ``factors`` reach on either side of 1, rounded so that a
    ratio written as 0.95 reaches exactly 0.05."""
    return round(max((abs(f - 1.0) for f in factors), default=0.0), 12)


def drift_factors(drift: Union[bool, Iterable[float]]) -> tuple:
    """The clock ratios a ``drift`` argument searches between: True for
    :data:`DRIFT`, False for the nominal clock alone (an empty tuple), or a
    sequence of sender clock ratios (e.g. (0.99, 1.01)), whose widest
    reach on either side of 1 is searched."""
    if drift is True:
        return DRIFT
    if drift is False or drift is None:
        return ()
    try:
        factors = sorted({float(f) for f in drift})
    except (TypeError, ValueError):
        raise ValueError(f"drift must be True, False or a sequence of clock ratios, not {drift!r}") from None
    for factor in factors:
        if not (math.isfinite(factor) and _reach((factor,)) <= MAX_DRIFT) or factor == 1.0:
            raise ValueError(
                f"drift factor {factor!r} is outside the search: give clock ratios within "
                f"{1 - MAX_DRIFT:g} and {1 + MAX_DRIFT:g}, other than 1 (the nominal clock)"
            )
    reach = _reach(factors)
    return (1.0 - reach, 1.0 + reach)


def _receiver_options(drift: tuple, fast: Optional[bool]) -> _receiver.Options:
    options = _receiver.default_options()
    options.max_drift = _reach(drift)
    options.fast = -1 if fast is None else int(bool(fast))
    with _settings_lock:
        options.custom_base = _settings["custom_base"]
        options.custom_separation = _settings["custom_separation"]
    options.report_heard = 1
    return options


def _address(samples: np.ndarray) -> int:
    """Where a contiguous array's samples lie; through the buffer protocol,
    which costs a third of ``ndarray.ctypes``, for an array that can be
    written to (and holds a sample)."""
    if samples.size and samples.flags.writeable:
        return ctypes.addressof(ctypes.c_char.from_buffer(samples.data))
    return samples.ctypes.data


@dataclass(frozen=True)
class Heard:
    """A message heard by engine ``channel`` (0: nominal) before the merge."""

    channel: int
    message: Message


class Receiver:
    """A streaming decoder: feed it audio in chunks of any size and it
    returns what it decided.

    ``mode``: "all" (listens for audible, non-audible and compression at
    once), or one of "audible", "nonaudible", "compression", "custom",
    "phone". ``rate``: the sampling rate of the audio fed, 48000 or 44100 Hz
    (22050 and 11050 Hz for the bands they carry; 8000 Hz, a telephone line,
    for the phone mode, which the receiver resamples to 11050 Hz for its
    engines: positions stay on the 8000 Hz timeline).

    ``drift``: the search for senders whose sample clock runs fast or slow
    (which shifts every tone and stretches every token). True (default)
    searches clocks within :data:`DRIFT` (2 % either way) in every band:
    a cheap detector looks for the start of a message at every clock, and
    an engine wakes for each start it sees, reading the input resampled for
    that sender's clock. False reads the nominal clock alone (senders up to
    about 1 % off in the audible band, 0.3 % in the others); a sequence of
    clock ratios (e.g. ``(0.99, 1.01)``, each within 0.95 to 1.05)
    searches as far as the farthest. A good message is reported as soon as
    it is read; a damaged one once no engine can still read it well.
    ``Message.drift`` is the clock the message was read at.

    ``fast``: decode the audible mode at 22050 Hz (the input resampled),
    which reads 44100 and 48000 Hz senders with a quarter of the frames at
    48000 Hz and smaller transforms. None (default): on for the audible mode
    at 44100 and 48000 Hz, where it decodes as well as the native rate
    (bench/results/robustness.md) at a third of the work at 48000 Hz; its
    starts are placed within about 8 ms instead of 4 ms. True is refused for
    the other modes.

    Progress events (StartFound, TokenDecided) come from the nominal engine.
    Every position is on the input's timeline, in samples at ``rate``.

    One receiver is fed by one thread at a time; receivers on separate
    threads work at once. Use it as a context manager, or call close(); the
    engines are released when the receiver is garbage collected otherwise.

        with qelsdk.Receiver("audible", 48000) as rx:
            for chunk in chunks:
                for event in rx.feed(chunk):
                    if isinstance(event, qelsdk.Message):
                        print(event.text, event.check)
            rx.flush()
    """

    def __init__(
        self,
        mode: Mode = "all",
        rate: int = 48000,
        drift: Union[bool, Iterable[float]] = True,
        fast: Optional[bool] = None,
    ) -> None:
        self._mode = _plan.check_mode(mode)
        self._rate = _plan.check_rate(rate, self._mode)
        self._drift = drift_factors(drift)
        if fast and self._mode != "audible":
            raise ValueError(f"the fast path serves the audible mode only, not {self._mode}")
        options = _receiver_options(self._drift, fast)
        if self._mode == "custom":
            _check_custom_band(self._rate, options)
        result = ctypes.c_int(0)
        handle = lib.QELR_Create(MODES[self._mode], self._rate, ctypes.byref(options), ctypes.byref(result))
        if not handle:
            if result.value == _receiver.ERROR_MEMORY:
                raise MemoryError("the receiver could not be allocated")
            raise ValueError(f"cannot receive {self._mode} at {self._rate} Hz: {_receiver.result_text(result.value)}")
        self._handle: int = handle
        self._finalizer = weakref.finalize(self, lib.QELR_Destroy, handle)
        self._fast = bool(fast if fast is not None else self._mode == "audible") and self._rate > FAST_RATE
        self._event = _receiver.Event()
        self._busy = threading.Lock()
        # When set to a list, every engine's messages are appended to it
        # before the merge (for measurements of the merge rule).
        self._heard: Optional[List[Heard]] = None

    # -- lifecycle --------------------------------------------------------

    def reset(self) -> None:
        """Start a new stream: fresh engines, stream position 0."""
        self._enter()
        try:
            self._check(lib.QELR_Reset(self._handle))
        finally:
            self._busy.release()

    def close(self) -> None:
        """Release the engines; further feeding raises ValueError."""
        self._finalizer()

    @property
    def closed(self) -> bool:
        """Whether the engines have been released."""
        return not self._finalizer.alive

    def __enter__(self) -> Receiver:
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
        """The sender clock ratios searched between, (lowest, highest); ()
        for the nominal clock alone."""
        return self._drift

    @property
    def fast(self) -> bool:
        """Whether the audible fast path (22050 Hz) decodes."""
        return self._fast

    @property
    def position(self) -> int:
        """Samples fed since the stream started."""
        if self.closed:
            return 0
        return lib.QELR_Position(self._handle)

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
        # Listening costs little when nothing is heard: a float32 stream
        # goes straight to the library, and events are taken only when some
        # are ready.
        if type(samples) is np.ndarray and samples.dtype == np.float32 and samples.ndim == 1:
            chunk = samples if samples.flags.c_contiguous else np.ascontiguousarray(samples)
        else:
            chunk = np.ascontiguousarray(_samples.mono(samples), dtype=np.float32)
        self._enter()
        try:
            ready = lib.QELR_FeedFloat(self._handle, _address(chunk), chunk.size)
            self._check(ready)
            return self._events() if ready else []
        finally:
            self._busy.release()

    def flush(self) -> List[Event]:
        """Feed a stretch of noise floor, as if the stream went quiet, so that
        a message ending at the last sample fed is completed, and report
        every message still waiting for the other engines; call it at the
        end of a stream. Feeding may go on afterwards, as after a pause: the
        quiet it feeds is left out of ``position`` and of every event."""
        self._enter()
        try:
            self._check(lib.QELR_Flush(self._handle))
            return self._events()
        finally:
            self._busy.release()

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

    def _enter(self) -> None:
        """Takes the receiver for one call (released by the caller)."""
        if not self._finalizer.alive:
            raise ValueError("the receiver is closed")
        if not self._busy.acquire(blocking=False):
            raise RuntimeError("the receiver is being fed on another thread; feed one receiver from one thread")

    def _check(self, result: int) -> None:
        if result == _receiver.ERROR_MEMORY:
            raise MemoryError("the receiver ran out of memory")
        if result < 0:  # pragma: no cover - the arguments are checked here
            raise ValueError(_receiver.result_text(result))

    def _events(self) -> List[Event]:
        events: List[Event] = []
        event = self._event
        while lib.QELR_NextEvent(self._handle, ctypes.byref(event), ctypes.sizeof(event)) == 1:
            if event.kind == _receiver.EVENT_START:
                events.append(StartFound(event.at, event.start))
            elif event.kind == _receiver.EVENT_TOKEN:
                events.append(TokenDecided(event.at, event.position, event.token))
            elif event.kind == _receiver.EVENT_MESSAGE:
                events.append(self._message(event))
            elif self._heard is not None:
                self._heard.append(Heard(event.engine, self._message(event)))
        return events

    def _message(self, event: _receiver.Event) -> Message:
        return Message(
            at=event.at,
            start=event.start,
            rate=self._rate,
            text=event.text.decode("ascii"),
            ok=bool(event.ok),
            confidence=event.confidence,
            error_confidence=event.error_confidence,
            noise_db=event.noise_db,
            volume_db=event.volume_db,
            mode=cast(HeardMode, _MODE_NAMES.get(event.mode, self._mode)),
            drift=event.drift,
        )


def decode(
    samples: ArrayLike,
    mode: Mode = "all",
    rate: int = 48000,
    drift: Union[bool, Iterable[float]] = True,
    fast: Optional[bool] = None,
) -> List[Message]:
    """Every message in a whole recording (mono, or (frames, channels)),
    in order. ``drift`` and ``fast`` as for :class:`Receiver`."""
    with Receiver(mode, rate, drift=drift, fast=fast) as receiver:
        return sorted(receiver.messages([samples]), key=lambda message: message.start)
