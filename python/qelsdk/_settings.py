"""The package-wide settings: the custom band and the random-note level
that encodings and receivers created afterwards use, and the receiver
library's options that carry them."""

from __future__ import annotations

import ctypes
import math
import threading

from . import _native, _plan
from ._native import lib
from ._plan import MODES

# The loudest random notes the library takes (louder would overflow the samples).
MAX_RANDOM_NOTES_DB: float = _native.FACTS["limits"]["maxRandomNotesDb"]

# The custom band and the random-note level that encodings and receivers
# created afterwards use: qelsdk hands them to every encoding and receiver
# it creates, which keep them for their lifetime.
_settings_lock = threading.Lock()
_DEFAULTS = _native.FACTS["defaults"]
_settings = {
    "custom_base": float(_DEFAULTS["customBase"]),
    "custom_separation": _DEFAULTS["customSeparation"],
    "random_notes_db": float(_DEFAULTS["randomNotesDb"]),
}
# The closest custom tones the library takes.
_MIN_SEPARATION: int = _native.FACTS["limits"]["minCustomSeparation"]


def set_custom_base_frequency(frequency: float, separation: int = 1) -> None:
    """Set the custom mode's tones for every encoding and receiver created
    afterwards in this process.

    The lowest custom tone lies at the analysis bin nearest ``frequency``
    Hz; the tones are 3 * (``separation`` + 2) bins of a 2048-point window at
    44100 Hz apart (separation 1, the default, gives 193.8 Hz). A
    custom-mode Receiver created before keeps the band it was created with,
    so reset() or recreate it. The defaults are 12000 Hz and 1.
    """
    if not (isinstance(frequency, (int, float)) and math.isfinite(frequency) and frequency > 0):
        raise ValueError(f"the custom base frequency must be a positive number of Hz, not {frequency!r}")
    if not isinstance(separation, int) or separation < _MIN_SEPARATION:
        raise ValueError(f"the custom separation must be an int of {_MIN_SEPARATION} or more, not {separation!r}")
    with _settings_lock:
        _settings.update(custom_base=float(frequency), custom_separation=separation)


def custom_band(rate: int = 48000) -> tuple:
    """(lowest tone, highest frequency a message holds) of the custom mode
    at ``rate``, in Hz, under the current custom settings."""
    rate = _plan.check_rate(rate, "custom")
    return band(MODES["custom"], rate, receiver_options())


def set_random_notes_level(level_db: float) -> None:
    """Set the level, in dB, of the random notes that ``encode(...,
    random_notes=True)`` adds, for every encoding afterwards (default 0)."""
    if not (isinstance(level_db, (int, float)) and math.isfinite(level_db) and level_db <= MAX_RANDOM_NOTES_DB):
        raise ValueError(f"the level must be a finite number of dB up to {MAX_RANDOM_NOTES_DB:g}, not {level_db!r}")
    with _settings_lock:
        _settings["random_notes_db"] = float(level_db)


def band(mode: int, rate: int, options: _native.Options) -> tuple:
    lowest, highest = ctypes.c_float(), ctypes.c_float()
    lib.QELR_Band(mode, rate, ctypes.byref(options), ctypes.byref(lowest), ctypes.byref(highest))
    return lowest.value, highest.value


def check_custom_band(rate: int, options: _native.Options) -> None:
    # The library's verdict: asked for the size of a message, the sender
    # refuses a band that a receiver at the rate would not hear.
    sending = _native.default_encode_options()
    sending.custom_base = options.custom_base
    sending.custom_separation = options.custom_separation
    size = lib.QELR_Encode(b"000000000", MODES["custom"], rate, ctypes.byref(sending), None, 0)
    if size == _native.ERROR_BAND:
        begin, end = band(MODES["custom"], rate, options)
        raise ValueError(
            f"the custom tones span {begin:.0f} to {end:.0f} Hz, outside what a receiver at {rate} Hz hears "
            f"(below {rate // 2} Hz, and not within a few tens of Hz of 0); change them with "
            "set_custom_base_frequency"
        )


def receiver_options() -> _native.Options:
    """The library's default receiver options with the custom band of now."""
    options = _native.default_options()
    with _settings_lock:
        options.custom_base = _settings["custom_base"]
        options.custom_separation = _settings["custom_separation"]
    return options


def encode_options() -> _native.EncodeOptions:
    """The library's default encoding options with the settings of now."""
    options = _native.default_encode_options()
    with _settings_lock:
        options.custom_base = _settings["custom_base"]
        options.custom_separation = _settings["custom_separation"]
        options.random_notes_db = _settings["random_notes_db"]
    return options
