"""What the receiver accepts as samples: floats at full scale 1.0 or
integer PCM, mono or (frames, channels), turned into mono float32.

Arrays that would decode to silence or nonsense without a word are refused
here: 64-bit integers (NumPy's default, so also lists of Python ints) have no
PCM scale, and a channels-first array would be mixed along the wrong axis.
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

# Integer PCM widths read at their own full scale; unsigned ones are offset
# binary (8-bit WAV).
_PCM = frozenset(np.dtype(name) for name in ("int8", "int16", "int32", "uint8", "uint16", "uint32"))
# Channel counts beyond this are no recording's: a 2-D array with more
# columns than this and no more rows is taken for channels-first. Any other
# 2-D array is frames of channels, a chunk of a single frame included.
_MAX_CHANNELS = 8
_KINDS = {"b": "booleans", "c": "complex numbers", "M": "dates", "m": "time spans", "U": "text", "S": "bytes"}


def mono(samples: npt.ArrayLike) -> np.ndarray:
    """``samples`` as one channel of float32 at full scale 1.0; raises
    TypeError for a dtype that holds no audio samples and ValueError for a
    shape that is not (frames,) or (frames, channels)."""
    raw = np.asarray(samples)
    if not raw.dtype.isnative:  # big-endian PCM (AIFF, network order) scales as any other
        raw = raw.astype(raw.dtype.newbyteorder("="))
    chunk = _as_float(raw)
    if chunk.ndim == 1:
        return chunk
    if chunk.ndim != 2:
        raise ValueError(f"expected samples of shape (n,) or (n, channels), not {chunk.shape}")
    rows, columns = chunk.shape
    if rows <= _MAX_CHANNELS < columns:
        raise ValueError(
            f"samples of shape {chunk.shape} look like channels first; pass (frames, channels), e.g. samples.T"
        )
    return chunk.mean(axis=1, dtype=np.float32)


def _as_float(raw: np.ndarray) -> np.ndarray:
    kind = raw.dtype.kind
    if kind == "f":
        return np.asarray(raw, dtype=np.float32)
    if raw.dtype in _PCM:
        if kind == "i":
            return (raw / np.float32(-float(np.iinfo(raw.dtype).min))).astype(np.float32)
        middle = np.float32(np.iinfo(raw.dtype).max // 2 + 1)
        return ((raw - middle) / middle).astype(np.float32)
    if kind in "iu":
        raise TypeError(
            f"{raw.dtype} samples have no PCM scale (Python ints and NumPy's default integers are 64-bit); "
            f"pass int16 or int32 PCM, e.g. np.asarray(samples, dtype=np.int16), or floats at full scale 1.0"
        )
    what = _KINDS.get(kind, "objects")
    raise TypeError(f"samples of dtype {raw.dtype} hold {what}, not audio; pass floats or int16/int32 PCM")
