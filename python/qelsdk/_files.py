"""Decoding recordings: audio files of any format, channel count and
sampling rate, raw samples, and streams (standard input, FIFOs) decoded as
they are read. Memory stays flat however long the recording is.

libsndfile reads the files; what it cannot read (m4a, mp3 on older
versions, FLAC on a pipe) goes through ffmpeg when it is installed, which
hands the audio on as a WAV stream.
"""

from __future__ import annotations

import contextlib
import io
import os
import queue
import shutil
import stat
import subprocess
import tempfile
import threading
import warnings
from dataclasses import dataclass
from typing import IO, Any, Callable, Iterable, Iterator, Optional, Union

import numpy as np

from . import _plan, _samples
from ._events import Event, Message
from ._plan import Mode
from ._receiving import Receiver

PathLike = Union[str, "os.PathLike[str]"]
Source = Union[PathLike, IO[bytes]]

BLOCK = 1 << 16  # frames read per block of a file
# Frames per block of a stream: small, so that each message is reported
# soon after it was heard.
STREAM_BLOCK = 4096
# Sample formats of headerless input, little-endian as sox and ffmpeg
# write them by default.
RAW_FORMATS: "dict[str, np.dtype]" = {"f32": np.dtype("<f4"), "s16": np.dtype("<i2")}
RAW_RATE = 48000  # what 'qelsdk encode -o -' writes unless told otherwise
RAW_EXTENSION = ".raw"
# Headers that libsndfile reads from a pipe (RIFF/RIFX/RF64 WAV, Wave64,
# Ogg, AIFF, AU); other known headers need ffmpeg there.
_STREAMED_HEADERS = (b"RIFF", b"RIFX", b"RF64", b"riff", b"OggS", b"FORM", b".snd")
_OTHER_HEADERS = (b"fLaC", b"caff", b"ID3")
_MP4_TAG_AT, _MP4_TAG = 4, b"ftyp"  # MP4 and m4a name their box at byte 4
_SNIFFED = 12  # bytes read to recognise a header
_UNRECOGNISED = 1  # libsndfile's error code for a format it does not know
# How a command line names standard input (and output).
STDIO = "-"
# What decoding a recording can raise for a recording it cannot read or
# serve: OSError (opening), RuntimeError (libsndfile, ffmpeg), ValueError
# (its rate, a rate given for a file with a header).
READ_ERRORS = (OSError, RuntimeError, ValueError)


class UnreadableAudio(RuntimeError):
    """The recording cannot be read: the reason, in one line."""


class GuessedFormat(UserWarning):
    """Headerless input given no sample format did not read as float
    samples and was read as 16-bit PCM."""


# Headerless input without a sample format is read as float samples unless
# most of its first samples that are not zero would be non-finite,
# subnormal or tinier, or beyond +-1000, as 16-bit PCM read as floats is.
_GUESS_BYTES = 1 << 18  # read at most this much to decide
_GUESS_VALUES = 1024  # enough samples that are not zero to decide
_TINIEST, _LOUDEST = 1e-20, 1000.0


def known_length(path: PathLike) -> float:
    """Seconds of audio in a regular file whose header libsndfile reads; 0
    where that is unknown before decoding (raw samples, streams, files for
    ffmpeg, files it cannot read)."""
    import soundfile

    name = os.fspath(path)
    if not os.path.isfile(name) or name.lower().endswith(RAW_EXTENSION):
        return 0.0
    try:
        info = soundfile.info(name)
    except RuntimeError:
        return 0.0
    return info.frames / info.samplerate if info.samplerate > 0 else 0.0


@dataclass
class Audio:
    """An opened recording: its rate, its length if known (0 otherwise),
    its blocks as mono float32 from the current frame on, and for a file
    that can seek, what moves that frame (before the blocks are read)."""

    rate: int
    frames: int
    blocks: Iterator[np.ndarray]
    seek: Optional[Callable[[int], object]] = None


def decode_file(
    path: Source,
    mode: Mode = "all",
    progress: Optional[Callable[[float], None]] = None,
    drift: Union[bool, Iterable[float]] = True,
    fast: Optional[bool] = None,
    rate: Optional[int] = None,
    sample_format: Optional[str] = None,
    on_event: Optional[Callable[[Event, int], None]] = None,
) -> Iterator[Message]:
    """Yield every message in the recording at ``path`` as it is decoded.

    ``path``: a file name or an open binary file (e.g. ``sys.stdin.buffer``).
    Any file libsndfile reads (WAV, FLAC, Ogg, AIFF, ...), and with ffmpeg
    installed whatever ffmpeg reads (m4a, ...); any channel count (mixed
    down to mono); any sampling rate from 8000 to 384000 Hz that carries a
    band of the mode (as for :class:`qelsdk.Receiver`, which resamples it
    inside), ValueError otherwise. Pipes, FIFOs
    and other inputs that cannot seek are decoded while they are read.

    Headerless samples are read as raw little-endian samples of
    ``sample_format`` ("f32" or "s16") at ``rate`` Hz (default 48000):
    files named ``*.raw``, streams that start with no known header, and
    every input when ``sample_format`` is given. Without ``sample_format``
    they are read as f32, unless most of the first samples that are not zero
    would be non-finite, subnormal or beyond +-1000 as floats (16-bit PCM
    reads so): then as s16, with a :class:`GuessedFormat` warning. ``rate``
    for an input with a header raises ValueError.

    The messages' ``start``/``rate`` refer to the recording's own samples
    and ``time`` is the offset in seconds. ``progress``, if given, is called with
    the fraction of the file read so far (files of known length). ``drift``
    and ``fast`` as for :class:`qelsdk.Receiver`. ``on_event``, if given,
    is called with every event as it is decided (StartFound, TokenDecided
    and Message) and the rate its positions are at. Raises
    :class:`UnreadableAudio` or soundfile.LibsndfileError (both
    RuntimeError), or OSError, for a recording it cannot read.
    """
    mode = _plan.check_mode(mode)
    with opened(path, rate, sample_format) as audio:
        yield from decode_audio(audio, mode, progress, drift, fast, on_event)


@contextlib.contextmanager
def opened(path: Source, rate: Optional[int] = None, sample_format: Optional[str] = None) -> Iterator[Audio]:
    """The recording at ``path`` opened for reading, ``rate`` and
    ``sample_format`` as for :func:`decode_file`; closed on leaving."""
    if sample_format is not None and sample_format not in RAW_FORMATS:
        raise ValueError(f"unknown sample format {sample_format!r}; choose {' or '.join(RAW_FORMATS)}")
    with contextlib.ExitStack() as stack:
        yield _open(path, rate, sample_format, stack)


def decode_audio(
    audio: Audio,
    mode: Mode = "all",
    progress: Optional[Callable[[float], None]] = None,
    drift: Union[bool, Iterable[float]] = True,
    fast: Optional[bool] = None,
    on_event: Optional[Callable[[Event, int], None]] = None,
) -> Iterator[Message]:
    """Every message in the blocks of an opened recording, positions
    counted from its first block; as for :func:`decode_file`."""
    mode = _plan.check_mode(mode)
    read = 0
    # The receiver takes the recording's own rate, resampling it inside.
    with Receiver(mode, audio.rate, drift=drift, fast=fast) as receiver:
        shown = (lambda event: on_event(event, audio.rate)) if on_event is not None else None
        for block in audio.blocks:
            read += len(block)
            yield from _messages(receiver.feed(block), shown)
            if progress is not None and audio.frames:
                progress(min(1.0, read / audio.frames))
        yield from _messages(receiver.flush(), shown)


def _messages(events: list, shown: Optional[Callable[[Event], None]]) -> Iterator[Message]:
    for event in events:
        if shown is not None:
            shown(event)
        if isinstance(event, Message):
            yield event


# --------------------------------------------------------------------------
# Opening


def _open(path: Source, rate: Optional[int], sample_format: Optional[str], stack: contextlib.ExitStack) -> Audio:
    if not isinstance(path, (str, os.PathLike)):
        try:
            descriptor = path.fileno()
        except (AttributeError, io.UnsupportedOperation):  # a file in memory (io.BytesIO)
            return _stream(path, rate, sample_format, stack)
        stream = stack.enter_context(open(descriptor, "rb", buffering=0, closefd=False))
        return _stream(stream, rate, sample_format, stack)
    name = os.fspath(path)
    # One open for everything: a FIFO's writer sees its reader once.
    stream = stack.enter_context(open(name, "rb", buffering=0))
    status = os.fstat(stream.fileno())
    if not stat.S_ISREG(status.st_mode):
        return _stream(stream, rate, sample_format, stack)
    if sample_format is not None or name.lower().endswith(RAW_EXTENSION):
        dtype, _ = _raw_format(stream, b"", sample_format)
        stream.seek(0)  # what the guess read is read again
        blocks = _raw_blocks(stream, dtype, b"", BLOCK)
        return Audio(
            rate or RAW_RATE,
            status.st_size // dtype.itemsize,
            blocks,
            lambda frame: stream.seek(frame * dtype.itemsize),
        )
    if status.st_size == 0:
        raise UnreadableAudio("the file is empty")
    _refuse_rate(rate, "the file")
    import soundfile

    try:
        audio = stack.enter_context(soundfile.SoundFile(name))
    except soundfile.LibsndfileError as exc:
        if exc.code != _UNRECOGNISED:
            raise
        return _through_ffmpeg(["-nostdin", "-i", name], None, stack, refused=reason(exc))
    return Audio(audio.samplerate, audio.frames, _sound_blocks(audio, BLOCK), audio.seek if audio.seekable() else None)


def _stream(stream: IO[bytes], rate: Optional[int], sample_format: Optional[str], stack: contextlib.ExitStack) -> Audio:
    prefix = _read_up_to(stream, _SNIFFED)
    reader = None if sample_format is not None else _header_reader(prefix)
    if reader is None:
        dtype, prefix = _raw_format(stream, prefix, sample_format)
        return Audio(rate or RAW_RATE, 0, _raw_blocks(stream, dtype, prefix, STREAM_BLOCK))
    _refuse_rate(rate, "the stream")
    if reader == "ffmpeg":
        return _through_ffmpeg(["-i", "pipe:0"], (prefix, stream), stack, refused="libsndfile cannot stream it")
    reading, writing = os.pipe()
    _relay(prefix, stream, writing)
    return _aside(reading, stack)


def _header_reader(prefix: bytes) -> Optional[str]:
    """Who reads a stream that starts with ``prefix``: "libsndfile",
    "ffmpeg", or None for headerless samples."""
    if prefix.startswith(_STREAMED_HEADERS):
        return "libsndfile"
    if prefix.startswith(_OTHER_HEADERS) or prefix[_MP4_TAG_AT : _MP4_TAG_AT + len(_MP4_TAG)] == _MP4_TAG:
        return "ffmpeg"
    return None


def _raw_format(stream: IO[bytes], prefix: bytes, sample_format: Optional[str]) -> "tuple[np.dtype, bytes]":
    """The sample type of headerless input, and what was read of it to
    decide: ``sample_format``'s, else floats unless they do not read as
    such (see GuessedFormat)."""
    if sample_format is not None:
        return RAW_FORMATS[sample_format], prefix
    data = prefix
    while len(data) < _GUESS_BYTES:
        if np.count_nonzero(_as_floats(data)) >= _GUESS_VALUES:
            break
        piece = stream.read(_GUESS_BYTES - len(data))
        if not piece:
            break
        data += piece
    floats = _as_floats(data)
    floats = floats[floats != 0]
    with np.errstate(invalid="ignore", over="ignore"):
        size = np.abs(floats)
        implausible = ~np.isfinite(floats) | (size < _TINIEST) | (size > _LOUDEST)
    if floats.size and np.count_nonzero(implausible) * 2 > floats.size:
        warnings.warn(
            f"headerless input read as 16-bit PCM (s16): {np.count_nonzero(implausible) / floats.size:.0%} of its "
            "first samples would be non-finite, subnormal or beyond +-1000 as 32-bit floats (--format f32 reads "
            "floats, --format s16 says so)",
            GuessedFormat,
            stacklevel=2,
        )
        return RAW_FORMATS["s16"], data
    return RAW_FORMATS["f32"], data


def _as_floats(data: bytes) -> np.ndarray:
    return np.frombuffer(data[: len(data) - len(data) % 4], RAW_FORMATS["f32"])


def _refuse_rate(rate: Optional[int], name: str) -> None:
    if rate is not None:
        raise ValueError(
            f"a rate describes raw samples, and {name} has a header that gives its own "
            f"(give a sample format too to read it as raw anyway)"
        )


def _read_up_to(stream: IO[bytes], size: int) -> bytes:
    data = b""
    while len(data) < size:
        piece = stream.read(size - len(data))
        if not piece:
            break
        data += piece
    return data


def _raw_blocks(stream: IO[bytes], dtype: np.dtype, prefix: bytes, frames: int) -> Iterator[np.ndarray]:
    """Blocks of raw samples as they arrive; a partial last sample is dropped."""
    pending = prefix
    while True:
        data = stream.read(frames * dtype.itemsize)
        if not data:
            return
        pending += data
        whole = len(pending) - len(pending) % dtype.itemsize
        if whole:
            yield _samples.mono(np.frombuffer(pending[:whole], dtype))
            pending = pending[whole:]


def _sound_blocks(audio: Any, frames: int) -> Iterator[np.ndarray]:
    while True:
        block = audio.read(frames, dtype="float32", always_2d=True)
        if not len(block):
            return
        yield block[:, 0].copy() if block.shape[1] == 1 else block.mean(axis=1, dtype=np.float32)


def _aside(reading: int, stack: contextlib.ExitStack) -> Audio:
    """The stream libsndfile reads from the pipe end ``reading``, opened and
    read by a thread of its own, which owns (and closes) the descriptor:
    waiting for a writer that has stalled is that thread's, and the
    caller's stays free to take Ctrl-C, or to stop, at once. A few blocks
    are read ahead."""
    import soundfile

    ready: "queue.Queue[tuple]" = queue.Queue(maxsize=4)
    stop = threading.Event()
    stack.callback(stop.set)

    def hand_over(item: tuple) -> bool:
        while not stop.is_set():
            try:
                ready.put(item, timeout=0.1)
                return True
            except queue.Full:
                pass
        return False

    def read() -> None:
        try:
            with soundfile.SoundFile(reading, closefd=False) as audio:
                if hand_over(("rate", audio.samplerate)):
                    for block in _sound_blocks(audio, STREAM_BLOCK):
                        if not hand_over(("block", block)):
                            return
                    hand_over(("end", None))
        except Exception as exc:  # handed to the caller's thread
            hand_over(("error", exc))
        finally:
            os.close(reading)

    threading.Thread(target=read, name="qelsdk-reader", daemon=True).start()

    def taken() -> Any:
        kind, value = ready.get()
        if kind == "error":
            raise value
        return value

    rate = taken()

    def blocks() -> Iterator[np.ndarray]:
        while True:
            block = taken()
            if block is None:
                return
            yield block

    return Audio(rate, 0, blocks())


def _relay(prefix: bytes, stream: IO[bytes], writing: int) -> None:
    """Copy ``prefix`` and then the rest of ``stream`` into the pipe end
    ``writing`` from a thread, closing it at the end: the header sniffed
    from a stream is handed on to its reader."""

    def copy() -> None:
        try:
            piece = prefix
            while piece:
                os.write(writing, piece)
                piece = stream.read(1 << 16)
        except OSError:  # the reader stopped early
            pass
        finally:
            os.close(writing)

    threading.Thread(target=copy, name="qelsdk-relay", daemon=True).start()


def _through_ffmpeg(inputs: list, feed: Optional[tuple], stack: contextlib.ExitStack, refused: str) -> Audio:
    """The recording decoded by ffmpeg, read back from its WAV output;
    ``feed`` (prefix, stream) is relayed to its standard input."""
    executable = shutil.which("ffmpeg")
    if executable is None:
        raise UnreadableAudio(
            f"{refused}; install ffmpeg to read it, or convert it to WAV or FLAC first "
            f"(ffmpeg -i INPUT output.wav, or sox)"
        )
    import soundfile

    errors = stack.enter_context(tempfile.TemporaryFile())
    command = [executable, "-hide_banner", "-loglevel", "error", *inputs, "-vn", "-f", "wav", "-c:a", "pcm_f32le"]
    process = subprocess.Popen(
        command + ["pipe:1"],
        stdin=subprocess.PIPE if feed else subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=errors,
    )
    stack.callback(_stop, process)
    if feed is not None:
        assert process.stdin is not None
        _relay(feed[0], feed[1], os.dup(process.stdin.fileno()))
        process.stdin.close()
    assert process.stdout is not None
    with process.stdout:
        reading = os.dup(process.stdout.fileno())
    try:
        audio = _aside(reading, stack)
    except soundfile.LibsndfileError:
        process.wait()
        raise UnreadableAudio(f"{refused}, and ffmpeg: {_ffmpeg_reason(errors)}") from None
    return Audio(audio.rate, 0, _checked(audio.blocks, process, errors))


def _checked(blocks: Iterator[np.ndarray], process: subprocess.Popen, errors: IO[bytes]) -> Iterator[np.ndarray]:
    yield from blocks
    if process.wait() != 0:
        raise UnreadableAudio(f"ffmpeg stopped: {_ffmpeg_reason(errors)}")


def _ffmpeg_reason(errors: IO[bytes]) -> str:
    errors.seek(0)
    lines = errors.read().decode("utf-8", "replace").strip().splitlines()
    last = lines[-1] if lines else "no audio in it"
    return last.split(": ", 1)[-1].rstrip(".").lower() if ": " in last else last.lower()


def _stop(process: subprocess.Popen) -> None:
    if process.poll() is None:
        process.kill()
    process.wait()


def problem(path: str, exc: Exception) -> str:
    """Why the recording at ``path`` (STDIO: standard input) could not be
    decoded, one of READ_ERRORS, in one line."""
    name = "standard input" if path == STDIO else repr(path)
    if isinstance(exc, ValueError):  # a rate or an argument the recording cannot serve
        return f"{name}: {exc}"
    return f"cannot read {name}: {reason(exc)}"


def reason(exc: Exception) -> str:
    """Why reading failed, in one lower-case line."""
    if isinstance(exc, OSError) and exc.strerror:
        return exc.strerror.lower()
    lines = str(exc).strip().splitlines()
    text = lines[-1] if lines else type(exc).__name__
    if text.startswith("Error opening") and ": " in text:
        text = text.split(": ", 1)[1]
    return text[:1].lower() + text[1:].rstrip(".")
