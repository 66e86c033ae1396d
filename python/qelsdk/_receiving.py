"""The streaming receiver over the receiver library, and the decoding of a
whole recording with it."""

from __future__ import annotations

import ctypes
import math
import weakref
from dataclasses import dataclass
from typing import Any, Iterable, Iterator, List, Optional, Union, cast

import numpy as np
import numpy.typing as npt

from . import _native, _plan, _samples, _settings
from ._events import Event, Message, StartFound, TokenDecided
from ._native import lib
from ._plan import FAST_MODES, FAST_RATE, MODES, HeardMode, Mode

ArrayLike = npt.ArrayLike

# Mode names by the library's numbers.
_MODE_NAMES = {number: name for name, number in MODES.items()}

# The sender clocks the search covers by default (the receiver library's
# default): from the first ratio to the second.
DRIFT = (1.0 - _native.default_drift(), 1.0 + _native.default_drift())
# How far a search may reach on either side of the nominal clock.
MAX_DRIFT: float = _native.FACTS["limits"]["maxDrift"]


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


def _float32(samples: ArrayLike) -> np.ndarray:
    """Samples as the library reads them: mono float32, in one block."""
    return np.ascontiguousarray(_samples.mono(samples), dtype=np.float32)


def _receiver_options(drift: tuple, fast: Optional[bool]) -> _native.Options:
    options = _settings.receiver_options()
    options.max_drift = _reach(drift)
    options.fast = -1 if fast is None else int(bool(fast))
    return options


class Receiver:
    """A streaming decoder: feed it audio in chunks of any size and it
    returns what it decided.

    ``mode``: "all" (listens for audible, non-audible and compression at
    once), or one of "audible", "nonaudible", "compression", "custom",
    "phone". ``rate``: the sampling rate of the audio fed, any whole number
    of Hz from 8000 to 384000 (:data:`INPUT_RATES`) that carries a band of
    the mode: the library resamples a rate no engine runs at (96000, 32000,
    a telephone line's 8000 Hz...) to the engine rate that serves it, and
    positions stay on the input's timeline. A receiver of one band is
    refused a rate that does not carry it (ValueError, naming the lowest
    rate that does); one of several bands listens for those the rate
    carries (:func:`listened_bands`).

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

    ``fast``: decode the audible band at 22050 Hz (the input resampled),
    which reads 44100 and 48000 Hz senders with a quarter of the frames at
    48000 Hz and smaller transforms. None (default): on for the modes that
    hear the audible band (audible and all) at the input rates read at 44100
    or 48000 Hz (every rate that carries the band but 22050 and 33075 Hz),
    where it decodes as well as the native rate (bench/results/robustness.md)
    and farther (bench/results/range.md) at a third of the band's work at
    48000 Hz; the band's starts are placed within about 8 ms instead of
    4 ms. True is refused for the other modes.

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

    # Whether the library also hands over every engine's messages before its
    # merge (which only PreMergeReceiver asks for).
    _REPORTS_HEARD = False

    def __init__(
        self,
        mode: Mode = "all",
        rate: int = 48000,
        drift: Union[bool, Iterable[float]] = True,
        fast: Optional[bool] = None,
    ) -> None:
        self._mode = _plan.check_mode(mode)
        self._rate = _plan.check_input_rate(rate)
        self._drift = drift_factors(drift)
        if fast and self._mode not in FAST_MODES:
            raise ValueError(f"the fast path serves the {' and '.join(FAST_MODES)} modes only, not {self._mode}")
        options = _receiver_options(self._drift, fast)
        options.report_heard = int(self._REPORTS_HEARD)
        if self._mode == "custom":
            _settings.check_custom_band(self._rate, options)
        result = ctypes.c_int(0)
        handle = lib.QELR_Create(MODES[self._mode], self._rate, ctypes.byref(options), ctypes.byref(result))
        if not handle:
            if result.value == _native.ERROR_MEMORY:
                raise MemoryError("the receiver could not be allocated")
            raise ValueError(f"cannot receive {self._mode} at {self._rate} Hz: {_native.result_text(result.value)}")
        self._handle: Optional[int] = handle  # None once closed
        # The handle while no call is under way: a call takes it, and gives
        # it back when done, so that one thread at a time uses the receiver
        # (a list's pop is atomic, and costs a fraction of a lock's).
        self._idle = [handle]
        self._finalizer = weakref.finalize(self, lib.QELR_Destroy, handle)
        engines = lib.QELR_EngineRate(self._rate)
        self._fast = bool(fast if fast is not None else self._mode in FAST_MODES) and engines > FAST_RATE
        self._event = _native.Event()

    # -- lifecycle --------------------------------------------------------

    def reset(self) -> None:
        """Start a new stream: fresh engines, stream position 0."""
        handle = self._take()
        try:
            self._check(lib.QELR_Reset(handle))
        finally:
            self._idle.append(handle)

    def close(self) -> None:
        """Release the engines; further feeding raises ValueError."""
        if self._handle is not None:
            self._take()
            self._handle = None
            self._finalizer()

    @property
    def closed(self) -> bool:
        """Whether the engines have been released."""
        return self._handle is None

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
        """Whether the fast path decodes the audible band (at 22050 Hz)."""
        return self._fast

    @property
    def position(self) -> int:
        """Samples fed since the stream started."""
        handle = self._handle
        return 0 if handle is None else lib.QELR_Position(handle)

    # -- feeding ----------------------------------------------------------

    def feed(self, samples: ArrayLike) -> List[Event]:
        """Feed the next chunk of the stream and return the events it
        completed: progress events in order, each message once it is
        decided (see ``drift``).

        Any length; float samples (full scale 1.0) or integer PCM (int16,
        int32, 8-bit; scaled to full scale); a 2-D array of shape (frames,
        channels) is mixed down to mono. A one-dimensional contiguous
        float32 or int16 array is read where it lies; any other is converted
        first. 64-bit integers (Python ints) and arrays that hold no samples
        (complex, bool, dates, text, objects) raise TypeError; a
        channels-first array raises ValueError. Exact zeros and non-finite
        samples are read as a noise floor far below hearing."""
        # Listening costs little when nothing is heard: float32 and 16-bit
        # samples go to the library as they lie, and events are taken only
        # when some are ready.
        try:
            handle = self._idle.pop()
        except IndexError:
            raise self._unavailable() from None
        try:
            ready = _native.feed(handle, samples, _float32)
            if not ready:
                return []
            self._check(ready)
            return self._events(handle)
        finally:
            self._idle.append(handle)

    def flush(self) -> List[Event]:
        """Feed a stretch of noise floor, as if the stream went quiet, so that
        a message ending at the last sample fed is completed, and report
        every message still waiting for the other engines; call it at the
        end of a stream. Feeding may go on afterwards, as after a pause: the
        quiet it feeds is left out of ``position`` and of every event."""
        handle = self._take()
        try:
            self._check(lib.QELR_Flush(handle))
            return self._events(handle)
        finally:
            self._idle.append(handle)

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

    def _take(self) -> int:
        """Takes the receiver's handle for one call (given back by the
        caller)."""
        try:
            return self._idle.pop()
        except IndexError:
            raise self._unavailable() from None

    def _unavailable(self) -> Exception:
        if self._handle is None:
            return ValueError("the receiver is closed")
        return RuntimeError("the receiver is being fed on another thread; feed one receiver from one thread")

    def _check(self, result: int) -> None:
        if result == _native.ERROR_MEMORY:
            raise MemoryError("the receiver ran out of memory")
        if result < 0:  # pragma: no cover - the arguments are checked here
            raise ValueError(_native.result_text(result))

    def _events(self, handle: int) -> List[Event]:
        events: List[Event] = []
        event = self._event
        while lib.QELR_NextEvent(handle, ctypes.byref(event), ctypes.sizeof(event)) == 1:
            made = self._event_of(event)
            if made is not None:
                events.append(made)
        return events

    def _event_of(self, event: _native.Event) -> Optional[Event]:
        """The event the library reported, or None for a kind this package
        does not report."""
        if event.kind == _native.EVENT_START:
            return StartFound(event.at, event.start)
        if event.kind == _native.EVENT_TOKEN:
            return TokenDecided(event.at, event.position, event.token)
        if event.kind == _native.EVENT_MESSAGE:
            return self._message(event)
        return None

    def _message(self, event: _native.Event) -> Message:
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


@dataclass(frozen=True)
class Heard:
    """A message heard by engine ``channel`` (0: nominal) before the merge."""

    channel: int
    message: Message


class PreMergeReceiver(Receiver):
    """A :class:`Receiver` that also keeps every engine's messages before
    the merge, in ``heard``, for measurements of the merge rule (the
    robustness benchmark's). Not part of the API: the library then hands
    over one more event per engine and message."""

    _REPORTS_HEARD = True

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        self.heard: List[Heard] = []
        super().__init__(*args, **kwargs)

    def _event_of(self, event: _native.Event) -> Optional[Event]:
        if event.kind == _native.EVENT_HEARD:
            self.heard.append(Heard(event.engine, self._message(event)))
            return None
        return super()._event_of(event)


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


def listened_bands(mode: Mode = "all", rate: int = 48000) -> List[HeardMode]:
    """The bands a receiver of ``mode`` at ``rate`` Hz listens for: those
    of the mode's bands that the rate carries (for the custom mode, under
    the current custom settings), in the order its engines are numbered;
    empty where the rate carries none, which :class:`Receiver` refuses."""
    number = MODES[_plan.check_mode(mode)]
    hz = _plan.check_input_rate(rate)
    options = _settings.receiver_options()
    bands = (ctypes.c_int * len(MODES))()
    count = lib.QELR_ListenedBands(number, hz, ctypes.byref(options), bands, len(bands))
    if count < 0:
        raise ValueError(_native.result_text(count))
    return [cast(HeardMode, _MODE_NAMES[band]) for band in bands[:count]]


def check_listened(mode: str, rate: int) -> None:
    """Refuse, as :class:`Receiver` does, a ``mode`` and ``rate`` at which
    a receiver would listen for no band: ValueError saying why."""
    name = _plan.check_mode(mode)
    if not listened_bands(name, rate):
        refused = _native.ERROR_BAND if name == "custom" else _native.ERROR_RATE
        raise ValueError(f"cannot receive {mode} at {rate} Hz: {_native.result_text(refused)}")
