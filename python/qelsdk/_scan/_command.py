"""``qelsdk scan``: its own options beside decode's, the progress line and
the summary."""

from __future__ import annotations

import argparse
import datetime
import math
import os
import sys
from typing import Callable, Optional, TextIO, Tuple, Union

DESCRIPTION = (
    "Find every message in every recording of an archive and write one row per message (file, start, end, mode, "
    "text, ok, the figures of 'decode --json', drift, error) to OUT: a folder of Parquet files, or by its extension "
    "a .jsonl or .csv file. Work is shared out on Dask: a local cluster of one process per core, or the workers "
    "of an existing scheduler. Long recordings are cut into segments by time. A manifest beside OUT records each "
    "recording done: the same command again goes on after a crash or an interrupt. A recording that cannot be "
    "read gives a row that says why."
)


def add_options(parser: argparse.ArgumentParser, positive: Callable[..., Callable[[str], Union[int, float]]]) -> None:
    parser.add_argument("paths", nargs="*", metavar="PATH", help="a recording, or a folder to walk")
    parser.add_argument("-o", "--output", required=True, metavar="OUT", help="where the rows go (see above)")
    parser.add_argument(
        "--files-from", metavar="LIST", help="also the recordings and folders listed in LIST, one a line ('-': stdin)"
    )
    parser.add_argument(
        "--include",
        action="append",
        default=[],
        metavar="PATTERN",
        help="in folders, take the files whose name or path below the folder matches PATTERN (a shell "
        "pattern; repeatable; default: audio files by extension)",
    )
    parser.add_argument(
        "--exclude",
        action="append",
        default=[],
        metavar="PATTERN",
        help="in folders, leave out files and folders matching PATTERN (repeatable)",
    )
    where = parser.add_mutually_exclusive_group()
    where.add_argument(
        "--workers",
        type=positive(int, "number of workers"),
        metavar="N",
        help="worker processes of the local cluster (default: one per core)",
    )
    where.add_argument(
        "--scheduler", metavar="ADDRESS", help="run on the Dask scheduler at ADDRESS (e.g. tcp://host:8786)"
    )
    parser.add_argument(
        "--segment",
        type=positive(float, "number of seconds"),
        metavar="SECONDS",
        help="cut recordings that can seek into segments of about this much audio (default 600)",
    )
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress, dashboard address or summary")


def run(args: argparse.Namespace, custom: Optional[Tuple[float, int]], decoding: dict) -> int:
    from .. import _scan

    if not args.paths and args.files_from is None:
        raise _scan.ScanError("give recordings or folders to scan, or --files-from LIST")
    line = None if args.quiet else _ProgressLine(sys.stderr)
    summary = _scan.scan(
        args.paths,
        args.output,
        **decoding,
        custom=custom,
        include=args.include,
        exclude=args.exclude,
        files_from=args.files_from,
        workers=args.workers,
        scheduler=args.scheduler,
        segment_seconds=args.segment or _scan.SEGMENT_SECONDS,
        progress=line,
    )
    if line is not None:
        line.clear()
        print(f"qelsdk scan: {summary}", file=sys.stderr)
    return 0


class _ProgressLine:
    """The dashboard's address once, then a line redrawn in place while
    stderr is a terminal: files and audio hours done, rate, time left."""

    def __init__(self, stream: TextIO) -> None:
        self._stream = stream
        self._on = stream.isatty()
        self._told = False
        self._drawn = False

    def __call__(self, state) -> None:
        if not self._told:
            self._told = True
            if state.dashboard:
                print(f"qelsdk scan: Dask dashboard at {state.dashboard}", file=self._stream, flush=True)
        if not self._on:
            return
        left = state.seconds_left
        line = (
            f"scan: {state.done}/{state.files} files, {state.seconds / 3600:.2f}"
            f"/{state.expected_seconds / 3600:.2f} h of audio, {state.hours_per_minute:.2f} h/min, "
            f"{state.messages} messages, {state.errors} error{'' if state.errors == 1 else 's'}"
            + (f", {_duration(left)} left" if left is not None and math.isfinite(left) else "")
        )
        self._stream.write("\r" + line[: self._width() - 1] + "\x1b[K")
        self._stream.flush()
        self._drawn = True

    def _width(self) -> int:
        try:
            return os.get_terminal_size(self._stream.fileno()).columns or 80
        except (OSError, ValueError):
            return 80

    def clear(self) -> None:
        if self._drawn:
            self._stream.write("\r\x1b[K")
            self._stream.flush()


def _duration(seconds: float) -> str:
    return str(datetime.timedelta(seconds=round(seconds)))
