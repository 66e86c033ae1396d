"""What the commands print: a line or a JSON record per message, the line
for a file without one, the events and the progress of a decoding and the
notes on standard error, and standard output written in full or not at all
(a reader that went away ends the command)."""

from __future__ import annotations

import contextlib
import datetime
import json
import math
import os
import sys
import time
import warnings
from typing import Iterator, Optional, TextIO, Union

from .. import _files, _output
from .._events import Event, Message, StartFound, TokenDecided
from .._files import STDIO


class StdoutGone(Exception):
    """Standard output's reader went away (decode | head)."""


class StdoutFailed(_output.OutputError):
    """Standard output could not be written (a full disk)."""


# --------------------------------------------------------------------------
# Messages and events


def _figure(value: float) -> Optional[float]:
    """A figure of a JSON record: every one rounded alike."""
    return round(value, 4) if math.isfinite(value) else None


# The fields of a JSON record, in order.
_RECORD_FIELDS = (
    "file",
    "clock",
    "time",
    "text",
    "ok",
    "confidence",
    "error_confidence",
    "noise_db",
    "volume_db",
    "mode",
    "drift",
)


def format_message(
    message: Message,
    source: Optional[str] = None,
    as_json: bool = False,
    clock: Optional[datetime.datetime] = None,
) -> str:
    """One line for ``message``: heard in ``source`` (a file name) or at
    ``clock`` (wall-clock time of its start), as text or JSON."""
    if as_json:
        record = {
            "file": source,
            "clock": None if clock is None else clock.isoformat(timespec="milliseconds"),
            "time": _figure(message.time),
            "text": message.text,
            "ok": message.ok,
            "confidence": _figure(message.confidence),
            "error_confidence": _figure(message.error_confidence),
            "noise_db": _figure(message.noise_db),
            "volume_db": _figure(message.volume_db),
            "mode": message.mode,
            "drift": _figure(message.drift),
        }
        for key in ("file", "clock"):
            if record[key] is None:
                del record[key]
        return json.dumps(record)
    line = (
        f"{message.time:9.3f}s  {message.text}  check {message.check:3}  confidence {message.confidence:.2f}  "
        f"error {message.error_confidence:.2f}  noise {message.noise_db:5.1f} dB  "
        f"volume {message.volume_db:6.1f} dB  {message.mode}"
    )
    # The sender's clock as estimated, when it is off by 0.05 % or more.
    drift = f"{100.0 * (message.drift - 1.0):+.1f}"
    if drift not in ("+0.0", "-0.0"):
        line += f"  drift {drift} %"
    if clock is not None:
        line = f"{clock:%Y-%m-%d %H:%M:%S.%f}"[:-3] + "  " + line
    return f"{source}: {line}" if source else line


def format_nothing(source: str, as_json: bool = False) -> str:
    """The line for a file in which nothing was found (--every-file)."""
    if as_json:
        return json.dumps(
            {field: {"file": source, "ok": False}.get(field) for field in _RECORD_FIELDS if field != "clock"}
        )
    return f"{source}: no message"


def show_event(event: Event, rate: int) -> None:
    """A start or a token as it is decided (--verbose), on standard error."""
    if isinstance(event, StartFound):
        print(f"{event.start / rate:9.3f}s  start heard", file=sys.stderr, flush=True)
    elif isinstance(event, TokenDecided):
        print(f"{event.at / rate:9.3f}s  token {event.position:2} of 18: {event.symbol}", file=sys.stderr, flush=True)


class Progress:
    """A progress bar on stderr, drawn only when stderr is a terminal and
    the recording is long enough to wait for."""

    def __init__(self, label: str, stream: TextIO, seconds_of_audio: float) -> None:
        self._label = label
        self._stream = stream
        self._on = stream.isatty() and seconds_of_audio > 30.0
        self._last = 0.0

    def __call__(self, fraction: float) -> None:
        now = time.monotonic()
        if not self._on or now - self._last < 0.1:
            return
        self._last = now
        filled = int(fraction * 30)
        self._stream.write(f"\r{self._label} [{'#' * filled}{'.' * (30 - filled)}] {fraction:4.0%}")
        self._stream.flush()

    def clear(self) -> None:
        if self._on and self._last:
            self._stream.write("\r\x1b[K")
            self._stream.flush()
            self._last = 0.0


def show_guesses() -> None:
    """A sample format the decoding had to guess, said in one line on
    standard error each time."""

    def show(
        message: Union[Warning, str],
        category: type,
        filename: str,
        lineno: int,
        file: Optional[TextIO] = None,
        line: Optional[str] = None,
    ) -> None:
        print(f"qelsdk decode: note: {message}", file=sys.stderr, flush=True)

    warnings.simplefilter("always", _files.GuessedFormat)
    warnings.showwarning = show


# --------------------------------------------------------------------------
# Standard output


@contextlib.contextmanager
def _stdout_errors() -> Iterator[None]:
    """A reader that went away ends the command; any other failure to write
    standard output is one error line."""
    try:
        yield
    except BrokenPipeError:
        raise StdoutGone() from None
    except OSError as exc:
        raise StdoutFailed(f"cannot write standard output: {_output.cause(exc, STDIO)}") from None


def to_stdout(data: bytes) -> None:
    """Writes ``data`` to standard output, every byte checked."""
    with _stdout_errors():
        sys.stdout.flush()
        try:
            descriptor = sys.stdout.fileno()
        except (AttributeError, OSError, ValueError):  # a stream without one (captured)
            sys.stdout.buffer.write(data)
            sys.stdout.buffer.flush()
        else:
            _output.write_all(descriptor, data)


def say(line: str) -> None:
    """Prints ``line`` on standard output; the flush writes all of it or fails."""
    with _stdout_errors():
        print(line, flush=True)


def silence_stdout() -> None:
    """Points standard output at nothing, so that the interpreter's last
    flush of what it holds stays quiet."""
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except (AttributeError, OSError, ValueError):  # a stream without a descriptor (captured)
        pass
