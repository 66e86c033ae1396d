"""The command line's arguments: the parser, the exit statuses, the value
types, the options several commands share and what the custom-band options
mean."""

from __future__ import annotations

import argparse
import math
import signal
from dataclasses import dataclass
from typing import Callable, NoReturn, Optional, Tuple, Union

from .. import _files, _plan
from .._settings import custom_band, set_custom_base_frequency

EXIT_FOUND, EXIT_NONE, EXIT_USAGE = 0, 1, 2
EXIT_INTERRUPTED = 128 + signal.SIGINT


class UsageError(Exception):
    """A bad argument: reported on one line, exit status 2."""


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.exit(EXIT_USAGE, f"{self.prog}: error: {message}\n")


@dataclass(frozen=True)
class Command:
    """A command: its line in the help, its description, what adds its
    options to its parser and what runs it (returning the exit status)."""

    help: str
    description: str
    options: Callable[[argparse.ArgumentParser], None]
    run: Callable[[argparse.Namespace], int]


# --------------------------------------------------------------------------
# Values


def positive(kind: Callable[[str], Union[int, float]], what: str) -> Callable[[str], Union[int, float]]:
    def parse(text: str) -> Union[int, float]:
        try:
            value = kind(text)
        except ValueError:
            value = 0
        if not (value > 0 and math.isfinite(value)):
            raise argparse.ArgumentTypeError(f"expected a positive {what}, not {text!r}")
        return value

    return parse


def _ratios(text: str) -> tuple:
    try:
        return tuple(float(part) for part in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"expected comma-separated clock ratios such as 0.99,1.01, not {text!r}"
        ) from None


# --------------------------------------------------------------------------
# Options of several commands


def mode_option(parser: argparse.ArgumentParser, default: str) -> None:
    parser.add_argument(
        "--mode",
        default=default,
        help=f"{', '.join(_plan.MODES)} (default {default}; phone: 0.6-2.3 kHz, through telephone lines and "
        "their codecs)",
    )
    parser.add_argument(
        "--base-freq",
        type=positive(float, "frequency in Hz"),
        metavar="HZ",
        help="custom mode: frequency of the lowest tone (default 12000)",
    )
    parser.add_argument("--separation", type=int, metavar="N", help="custom mode: tone spacing setting (default 1)")


def rate_option(parser: argparse.ArgumentParser, listening: bool = False) -> None:
    lowest, highest = _plan.INPUT_RATES
    parser.add_argument(
        "--rate",
        type=int,
        default=48000,
        metavar="HZ",
        help=f"sampling rate in Hz: {lowest} to {highest} where it carries a band of the mode (default 48000)"
        if listening
        else f"sampling rate in Hz: {', '.join(map(str, _plan.RATES))} (default 48000; the last two for low bands), "
        f"{_plan.LINE_RATE} for the phone mode (a telephone line)",
    )


def receiver_options(parser: argparse.ArgumentParser) -> None:
    search = parser.add_mutually_exclusive_group()
    search.add_argument(
        "--drift",
        type=_ratios,
        default=True,
        metavar="RATIOS",
        help="search sender clocks as far as the farthest of these ratios, comma-separated, "
        "each within 0.95-1.05 (default 0.98,1.02: senders up to 2%% fast or slow)",
    )
    search.add_argument(
        "--no-drift",
        dest="drift",
        action="store_false",
        help="no search: the nominal clock alone (senders within about 1%% in the audible band, 0.3%% in the others)",
    )
    path = parser.add_mutually_exclusive_group()
    path.add_argument(
        "--fast",
        action="store_true",
        default=None,
        help="decode the audible band at 22050 Hz, a third of its work at 48000 Hz (default: audible, all modes)",
    )
    path.add_argument(
        "--no-fast",
        dest="fast",
        action="store_false",
        help="decode the audible band at the native rate (starts placed a little closer)",
    )


def printing_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--json",
        action="store_true",
        help="print one JSON object per message: file, clock (listen), time, text, ok (the check agrees), "
        "confidence, error_confidence, noise_db, volume_db, mode, drift (the sender's clock against the plan "
        "of the receiving rate's family: a sender of the other family reads its offset, a few tenths of a "
        "percent); figures rounded to 4 decimals",
    )
    parser.add_argument(
        "--damaged",
        action="store_true",
        help="also print damaged messages (check bad: their text is not to be trusted)",
    )
    parser.add_argument("-q", "--quiet", action="store_true", help="print nothing but messages (and errors)")


def raw_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--rate",
        type=positive(int, "number of Hz"),
        metavar="HZ",
        help=f"rate of raw samples, Hz (default {_files.RAW_RATE})",
    )
    parser.add_argument(
        "--format",
        choices=tuple(_files.RAW_FORMATS),
        help="read every input as raw little-endian samples: f32 (float, the default for raw input) or s16",
    )


# --------------------------------------------------------------------------
# The custom band


def custom_settings(args: argparse.Namespace) -> Optional[Tuple[float, int]]:
    if args.base_freq is None and args.separation is None:
        return None
    if _plan.check_mode(args.mode) != "custom":
        raise UsageError("--base-freq and --separation apply to --mode custom only")
    return (12000.0 if args.base_freq is None else args.base_freq, 1 if args.separation is None else args.separation)


def apply_custom(args: argparse.Namespace) -> None:
    settings = custom_settings(args)
    if settings is not None:
        set_custom_base_frequency(*settings)


def check_custom_band(args: argparse.Namespace) -> None:
    """The custom tones must fit below half the command's rate; said in the
    command line's terms."""
    if _plan.check_mode(args.mode) != "custom":
        return
    begin, end = custom_band(args.rate)
    if end >= args.rate / 2:
        raise UsageError(
            f"the custom tones span {begin:.0f} to {end:.0f} Hz, beyond the {args.rate // 2} Hz that "
            f"{args.rate} Hz carries; lower --base-freq (or --separation), or raise --rate"
        )
