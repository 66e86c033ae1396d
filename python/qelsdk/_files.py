"""Decoding recordings: audio files of any format, channel count and
sampling rate, raw samples, and streams (standard input, FIFOs) decoded as
they are read. Memory stays flat however long the recording is.

libsndfile reads the files; what it cannot read (m4a, mp3 on older
versions, FLAC on a pipe) goes through ffmpeg when it is installed, which
hands the audio on as a WAV stream.
"""

from __future__ import annotations

import contextlib
import math
import os
import shutil
import stat
import subprocess
import tempfile
import threading
from dataclasses import dataclass
from typing import IO, Any, Callable, Iterable, Iterator, Optional, Union

import numpy as np

from . import _plan, _samples
from ._codec import Message, Receiver, custom_band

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
# Recordings are resampled to a served rate; beyond this no recorder goes,
# and a header claiming more is damaged.
MAX_RATE = 384000
# Headers that libsndfile reads from a pipe (RIFF/RIFX/RF64 WAV, Wave64,
# Ogg, AIFF, AU); other known headers need ffmpeg there.
_STREAMED_HEADERS = (b"RIFF", b"RIFX", b"RF64", b"riff", b"OggS", b"FORM", b".snd")
_OTHER_HEADERS = (b"fLaC", b"caff", b"ID3")
_MP4_TAG_AT, _MP4_TAG = 4, b"ftyp"  # MP4 and m4a name their box at byte 4
_SNIFFED = 12  # bytes read to recognise a header
_UNRECOGNISED = 1  # libsndfile's error code for a format it does not know


class UnreadableAudio(RuntimeError):
    """The recording cannot be read: the reason, in one line."""


def engine_rate(file_rate: int, mode: str = "all") -> int:
    """The receiver rate for a file: a telephone line's own rate in the
    phone mode (the receiver resamples it), else 44100 Hz for the 44.1 kHz
    family (11025, 22050, 88200 Hz...), 48000 Hz for everything else."""
    if mode == "phone" and file_rate == _plan.LINE_RATE:
        return file_rate
    return 44100 if file_rate % 11025 == 0 else 48000


def check_recording_rate(rate: int, mode: str) -> None:
    """Refuse a recording whose rate cannot carry ``mode``'s band (a
    recording holds frequencies below half its rate) or that no recorder
    makes; raises ValueError saying which modes the rate carries."""
    if not 0 < rate <= MAX_RATE:
        raise ValueError(f"a sampling rate of {rate} Hz is no recording's; qelsdk reads 1 to {MAX_RATE} Hz")
    nyquist = rate / 2
    if mode == "custom":
        top, band = custom_band(engine_rate(rate))[1], "the custom tones reach"
    else:
        top, band = (
            _plan.band_top(mode),
            f"the {mode} mode reaches" if mode != "all" else "the all mode's lowest band reaches",
        )
    if top < nyquist:
        return
    fitting = _plan.modes_below(nyquist)
    if fitting:
        served = f"modes that fit {rate} Hz: {', '.join(fitting)}, or custom tones below {nyquist:g} Hz"
    else:
        lowest = _plan.modes_below(math.inf)[0]
        served = (
            f"no built-in mode fits {rate} Hz (the {lowest} mode needs more than "
            f"{2 * _plan.band_top(lowest):.0f} Hz); only custom tones below {nyquist:g} Hz do"
        )
    raise ValueError(
        f"a {rate} Hz recording carries sound up to {nyquist:g} Hz, short of the {top:.0f} Hz {band}; {served}"
    )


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


class _Resampler:
    """Streaming sample-rate conversion with carried filter state (soxr)."""

    def __init__(self, rate_in: int, rate_out: int) -> None:
        self._stream = None
        if rate_in != rate_out:
            import soxr

            self._stream = soxr.ResampleStream(rate_in, rate_out, 1, dtype="float32", quality="HQ")

    def __call__(self, block: np.ndarray, last: bool = False) -> np.ndarray:
        if self._stream is None:
            return block
        return self._stream.resample_chunk(block, last=last)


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
    mode: str = "all",
    progress: Optional[Callable[[float], None]] = None,
    drift: Union[bool, Iterable[float]] = True,
    fast: Optional[bool] = None,
    rate: Optional[int] = None,
    sample_format: Optional[str] = None,
) -> Iterator[Message]:
    """Yield every message in the recording at ``path`` as it is decoded.

    ``path``: a file name or an open binary file (e.g. ``sys.stdin.buffer``).
    Any file libsndfile reads (WAV, FLAC, Ogg, AIFF, ...), and with ffmpeg
    installed whatever ffmpeg reads (m4a, ...); any channel count (mixed
    down to mono); any sampling rate that carries the mode's band
    (resampled to 44100 or 48000 Hz; in the phone mode an 8000 Hz telephone
    recording is read at its rate), ValueError otherwise. Pipes, FIFOs
    and other inputs that cannot seek are decoded while they are read.

    Headerless samples are read as raw little-endian samples of
    ``sample_format`` ("f32" or "s16", default "f32") at ``rate`` Hz
    (default 48000): files named ``*.raw``, streams that start with no known
    header, and every input when ``sample_format`` is given. ``rate`` for an
    input with a header raises ValueError.

    The messages' ``start``/``rate`` refer to the resampled stream and
    ``time`` is the offset in seconds. ``progress``, if given, is called with
    the fraction of the file read so far (files of known length). ``drift``
    and ``fast`` as for :class:`qelsdk.Receiver`. Raises
    :class:`UnreadableAudio` or soundfile.LibsndfileError (both
    RuntimeError), or OSError, for a recording it cannot read.
    """
    mode = _plan.check_mode(mode)
    with opened(path, rate, sample_format) as audio:
        yield from decode_audio(audio, mode, progress, drift, fast)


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
    mode: str = "all",
    progress: Optional[Callable[[float], None]] = None,
    drift: Union[bool, Iterable[float]] = True,
    fast: Optional[bool] = None,
) -> Iterator[Message]:
    """Every message in the blocks of an opened recording, positions
    counted from its first block; as for :func:`decode_file`."""
    mode = _plan.check_mode(mode)
    check_recording_rate(audio.rate, mode)
    receiving = engine_rate(audio.rate, mode)
    resample = _Resampler(audio.rate, receiving)
    read = 0
    with Receiver(mode, receiving, drift=drift, fast=fast) as receiver:
        for block in audio.blocks:
            read += len(block)
            yield from _messages(receiver.feed(resample(block)))
            if progress is not None and audio.frames:
                progress(min(1.0, read / audio.frames))
        yield from _messages(receiver.feed(resample(np.zeros(0, dtype=np.float32), last=True)))
        yield from _messages(receiver.flush())


def _messages(events: list) -> Iterator[Message]:
    for event in events:
        if isinstance(event, Message):
            yield event


# --------------------------------------------------------------------------
# Opening


def _open(path: Source, rate: Optional[int], sample_format: Optional[str], stack: contextlib.ExitStack) -> Audio:
    if not isinstance(path, (str, os.PathLike)):
        stream = stack.enter_context(open(path.fileno(), "rb", buffering=0, closefd=False))
        return _stream(stream, rate, sample_format, stack)
    name = os.fspath(path)
    # One open for everything: a FIFO's writer sees its reader once.
    stream = stack.enter_context(open(name, "rb", buffering=0))
    status = os.fstat(stream.fileno())
    if not stat.S_ISREG(status.st_mode):
        return _stream(stream, rate, sample_format, stack)
    if sample_format is not None or name.lower().endswith(RAW_EXTENSION):
        dtype = RAW_FORMATS[sample_format or "f32"]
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
        dtype = RAW_FORMATS[sample_format or "f32"]
        return Audio(rate or RAW_RATE, 0, _raw_blocks(stream, dtype, prefix, STREAM_BLOCK))
    _refuse_rate(rate, "the stream")
    if reader == "ffmpeg":
        return _through_ffmpeg(["-i", "pipe:0"], (prefix, stream), stack, refused="libsndfile cannot stream it")
    import soundfile

    reading, writing = os.pipe()
    stack.callback(os.close, reading)
    _relay(prefix, stream, writing)
    audio = stack.enter_context(soundfile.SoundFile(reading, closefd=False))
    return Audio(audio.samplerate, 0, _sound_blocks(audio, STREAM_BLOCK))


def _header_reader(prefix: bytes) -> Optional[str]:
    """Who reads a stream that starts with ``prefix``: "libsndfile",
    "ffmpeg", or None for headerless samples."""
    if prefix.startswith(_STREAMED_HEADERS):
        return "libsndfile"
    if prefix.startswith(_OTHER_HEADERS) or prefix[_MP4_TAG_AT : _MP4_TAG_AT + len(_MP4_TAG)] == _MP4_TAG:
        return "ffmpeg"
    return None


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
    try:
        audio = stack.enter_context(soundfile.SoundFile(process.stdout.fileno(), closefd=False))
    except soundfile.LibsndfileError:
        process.wait()
        raise UnreadableAudio(f"{refused}, and ffmpeg: {_ffmpeg_reason(errors)}") from None
    return Audio(audio.samplerate, 0, _checked(_sound_blocks(audio, STREAM_BLOCK), process, errors))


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
    if process.stdout is not None:
        process.stdout.close()


def reason(exc: Exception) -> str:
    """Why reading failed, in one lower-case line."""
    if isinstance(exc, OSError) and exc.strerror:
        return exc.strerror.lower()
    lines = str(exc).strip().splitlines()
    text = lines[-1] if lines else type(exc).__name__
    if text.startswith("Error opening") and ": " in text:
        text = text.split(": ", 1)[1]
    return text[:1].lower() + text[1:].rstrip(".")
