"""Decoding audio files of any format, channel count and sampling rate,
streamed in blocks so that memory stays flat however long the file is."""

from __future__ import annotations

import os
from typing import Callable, Iterable, Iterator, Optional, Union

import numpy as np

from ._codec import Message, Receiver

PathLike = Union[str, "os.PathLike[str]"]

BLOCK = 1 << 16  # frames read per block


def engine_rate(file_rate: int) -> int:
    """The receiver rate for a file: 44100 Hz for the 44.1 kHz family
    (11025, 22050, 88200 Hz...), 48000 Hz for everything else."""
    return 44100 if file_rate % 11025 == 0 else 48000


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


def decode_file(
    path: PathLike,
    mode: str = "all",
    progress: Optional[Callable[[float], None]] = None,
    drift: Union[bool, Iterable[float]] = True,
    fast: Optional[bool] = None,
) -> Iterator[Message]:
    """Yield every message in the audio file at ``path`` as it is decoded.

    Any file libsndfile reads (WAV, FLAC, Ogg, AIFF, ...), any channel count
    (mixed down to mono), any sampling rate (resampled to 44100 or 48000
    Hz); the messages' ``start``/``rate`` refer to the resampled stream and
    ``time`` is the offset in seconds. ``progress``, if given, is called with
    the fraction of the file read so far. ``drift`` and ``fast`` as for
    :class:`qelsdk.Receiver`. Raises soundfile.LibsndfileError
    (a RuntimeError) for a file it cannot read.
    """
    import soundfile

    with soundfile.SoundFile(os.fspath(path)) as audio:
        rate = engine_rate(audio.samplerate)
        resample = _Resampler(audio.samplerate, rate)
        frames = audio.frames if audio.seekable() else 0
        read = 0
        with Receiver(mode, rate, drift=drift, fast=fast) as receiver:
            for block in audio.blocks(blocksize=BLOCK, dtype="float32", always_2d=True):
                read += len(block)
                mono = block[:, 0] if block.shape[1] == 1 else block.mean(axis=1, dtype=np.float32)
                yield from _messages(receiver.feed(resample(np.ascontiguousarray(mono))))
                if progress is not None and frames:
                    progress(min(1.0, read / frames))
            yield from _messages(receiver.feed(resample(np.zeros(0, dtype=np.float32), last=True)))
            yield from _messages(receiver.flush())


def _messages(events: list) -> Iterator[Message]:
    for event in events:
        if isinstance(event, Message):
            yield event
