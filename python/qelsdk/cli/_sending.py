"""What encode and send send: the text options they share, the texts
(TEXT, or one per line of standard input) and each text's samples as those
options say."""

from __future__ import annotations

import argparse
import math
import sys
from typing import Iterator

import numpy as np

from .. import _plan
from .._encoding import encode
from .._files import STDIO
from .._settings import MAX_RANDOM_NOTES_DB, set_random_notes_level
from ._arguments import UsageError, mode_option, positive, rate_option

# The longest line of standard input read for a text, in characters.
STDIN_LINE_LIMIT = 1 << 16


def _volume(text: str) -> float:
    value = float(positive(float, "level")(text))
    if value > 1.0:
        raise argparse.ArgumentTypeError(f"expected a level above 0 and at most 1 (the encoder's own), not {text!r}")
    return value


def text_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "text",
        nargs="?",
        metavar="TEXT",
        default=STDIO,
        help=f"exactly {_plan.SYMBOLS} symbols, digits 0-9 and letters a-v (the length every receiver reads); "
        "'-' or left out: one text per line from standard input, sent one after another",
    )
    mode_option(parser, "audible")
    rate_option(parser)
    parser.add_argument("--melody", metavar="SYMBOLS", help="mix a melody, one note per symbol")
    parser.add_argument("--random-notes", action="store_true", help="add random gliding notes")
    parser.add_argument(
        "--notes-level",
        type=float,
        metavar="DB",
        help=f"level of the random notes in dB, at most {MAX_RANDOM_NOTES_DB:g} (default 0: peaks of 1.4, "
        "beyond full scale; -10 keeps them within it)",
    )
    parser.add_argument(
        "--volume",
        type=_volume,
        default=1.0,
        metavar="LEVEL",
        help="output level, above 0 and at most 1 (default 1: the encoder's own level)",
    )


def texts(args: argparse.Namespace) -> Iterator[str]:
    """TEXT, or each line of standard input as it comes (blank lines left
    out), checked."""
    if args.text != STDIO:
        yield _plan.check_text(args.text)
        return
    if sys.stdin is None or sys.stdin.isatty():
        raise UsageError("give TEXT, or pipe it on standard input, one text per line (echo 123456789 | qelsdk ...)")
    given = 0
    for number, line in enumerate(iter(lambda: sys.stdin.readline(STDIN_LINE_LIMIT + 1), ""), 1):
        if len(line) > STDIN_LINE_LIMIT:
            raise UsageError(
                f"standard input, line {number}: more than {STDIN_LINE_LIMIT} characters; a text is {_plan.SYMBOLS}"
            )
        if line.strip():
            try:
                yield _plan.check_text(line.strip())
            except ValueError as exc:
                raise UsageError(f"standard input, line {number}: {exc}") from None
            given += 1
    if not given:
        raise UsageError("standard input holds no text; give one per line")


def encoded(args: argparse.Namespace, text: str) -> np.ndarray:
    """The message for ``text`` as the options say, at --volume, with a
    note when its samples go beyond full scale."""
    if args.notes_level is not None:
        set_random_notes_level(args.notes_level)
    samples = encode(text, mode=args.mode, rate=args.rate, melody=args.melody, random_notes=args.random_notes)
    samples *= np.float32(args.volume)
    peak = float(np.max(np.abs(samples), initial=0.0))
    if peak > 1.0:
        print(
            f"qelsdk {args.command}: note: the samples reach {peak:.2f}, beyond full scale: "
            f"{np.mean(np.abs(samples) > 1.0):.1%} of them clip in PCM files and on devices (float files keep "
            f"them); --volume {math.floor(100.0 / peak) / 100:.2f} or a lower --notes-level keeps them within it",
            file=sys.stderr,
            flush=True,
        )
    return samples
