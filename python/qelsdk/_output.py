"""Writing encoded samples: the file formats the command line writes, chosen
by file name or by name, and errors that say what went wrong."""

from __future__ import annotations

import errno
import io
import os
import stat
import struct
from dataclasses import dataclass
from typing import Optional, Tuple

import numpy as np

from ._files import RAW_FORMATS

# Sample formats of the PCM and float files, in libsndfile's names.
SAMPLE_FORMATS = {"f32": "FLOAT", "s24": "PCM_24", "s16": "PCM_16"}


@dataclass(frozen=True)
class FileFormat:
    major: str  # libsndfile's format; RAW writes bare little-endian samples
    samples: Tuple[str, ...]  # sample formats it holds, the default first; none for a codec
    codec: Optional[str] = None  # libsndfile's subtype for a lossy codec


# File name extension (and --format name) to format.
FORMATS = {
    "wav": FileFormat("WAV", ("f32", "s24", "s16")),
    "flac": FileFormat("FLAC", ("s24", "s16")),
    "aiff": FileFormat("AIFF", ("f32", "s24", "s16")),
    "aif": FileFormat("AIFF", ("f32", "s24", "s16")),
    "ogg": FileFormat("OGG", (), "VORBIS"),
    "opus": FileFormat("OGG", (), "OPUS"),
    "mp3": FileFormat("MP3", (), "MPEG_LAYER_III"),
    "raw": FileFormat("RAW", tuple(RAW_FORMATS)),
}
_NAMES = ", ".join(f".{name}" for name in FORMATS)


class OutputError(Exception):
    """The samples cannot be written as asked: one line saying why."""


def choose(output: str, name: Optional[str], sample_format: Optional[str]) -> Tuple[str, str]:
    """The format name and the libsndfile subtype (or raw sample format) for
    ``output``, from ``name`` or else the file name's extension."""
    if name is None:
        extension = os.path.splitext(output)[1].lower().lstrip(".")
        if extension not in FORMATS:
            found = f"'.{extension}'" if extension else "no extension"
            raise OutputError(f"{output!r} has {found}; qelsdk writes {_NAMES} (or name one with --format)")
        name = extension
    chosen = FORMATS[name]
    if chosen.codec is not None:
        if sample_format is not None:
            raise OutputError(f"{name} is a lossy codec without sample formats; leave out --subtype")
        subtype = chosen.codec
    else:
        sample_format = sample_format or chosen.samples[0]
        if sample_format not in chosen.samples:
            raise OutputError(f"{name} holds samples as {' or '.join(chosen.samples)}, not {sample_format}")
        subtype = sample_format if chosen.major == "RAW" else SAMPLE_FORMATS[sample_format]
    _check_written(name, chosen, subtype)
    return name, subtype


def _check_written(name: str, chosen: FileFormat, subtype: str) -> None:
    if chosen.major == "RAW":
        return
    import soundfile

    if not soundfile.check_format(chosen.major, subtype):
        raise OutputError(f"this libsndfile ({soundfile.__libsndfile_version__}) cannot write {name}; choose {_NAMES}")


def raw_bytes(samples: np.ndarray, sample_format: str) -> bytes:
    """Bare little-endian samples, integers clipped to full scale."""
    dtype = RAW_FORMATS[sample_format]
    if dtype.kind == "f":
        return samples.astype(dtype).tobytes()
    top = np.iinfo(dtype).max
    return np.round(np.clip(samples, -1.0, 1.0) * top).astype(dtype).tobytes()


def write(samples: np.ndarray, rate: int, output: str, name: str, subtype: str) -> None:
    """Write ``samples`` to the file ``output``, every byte checked; a failed
    write leaves no file."""
    try:
        data = file_bytes(samples, rate, name, subtype)
    except RuntimeError as exc:  # libsndfile's errors
        raise OutputError(f"cannot write {output!r}: {cause(exc, output)}") from None
    try:
        target = os.open(output, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    except OSError as exc:
        raise OutputError(f"cannot write {output!r}: {cause(exc, output)}") from None
    regular = False  # only a file, never a device or a pipe named on the command line, is removed
    try:
        try:
            regular = stat.S_ISREG(os.fstat(target).st_mode)
            write_all(target, data)
        finally:
            os.close(target)
    except OSError as exc:
        if regular:
            os.unlink(output)
        raise OutputError(f"cannot write {output!r}: {cause(exc, output)}") from None


def file_bytes(samples: np.ndarray, rate: int, name: str, subtype: str) -> bytes:
    """The whole file of format ``name`` for ``samples``, made in memory."""
    chosen = FORMATS[name]
    if chosen.major == "RAW":
        return raw_bytes(samples, subtype)
    import soundfile

    # Integer formats wrap around instead of clipping; overlays can pass 1.0.
    data = samples if subtype == "FLOAT" else np.clip(samples, -1.0, 1.0)
    made = io.BytesIO()
    soundfile.write(made, data, rate, subtype=subtype, format=chosen.major)
    if chosen.major == "WAV" and subtype == "FLOAT":
        return _with_extension_size(made.getvalue())
    return made.getvalue()


def _with_extension_size(wav: bytes) -> bytes:
    """A float WAV file whose format chunk holds the size of its extension
    (0), as every format but integer PCM must; libsndfile leaves it out,
    and readers such as sox warn about it."""
    at = wav.find(b"fmt ", 12)
    if at < 0 or struct.unpack_from("<I", wav, at + 4)[0] != 16:
        return wav
    body = wav[at + 8 : at + 24]
    fixed = wav[:at] + b"fmt " + struct.pack("<I", 18) + body + b"\0\0" + wav[at + 24 :]
    return fixed[:4] + struct.pack("<I", len(fixed) - 8) + fixed[8:]


def write_all(descriptor: int, data: bytes) -> None:
    """Write every byte of ``data`` to ``descriptor``, however many writes
    it takes; raises OSError (a full disk: ENOSPC) when one fails."""
    view = memoryview(data)
    while view:
        written = os.write(descriptor, view)
        if written <= 0:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        view = view[written:]


def cause(exc: Exception, output: str) -> str:
    """What went wrong writing ``output``, in a few lowercase words."""
    if isinstance(exc, OSError) and exc.errno == errno.ENOENT:
        folder = os.path.dirname(output) or "."
        return f"the folder {folder!r} does not exist"
    if isinstance(exc, OSError) and exc.strerror:
        return exc.strerror.lower()
    text = str(exc).strip().splitlines()[-1]
    text = text.split("Error : ", 1)[-1]
    return text[:1].lower() + text[1:].rstrip(".")
