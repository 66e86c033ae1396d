"""What the engine and the receiver library accept and answer: alphabet,
modes, sampling rates, the engine's status codes, and the frame geometry
that turns frame counts into sample offsets. These restate the headers
(src/QelCoreLib_api.h, receiver/QelReceiver.h) and rules once, for the whole
package; python/tests/test_engine_facts.py checks them against the headers
and the engine."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Literal, cast

import numpy as np

ALPHABET = "0123456789abcdefghijklmnopqrstuv"
_ALPHABET_SET = frozenset(ALPHABET + ALPHABET.upper())
# Symbols in a message's text. The engine sends texts of up to 20 symbols,
# but every receiver reads nine: a longer text arrives cut and damaged.
SYMBOLS = 9
MIN_SYMBOLS = MAX_SYMBOLS = SYMBOLS
_ALPHABET_TEXT = "digits 0-9 and letters a-v, case-insensitive"

# Public mode names and the receiver library's numbers for them (QELR_MODE).
MODES = {"audible": 2, "nonaudible": 3, "compression": 4, "all": 5, "custom": 6, "phone": 7}
# The same names for type hints (a test holds the two together), and the
# bands a message is heard in.
Mode = Literal["audible", "nonaudible", "compression", "all", "custom", "phone"]
HeardMode = Literal["audible", "nonaudible", "compression", "custom", "phone"]
# The modes the engine's own functions serve, numbered alike (QEL_MODE): all
# but phone, which only the receiver library builds.
ENGINE_MODES = {name: number for name, number in MODES.items() if name != "phone"}
# Names of the plans the decoder reports, in its own numbering
# (QEL_HEARD_PLAN).
HEARD_MODES = ("audible", "nonaudible", "compression", "custom")
# QEL_DecodeAudioBuffer's events besides a decided token (QEL_DECODE_STATUS).
DECODE_NEED_MORE_AUDIO = -1
DECODE_START_FOUND = -2
DECODE_MESSAGE_COMPLETE = -3
# QEL_GetDecodedData's result when the check token agrees.
CHECK_AGREES = 9
# Highest frequency each built-in mode sends or listens to, Hz (tone 8 plus
# the largest position shift, at the rate that places it highest); the
# sampling rate must leave it below Nyquist. The all-modes receiver listens
# up to the non-audible band.
_BAND_TOP = {"phone": 2350.0, "audible": 9850.0, "nonaudible": 20050.0, "compression": 15700.0}
# The built-in bands from the lowest top up.
_BANDS_UPWARD = sorted(_BAND_TOP, key=_BAND_TOP.__getitem__)
# The bands the all-modes receiver hears; it hears each one a rate carries,
# so it needs only the lowest.
_ALL_BANDS = ("audible", "nonaudible", "compression")
# Rates with their own analysis window; any other rate would get a window
# too short to tell the tones apart.
RATES = (48000, 44100, 22050, 11050)
# A telephone line's rate: served for the phone mode, whose samples the
# receiver library resamples to and from an engine rate.
LINE_RATE = 8000
_WINDOW = {48000: 2048, 44100: 2048, 22050: 1024, 11050: 512}
_HOP = {44100: 256, 22050: 128}


def check_text(text: object) -> str:
    """The text as given, after checking its length and alphabet."""
    if not isinstance(text, str):
        raise TypeError(f"the text must be a str, not {type(text).__name__}")
    if len(text) != SYMBOLS:
        raise ValueError(
            f"the text has {len(text)} symbols; a message holds exactly {SYMBOLS} ({_ALPHABET_TEXT}), "
            f"the length every receiver reads"
        )
    check_symbols(text, "text")
    return text


def check_symbols(text: str, what: str) -> None:
    for position, char in enumerate(text, 1):
        if char not in _ALPHABET_SET:
            raise ValueError(
                f"{what} symbol {char!r} at position {position} is outside the alphabet ({_ALPHABET_TEXT})"
            )


def check_mode(mode: object) -> Mode:
    """The canonical mode name; accepts any case and '-' or '_' inside."""
    if isinstance(mode, str):
        name = mode.lower().replace("-", "").replace("_", "")
        if name in MODES:
            return cast(Mode, name)
    raise ValueError(f"unknown mode {mode!r}; choose one of {', '.join(MODES)}")


def check_rate(rate: object, mode: str) -> int:
    """The sampling rate as an int, after checking that the mode fits below
    its Nyquist frequency (custom mode is checked against its tones later)."""
    try:
        value = float(rate)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        value = float("nan")
    if value == LINE_RATE and mode != "phone":
        raise ValueError(
            f"a rate of {LINE_RATE} Hz (a telephone line) carries the phone mode only, not {mode}; "
            f"use one of {', '.join(map(str, RATES))} Hz"
        )
    if value not in RATES + (LINE_RATE,):
        raise ValueError(
            f"sampling rate {rate!r} is not served; use one of {', '.join(map(str, RATES))} Hz "
            f"({LINE_RATE} Hz for the phone mode)"
        )
    hz = int(value)
    top = _BAND_TOP["nonaudible"] if mode == "all" else _BAND_TOP.get(mode)
    if top is not None and top >= hz / 2:
        raise ValueError(
            f"{mode} mode reaches {top:.0f} Hz, which a rate of {hz} Hz cannot carry (its limit is {hz // 2} Hz)"
        )
    return hz


def band_top(mode: str) -> float:
    """The highest frequency a recording must carry for ``mode`` (a
    built-in mode or "all", which hears the bands a recording carries), Hz."""
    return min(_BAND_TOP[band] for band in _ALL_BANDS) if mode == "all" else _BAND_TOP[mode]


def modes_below(hz: float) -> list:
    """The built-in modes whose bands lie below ``hz``, "all" among them
    once its lowest band does."""
    fitting = [mode for mode in _BANDS_UPWARD if _BAND_TOP[mode] < hz]
    return fitting + (["all"] if band_top("all") < hz else [])


@dataclass(frozen=True)
class Geometry:
    """Frame geometry of the decoder at one sampling rate."""

    rate: int
    window: int  # samples per analysis frame
    hop: int  # samples between frame starts
    token: int  # samples per token

    @classmethod
    def for_rate(cls, rate: int) -> "Geometry":
        # Token length in single precision, truncated, as the engine does.
        token = int(np.float32(0.10449) * np.float32(rate))
        return cls(rate, _WINDOW[rate], _HOP.get(rate, 64), token)

    @property
    def message(self) -> int:
        """Samples of a regular message (20 tokens)."""
        return 20 * self.token
