"""Sending through the default (or a chosen) output device and listening on
an input device, through PortAudio.

Needs the optional extra: ``pip install '.[devices]'`` (the Python package
sounddevice) and the PortAudio library (Debian/Ubuntu: ``apt install
libportaudio2``).
"""

from __future__ import annotations

import datetime
import os
import queue
import shutil
import subprocess
import time
from dataclasses import dataclass
from typing import Any, Callable, Iterable, Iterator, List, Optional, Tuple, Union

import numpy as np

from ._encoding import encode
from ._events import Message
from ._plan import Mode
from ._receiving import Receiver

Device = Optional[Union[int, str]]

_LIST_DEVICES = "'qelsdk devices' lists them (choose one with --device, or device= in Python)"
_DIRECTIONS = {"input": "max_input_channels", "output": "max_output_channels"}
# A PulseAudio (or PipeWire) source or sink is reached through ALSA's pulse
# device, which libpulse points at the one these variables name.
_SERVER_DEVICE = "pulse"
_SERVER_VARIABLES = {"input": "PULSE_SOURCE", "output": "PULSE_SINK"}
_SERVER_LISTS = {"input": "sources", "output": "sinks"}


class DeviceSupportMissing(RuntimeError):
    """sounddevice or the PortAudio library is not installed."""


class DeviceError(RuntimeError):
    """The sound device could not be found, opened, or kept running."""


@dataclass(frozen=True)
class DeviceInfo:
    """A sound device as PortAudio reports it."""

    index: int
    name: str
    inputs: int  # input channels
    outputs: int  # output channels
    rate: float  # default sampling rate, Hz
    default_input: bool
    default_output: bool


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


def list_devices() -> List[DeviceInfo]:
    """Every sound device PortAudio finds, defaults marked."""
    sd = _sounddevice()
    defaults = tuple(sd.default.device)
    return [
        DeviceInfo(
            index=info["index"],
            name=info["name"],
            inputs=info["max_input_channels"],
            outputs=info["max_output_channels"],
            rate=info["default_samplerate"],
            default_input=info["index"] == defaults[0],
            default_output=info["index"] == defaults[1],
        )
        for info in sd.query_devices()
    ]


def find_device(device: Device, direction: str) -> int:
    """The index of the ``direction`` ("input" or "output") device that
    ``device`` names: None for the system's default, an index, or a part of
    a name (case-insensitive; an exact name wins), or else the name of a
    PulseAudio source (input) or sink (output), reached through the pulse
    device with PULSE_SOURCE or PULSE_SINK set. Raises DeviceError saying
    which devices exist."""
    sd = _sounddevice()
    channels = _DIRECTIONS[direction]
    usable = [info for info in sd.query_devices() if info[channels] > 0]
    if device is None:
        default = sd.default.device[0 if direction == "input" else 1]
        if default < 0:
            raise DeviceError(f"there is no default {direction} device; {_choices(usable, direction)}")
        return int(default)
    if isinstance(device, int):
        matches = [info for info in usable if info["index"] == device]
    else:
        exact = [info for info in usable if info["name"].lower() == device.lower()]
        matches = exact or [info for info in usable if device.lower() in info["name"].lower()]
        if not matches:
            routed = _through_sound_server(device, direction, usable)
            if routed is not None:
                return routed
    if len(matches) != 1:
        if isinstance(device, int):
            problem = f"there is no {direction} device {device}"
        else:
            problem = f"{device!r} names {'several' if matches else 'no'} {direction} device"
        raise DeviceError(f"{problem}; {_choices(matches or usable, direction)}")
    return int(matches[0]["index"])


def _through_sound_server(name: str, direction: str, usable: list) -> Optional[int]:
    """The pulse device pointed at the sound server's source or sink
    ``name``, or None when there is no such device or no such name."""
    pulse = [info for info in usable if info["name"] == _SERVER_DEVICE]
    if not pulse or name not in _server_names(direction):
        return None
    os.environ[_SERVER_VARIABLES[direction]] = name
    return int(pulse[0]["index"])


def _server_names(direction: str) -> List[str]:
    """The names of the sound server's sources or sinks (pactl's), none
    when it cannot be asked."""
    pactl = shutil.which("pactl")
    if pactl is None:
        return []
    try:
        listed = subprocess.run(
            [pactl, "list", "short", _SERVER_LISTS[direction]], capture_output=True, text=True, timeout=10
        )
    except (OSError, subprocess.TimeoutExpired):
        return []
    return [line.split("\t")[1] for line in listed.stdout.splitlines() if line.count("\t") >= 1]


def _choices(devices: list, direction: str) -> str:
    if not devices:
        return f"PortAudio finds no {direction} device at all (no sound card, or no sound server running)"
    named = ", ".join(f"{info['index']} {info['name']!r}" for info in devices)
    server = ""
    if any(info["name"] == _SERVER_DEVICE for info in devices):
        server = (
            f" (or a sound server's {_SERVER_LISTS[direction][:-1]}: 'pactl list short {_SERVER_LISTS[direction]}')"
        )
    return f"{direction} devices: {named}{server}"


def send(
    text: str,
    mode: Mode = "audible",
    rate: int = 48000,
    device: Device = None,
    volume: float = 1.0,
    **options: Any,
) -> None:
    """Play the message for ``text`` on ``device`` (default output) and
    return when it has been played. ``volume`` scales the samples (0 to 1,
    the encoder's own level at 1). ``options`` go to :func:`qelsdk.encode`
    (melody, random_notes, signature)."""
    if not 0.0 < volume <= 1.0:
        raise ValueError(f"the volume must lie above 0 and at most 1 (the encoder's level), not {volume!r}")
    play(encode(text, mode=mode, rate=rate, **options) * np.float32(volume), rate, device)


def play(samples: np.ndarray, rate: int, device: Device = None) -> None:
    """Play ``samples`` (float, full scale 1.0) at ``rate`` Hz on ``device``
    (default output) and return when they have been played."""
    sd = _sounddevice()
    index = find_device(device, "output")
    # Silence around the message: devices and sound servers often swallow
    # the first milliseconds of a stream and cut its end.
    padded = np.concatenate([np.zeros(rate // 10, np.float32), samples, np.zeros(rate // 4, np.float32)])
    try:
        # A generous latency: sending is not interactive, and a short device
        # buffer underruns on a busy machine, which would damage the tones.
        sd.play(padded, rate, device=index, blocking=True, latency="high")
    except sd.PortAudioError as exc:
        raise DeviceError(f"cannot play on output device {index} ({_portaudio(exc)}); {_LIST_DEVICES}") from exc


def listen(
    mode: Mode = "all",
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
    :class:`qelsdk.Receiver` (a good message is yielded a fraction of a
    second after its end, a damaged one about 1.5 s after)."""
    for _, message in listen_timed(mode, rate, device, seconds, ready, drift, fast):
        yield message


def listen_timed(
    mode: Mode = "all",
    rate: int = 48000,
    device: Device = None,
    seconds: Optional[float] = None,
    ready: Optional[Callable[[], None]] = None,
    drift: Union[bool, Iterable[float]] = True,
    fast: Optional[bool] = None,
) -> Iterator[Tuple[datetime.datetime, Message]]:
    """As :func:`listen`, yielding each message with the wall-clock time
    (local, with its time zone) at which its first sample was captured."""
    sd = _sounddevice()
    index = find_device(device, "input")
    blocks: "queue.Queue[Tuple[np.ndarray, float]]" = queue.Queue()

    def captured(indata: np.ndarray, frames: int, when: Any, status: Any) -> None:
        blocks.put((indata[:, 0].copy(), time.time()))

    limit = None if seconds is None else int(seconds * rate)
    try:
        stream = sd.InputStream(
            samplerate=rate, channels=1, dtype="float32", device=index, blocksize=rate // 20, callback=captured
        )
    except sd.PortAudioError as exc:
        raise DeviceError(f"cannot open input device {index} ({_portaudio(exc)}); {_LIST_DEVICES}") from exc
    with stream, Receiver(mode, rate, drift=drift, fast=fast) as receiver:
        stalled_since = time.monotonic()
        while limit is None or receiver.position < limit:
            try:
                block, captured_at = blocks.get(timeout=0.5)
            except queue.Empty:
                if time.monotonic() - stalled_since > 10.0:
                    raise DeviceError("the input device stopped delivering audio") from None
                continue
            stalled_since = time.monotonic()
            if ready is not None and receiver.position == 0:
                ready()
            for event in receiver.feed(block):
                if isinstance(event, Message):
                    # The block just fed ended at captured_at.
                    behind = (receiver.position - event.start) / rate
                    yield datetime.datetime.fromtimestamp(captured_at - behind).astimezone(), event


def _portaudio(exc: Exception) -> str:
    text = str(exc.args[0] if exc.args else exc)
    return text[:1].lower() + text[1:]
