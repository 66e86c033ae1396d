"""What the engine and the receiver library accept and answer: alphabet,
modes, sampling rates, the engine's status codes, and the frame geometry
that turns frame counts into sample offsets. The receiver library's facts
(QELR_Facts: its mode table, rates and limits) fill most of them; the
engine's numbers restate its header (src/QelCoreLib_api.h), which
python/tests/test_engine_facts.py holds them against."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Literal, cast

import numpy as np

from ._native import FACTS, lib

ALPHABET: str = FACTS["alphabet"]
_ALPHABET_SET = frozenset(ALPHABET + ALPHABET.upper())
# Symbols in a message's text. The engine sends texts of up to 20 symbols,
# but every receiver reads nine: a longer text arrives cut and damaged.
SYMBOLS: int = FACTS["symbols"]
MIN_SYMBOLS = MAX_SYMBOLS = SYMBOLS
_ALPHABET_TEXT = "digits 0-9 and letters a-v, case-insensitive"

# The receiver library's mode table, by name.
_MODE_ROWS = {row["name"]: row for row in FACTS["modes"]}
# Public mode names and the receiver library's numbers for them (QELR_MODE).
MODES = {name: row["number"] for name, row in _MODE_ROWS.items()}
# The same names for type hints, which a type checker reads without loading
# the library (a test holds them against its table), and the bands a message
# is heard in.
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
# The bands each mode listens for (by the modes that hear them alone).
_HEARD = {name: tuple(row["heard"]) for name, row in _MODE_ROWS.items()}


# The lowest input rate that carries each built-in band, Hz, from the
# lowest up.
LOWEST_INPUT_RATES = dict(
    sorted(
        (
            (name, row["lowestInputRate"])
            for name, row in _MODE_ROWS.items()
            if _HEARD[name] == (name,) and not row["customBand"]
        ),
        key=lambda item: item[1],
    )
)
# Rates with their own analysis window, which messages are sent at.
RATES = tuple(FACTS["rates"])
# The input rates a receiver takes, lowest and highest: any other rate than
# an engine's is resampled inside the library.
INPUT_RATES = (FACTS["inputRates"]["lowest"], FACTS["inputRates"]["highest"])
# A telephone line's rate: served for the modes that say so (phone), whose
# samples the receiver library resamples to and from an engine rate.
LINE_RATE: int = FACTS["lineRate"]
_LINE_MODES = [name for name, row in _MODE_ROWS.items() if any(r["rate"] == LINE_RATE for r in row["rates"])]
# The fast path: the modes it serves (on by default) decode their audible
# band at FAST_RATE (the input resampled) where the input is read faster.
FAST_RATE: int = FACTS["fastRate"]
FAST_MODES = tuple(name for name, row in _MODE_ROWS.items() if row["fast"])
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
    if isinstance(mode, str) and "\0" not in mode:
        name = mode_name(lib.QELR_ModeFromName(mode.encode()))
        if name:
            return cast(Mode, name)
    raise ValueError(f"unknown mode {mode!r}; choose one of {', '.join(MODES)}")


def mode_name(number: int) -> str:
    """The name of a mode number, or "" for none."""
    name = lib.QELR_ModeName(number)
    return name.decode("ascii") if name else ""


def _hz(rate: object) -> float:
    try:
        return float(rate)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        return float("nan")


def check_input_rate(rate: object) -> int:
    """The rate of a receiver's input as an int, after checking that the
    library takes it (whether it carries the mode's bands, the library
    says)."""
    value = _hz(rate)
    if not (value.is_integer() and INPUT_RATES[0] <= value <= INPUT_RATES[1]):
        raise ValueError(
            f"sampling rate {rate!r} is not received; use a whole number of Hz from {INPUT_RATES[0]} to "
            f"{INPUT_RATES[1]}"
        )
    return int(value)


def check_rate(rate: object, mode: str) -> int:
    """The sampling rate of a message sent as an int, after checking that
    the library sends the mode at it (custom mode is checked against its
    tones later)."""
    value = _hz(rate)
    line_modes = " and ".join(_LINE_MODES)
    if value == LINE_RATE and mode not in _LINE_MODES:
        raise ValueError(
            f"a rate of {LINE_RATE} Hz (a telephone line) carries the {line_modes} mode only, not {mode}; "
            f"use one of {', '.join(map(str, RATES))} Hz"
        )
    if value not in RATES + (LINE_RATE,):
        raise ValueError(
            f"sampling rate {rate!r} is not served; use one of {', '.join(map(str, RATES))} Hz "
            f"({LINE_RATE} Hz for the {line_modes} mode)"
        )
    hz = int(value)
    # A mode of several bands needs the rate to carry all of them.
    there = next(entry for entry in _MODE_ROWS[mode]["rates"] if entry["rate"] == hz)
    if not (there["carried"] or _MODE_ROWS[mode]["customBand"]):
        raise ValueError(
            f"{mode} mode reaches {there['highest']:.0f} Hz, which a rate of {hz} Hz cannot carry "
            f"(its limit is {hz // 2} Hz)"
        )
    return hz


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
