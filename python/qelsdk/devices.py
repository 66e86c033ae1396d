"""Sending through the default (or a chosen) output device and listening on
an input device, through PortAudio.

Needs the optional extra: ``pip install '.[devices]'`` (the Python package
sounddevice) and the PortAudio library (Debian/Ubuntu: ``apt install
libportaudio2``).
"""

from __future__ import annotations

import queue
import time
from typing import Any, Callable, Iterable, Iterator, Optional, Union

import numpy as np

from ._codec import Message, Receiver, encode

Device = Optional[Union[int, str]]


_LIST_DEVICES = "list the devices with 'python3 -m sounddevice' and choose one (--device, or device= in Python)"


class DeviceSupportMissing(RuntimeError):
    """sounddevice or the PortAudio library is not installed."""


class DeviceError(RuntimeError):
    """The sound device could not be opened or failed while running."""


def _sounddevice() -> Any:
    try:
        import sounddevice
    except ImportError as exc:
        raise DeviceSupportMissing(
            "sound devices need the optional 'devices' extra: pip install 'qelsdk[devices]' "
            "(or: pip install sounddevice)"
        ) from exc
    except OSError as exc:
        raise DeviceSupportMissing(
            "sound devices need the PortAudio library: install it (Debian/Ubuntu: apt install libportaudio2)"
        ) from exc
    return sounddevice


def send(text: str, mode: str = "audible", rate: int = 48000, device: Device = None, **options: Any) -> None:
    """Play the message for ``text`` on ``device`` (default output) and
    return when it has been played. ``options`` go to :func:`qelsdk.encode`
    (melody, random_notes, signature)."""
    samples = encode(text, mode=mode, rate=rate, **options)
    sd = _sounddevice()
    # Silence around the message: devices and sound servers often swallow
    # the first milliseconds of a stream and cut its end.
    padded = np.concatenate([np.zeros(rate // 10, np.float32), samples, np.zeros(rate // 4, np.float32)])
    try:
        # A generous latency: sending is not interactive, and a short device
        # buffer underruns on a busy machine, which would damage the tones.
        sd.play(padded, rate, device=device, blocking=True, latency="high")
    except sd.PortAudioError as exc:
        raise DeviceError(f"cannot play on the output device ({exc}); {_LIST_DEVICES}") from exc


def listen(
    mode: str = "all",
    rate: int = 48000,
    device: Device = None,
    seconds: Optional[float] = None,
    ready: Optional[Callable[[], None]] = None,
    drift: Union[bool, Iterable[float]] = True,
    fast: Optional[bool] = None,
) -> Iterator[Message]:
    """Record from ``device`` (default input) and yield each message as it
    is decoded; runs until the caller stops iterating or, if ``seconds`` is
    given, once that much audio has been heard. ``ready`` is called once,
    when the device delivers its first audio. ``drift`` and ``fast`` as for
    :class:`qelsdk.Receiver` (with the drift search, a message that only a
    drift engine read is reported about 1.5 s after its end)."""
    sd = _sounddevice()
    blocks: "queue.Queue[np.ndarray]" = queue.Queue()

    def captured(indata: np.ndarray, frames: int, when: Any, status: Any) -> None:
        blocks.put(indata[:, 0].copy())

    limit = None if seconds is None else int(seconds * rate)
    try:
        stream = sd.InputStream(
            samplerate=rate, channels=1, dtype="float32", device=device, blocksize=rate // 20, callback=captured
        )
    except sd.PortAudioError as exc:
        raise DeviceError(f"cannot open the input device ({exc}); {_LIST_DEVICES}") from exc
    with stream, Receiver(mode, rate, drift=drift, fast=fast) as receiver:
        stalled_since = time.monotonic()
        while limit is None or receiver.position < limit:
            try:
                block = blocks.get(timeout=0.5)
            except queue.Empty:
                if time.monotonic() - stalled_since > 10.0:
                    raise DeviceError("the input device stopped delivering audio") from None
                continue
            stalled_since = time.monotonic()
            if ready is not None and receiver.position == 0:
                ready()
            for event in receiver.feed(block):
                if isinstance(event, Message):
                    yield event
