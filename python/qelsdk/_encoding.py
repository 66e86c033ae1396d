"""Encoding: the message for a text as samples, synthesised by the receiver
library's sender."""

from __future__ import annotations

import ctypes
from typing import Optional

import numpy as np
import numpy.typing as npt

from . import _native, _plan, _settings
from ._native import lib
from ._plan import MODES, Mode

ArrayLike = npt.ArrayLike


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
    options = _settings.encode_options()
    if mode == "custom":
        _settings.check_custom_band(rate, _settings.receiver_options())
    options.melody = _melody(melody, random_notes)
    options.random_notes = int(random_notes)
    samples = None if signature is None else _signature(signature)
    if samples is not None:
        options.signature = samples.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
        options.signature_size = samples.size
    encoded = text.encode("ascii")
    count = lib.QELR_Encode(encoded, MODES[mode], rate, ctypes.byref(options), None, 0)
    if count < 0:  # pragma: no cover - the arguments were checked above
        raise ValueError(f"cannot encode {text!r}: {_native.result_text(count)}")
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
