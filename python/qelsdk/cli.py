"""The ``qelsdk`` command: encode, decode, scan, send, listen, devices, demo.

Exit status: 0 when the command did its job (for decode and listen: at least
one message with a good check was found), 1 when no good message was found,
2 for a bad argument, an unreadable file, output that cannot be written (a
failed write leaves no file) or a device that cannot be used, 130 when
interrupted (Ctrl-C; listen ends there as it normally does). A reader of
standard output that goes away (decode | head) ends the command as done.
"""

from __future__ import annotations

import argparse
import contextlib
import datetime
import json
import math
import multiprocessing
import os
import signal
import sys
import time
import warnings
from typing import Callable, Iterable, Iterator, List, NoReturn, Optional, Sequence, TextIO, Tuple, Union

import numpy as np

from . import ENGINE_VERSION, __version__, _files, _output, _plan
from ._codec import (
    MAX_RANDOM_NOTES_DB,
    Event,
    Message,
    Receiver,
    StartFound,
    TokenDecided,
    custom_band,
    encode,
    set_custom_base_frequency,
    set_random_notes_level,
)
from ._room import simulate_room

EXIT_FOUND, EXIT_NONE, EXIT_USAGE = 0, 1, 2
EXIT_INTERRUPTED = 128 + signal.SIGINT
STDIO = "-"
# The longest line of standard input read for a text, in characters.
STDIN_LINE_LIMIT = 1 << 16
# What decoding a recording can raise for a recording it cannot read or
# serve: OSError (opening), RuntimeError (libsndfile, ffmpeg), ValueError
# (its rate, a rate given for a file with a header).
_READ_ERRORS = (OSError, RuntimeError, ValueError)


class UsageError(Exception):
    """A bad argument: reported on one line, exit status 2."""


class _StdoutGone(Exception):
    """Standard output's reader went away (decode | head)."""


class _StdoutFailed(_output.OutputError):
    """Standard output could not be written (a full disk)."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.exit(EXIT_USAGE, f"{self.prog}: error: {message}\n")


# --------------------------------------------------------------------------
# Arguments


def _positive(kind: Callable[[str], Union[int, float]], what: str) -> Callable[[str], Union[int, float]]:
    def parse(text: str) -> Union[int, float]:
        try:
            value = kind(text)
        except ValueError:
            value = 0
        if not (value > 0 and math.isfinite(value)):
            raise argparse.ArgumentTypeError(f"expected a positive {what}, not {text!r}")
        return value

    return parse


def _volume(text: str) -> float:
    value = float(_positive(float, "level")(text))
    if value > 1.0:
        raise argparse.ArgumentTypeError(f"expected a level above 0 and at most 1 (the encoder's own), not {text!r}")
    return value


def _ratios(text: str) -> tuple:
    try:
        return tuple(float(part) for part in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"expected comma-separated clock ratios such as 0.99,1.01, not {text!r}"
        ) from None


def _mode_option(parser: argparse.ArgumentParser, default: str) -> None:
    parser.add_argument(
        "--mode",
        default=default,
        help=f"{', '.join(_plan.MODES)} (default {default}; phone: 0.6-2.3 kHz, through telephone lines and "
        "their codecs)",
    )
    parser.add_argument(
        "--base-freq",
        type=_positive(float, "frequency in Hz"),
        metavar="HZ",
        help="custom mode: frequency of the lowest tone (default 12000)",
    )
    parser.add_argument("--separation", type=int, metavar="N", help="custom mode: tone spacing setting (default 1)")


def _rate_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--rate",
        type=int,
        default=48000,
        metavar="HZ",
        help=f"sampling rate in Hz: {', '.join(map(str, _plan.RATES))} (default 48000; the last two for low bands), "
        f"{_plan.LINE_RATE} for the phone mode (a telephone line)",
    )


def _receiver_options(parser: argparse.ArgumentParser) -> None:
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
        help="audible mode: decode at 22050 Hz, a third of the work at 48000 Hz (the default for the audible mode)",
    )
    path.add_argument(
        "--no-fast",
        dest="fast",
        action="store_false",
        help="audible mode: decode at the native rate (starts placed a little closer)",
    )


def _printing_options(parser: argparse.ArgumentParser) -> None:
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


def _text_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "text",
        nargs="?",
        metavar="TEXT",
        default=STDIO,
        help=f"exactly {_plan.SYMBOLS} symbols, digits 0-9 and letters a-v (the length every receiver reads); "
        "'-' or left out: one text per line from standard input, sent one after another",
    )
    _mode_option(parser, "audible")
    _rate_option(parser)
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


def _raw_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--rate",
        type=_positive(int, "number of Hz"),
        metavar="HZ",
        help=f"rate of raw samples, Hz (default {_files.RAW_RATE})",
    )
    parser.add_argument(
        "--format",
        choices=tuple(_files.RAW_FORMATS),
        help="read every input as raw little-endian samples: f32 (float, the default for raw input) or s16",
    )


def _device_option(parser: argparse.ArgumentParser, direction: str) -> None:
    parser.add_argument(
        "--device",
        help=f"{direction} device: its number or a part of its name (default: the system's; see 'qelsdk devices')",
    )


def _rates_needed() -> str:
    return ", ".join(f"{mode} above {2 * _plan.band_top(mode):.0f} Hz" for mode in _plan.modes_below(math.inf))


def build_parser() -> argparse.ArgumentParser:
    from ._scan import _command as scan_command  # which imports this module

    parser = _Parser(prog="qelsdk", description="Data over sound: send nine-symbol texts as audio and decode them.")
    parser.add_argument("--version", action="version", version=f"qelsdk {__version__} (engine: {ENGINE_VERSION})")
    commands = parser.add_subparsers(dest="command", required=True, parser_class=_Parser, metavar="COMMAND")

    enc = commands.add_parser(
        "encode",
        help="write a message to an audio file",
        description="Write the message for TEXT to an audio file, or its raw samples to standard output.",
    )
    _text_options(enc)
    enc.add_argument(
        "-o",
        "--output",
        required=True,
        metavar="FILE",
        help=f"output file, its format from the extension ({', '.join('.' + name for name in _output.FORMATS)}); "
        "'-' writes raw samples to standard output",
    )
    enc.add_argument("--format", choices=tuple(_output.FORMATS), help="file format instead of the extension's")
    enc.add_argument(
        "--subtype",
        choices=tuple(_output.SAMPLE_FORMATS),
        help="sample format: f32 (float), s24 or s16 (PCM); default f32 for wav, aiff and raw, s24 for flac",
    )

    dec = commands.add_parser(
        "decode",
        help="find messages in recordings",
        description="Print one line per message found in each FILE: any format libsndfile reads (and ffmpeg, "
        f"when installed), any channels, any rate that carries the mode's band ({_rates_needed()}). "
        "'-' reads standard input; "
        "pipes and FIFOs are decoded while they are read. Headerless input (.raw files, streams without a "
        "header) is read as raw mono samples, --format at --rate.",
    )
    dec.add_argument("files", nargs="+", metavar="FILE", help="a recording; '-' reads standard input")
    _mode_option(dec, "all")
    _receiver_options(dec)
    _printing_options(dec)
    _raw_options(dec)
    dec.add_argument(
        "-j",
        "--jobs",
        type=_positive(int, "number of processes"),
        default=1,
        metavar="N",
        help="decode N files at once in N processes (output in input order)",
    )
    dec.add_argument(
        "--every-file",
        action="store_true",
        help="also print a line for each file in which nothing was printed (JSON: a record with file and ok "
        "false, every other field null)",
    )
    dec.add_argument(
        "-v",
        "--verbose",
        action="store_true",
        help="show on standard error each start heard and each token as it is decided",
    )

    scan = commands.add_parser(
        "scan", help="find every message in an archive of recordings, as a table", description=scan_command.DESCRIPTION
    )
    _mode_option(scan, "all")
    _receiver_options(scan)
    _raw_options(scan)
    scan_command.add_options(scan, _positive)

    snd = commands.add_parser(
        "send",
        help="play a message on the output device",
        description="Play the message for TEXT on the output device and return once it has been played.",
    )
    _text_options(snd)
    _device_option(snd, "output")

    lst = commands.add_parser(
        "listen",
        help="decode the input device live",
        description="Print each message heard on the input device, with the time it was heard, until "
        "interrupted (Ctrl-C) or --seconds or --count is reached.",
    )
    _mode_option(lst, "all")
    _rate_option(lst)
    _receiver_options(lst)
    _printing_options(lst)
    _device_option(lst, "input")
    lst.add_argument("--seconds", type=_positive(float, "number of seconds"), help="stop after this much audio")
    lst.add_argument("--count", type=_positive(int, "number of messages"), help="stop after this many messages")

    commands.add_parser(
        "devices",
        help="list the sound devices",
        description="List the sound devices PortAudio finds: number, channels, default rate and defaults.",
    )

    demo = commands.add_parser(
        "demo",
        help="send a message through a simulated room and decode it",
        description="Encode a message, pass it through a simulated room (reverberation and white noise "
        "made in code) and decode it, printing both sides.",
    )
    demo.add_argument("--text", default="hello1234", help="text to send (default hello1234)")
    _mode_option(demo, "audible")
    _rate_option(demo)
    demo.add_argument("--snr", type=float, default=20.0, help="signal-to-noise ratio in dB (default 20)")
    demo.add_argument("--decay", type=float, default=0.05, help="reverberation time in seconds (default 0.05)")
    demo.add_argument("--seed", type=int, default=1, help="seed of the room's noise")
    demo.add_argument(
        "-o",
        "--output",
        metavar="FILE",
        help="also save the room's recording (format from the extension, as for encode)",
    )
    return parser


def _custom_settings(args: argparse.Namespace) -> Optional[Tuple[float, int]]:
    if args.base_freq is None and args.separation is None:
        return None
    if _plan.check_mode(args.mode) != "custom":
        raise UsageError("--base-freq and --separation apply to --mode custom only")
    return (12000.0 if args.base_freq is None else args.base_freq, 1 if args.separation is None else args.separation)


def _apply_custom(args: argparse.Namespace) -> None:
    settings = _custom_settings(args)
    if settings is not None:
        set_custom_base_frequency(*settings)


def _check_custom_band(args: argparse.Namespace) -> None:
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


def _device(name: Optional[str]) -> Union[int, str, None]:
    return int(name) if name is not None and name.isdigit() else name


def _texts(args: argparse.Namespace) -> Iterator[str]:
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


def _encoded(args: argparse.Namespace, text: str) -> np.ndarray:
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


# Quiet between messages sent one after another.
GAP_SECONDS = 0.25


# --------------------------------------------------------------------------
# Output


def _figure(value: float) -> Optional[float]:
    """A figure of a JSON record: every one rounded alike."""
    return round(value, 4) if math.isfinite(value) else None


# The fields of a JSON record, in order.
_RECORD_FIELDS = (
    "file",
    "clock",
    "time",
    "text",
    "ok",
    "confidence",
    "error_confidence",
    "noise_db",
    "volume_db",
    "mode",
    "drift",
)


def format_message(
    message: Message,
    source: Optional[str] = None,
    as_json: bool = False,
    clock: Optional[datetime.datetime] = None,
) -> str:
    """One line for ``message``: heard in ``source`` (a file name) or at
    ``clock`` (wall-clock time of its start), as text or JSON."""
    if as_json:
        record = {
            "file": source,
            "clock": None if clock is None else clock.isoformat(timespec="milliseconds"),
            "time": _figure(message.time),
            "text": message.text,
            "ok": message.ok,
            "confidence": _figure(message.confidence),
            "error_confidence": _figure(message.error_confidence),
            "noise_db": _figure(message.noise_db),
            "volume_db": _figure(message.volume_db),
            "mode": message.mode,
            "drift": _figure(message.drift),
        }
        for key in ("file", "clock"):
            if record[key] is None:
                del record[key]
        return json.dumps(record)
    line = (
        f"{message.time:9.3f}s  {message.text}  check {message.check:3}  confidence {message.confidence:.2f}  "
        f"error {message.error_confidence:.2f}  noise {message.noise_db:5.1f} dB  "
        f"volume {message.volume_db:6.1f} dB  {message.mode}"
    )
    # The sender's clock as estimated, when it is off by 0.05 % or more.
    drift = f"{100.0 * (message.drift - 1.0):+.1f}"
    if drift not in ("+0.0", "-0.0"):
        line += f"  drift {drift} %"
    if clock is not None:
        line = f"{clock:%Y-%m-%d %H:%M:%S.%f}"[:-3] + "  " + line
    return f"{source}: {line}" if source else line


def format_nothing(source: str, as_json: bool = False) -> str:
    """The line for a file in which nothing was found (--every-file)."""
    if as_json:
        return json.dumps(
            {field: {"file": source, "ok": False}.get(field) for field in _RECORD_FIELDS if field != "clock"}
        )
    return f"{source}: no message"


def _show_event(event: Event, rate: int) -> None:
    """A start or a token as it is decided (--verbose), on standard error."""
    if isinstance(event, StartFound):
        print(f"{event.start / rate:9.3f}s  start heard", file=sys.stderr, flush=True)
    elif isinstance(event, TokenDecided):
        print(f"{event.at / rate:9.3f}s  token {event.position:2} of 18: {event.symbol}", file=sys.stderr, flush=True)


class _Progress:
    """A progress bar on stderr, drawn only when stderr is a terminal and
    the recording is long enough to wait for."""

    def __init__(self, label: str, stream: TextIO, seconds_of_audio: float) -> None:
        self._label = label
        self._stream = stream
        self._on = stream.isatty() and seconds_of_audio > 30.0
        self._last = 0.0

    def __call__(self, fraction: float) -> None:
        now = time.monotonic()
        if not self._on or now - self._last < 0.1:
            return
        self._last = now
        filled = int(fraction * 30)
        self._stream.write(f"\r{self._label} [{'#' * filled}{'.' * (30 - filled)}] {fraction:4.0%}")
        self._stream.flush()

    def clear(self) -> None:
        if self._on and self._last:
            self._stream.write("\r\x1b[K")
            self._stream.flush()
            self._last = 0.0


# --------------------------------------------------------------------------
# Commands


def cmd_encode(args: argparse.Namespace) -> int:
    _apply_custom(args)
    _check_custom_band(args)
    write, streamed = _writer(args)
    gap = np.zeros(int(GAP_SECONDS * args.rate), np.float32)
    messages = (
        np.concatenate([gap, _encoded(args, text)]) if n else _encoded(args, text)
        for n, text in enumerate(_texts(args))
    )
    if streamed:  # each message as soon as its line is read
        for samples in messages:
            write(samples)
    else:
        write(np.concatenate(list(messages)))
    return EXIT_FOUND


def _writer(args: argparse.Namespace) -> Tuple[Callable[[np.ndarray], None], bool]:
    """What writes the samples where --output says, checked before anything
    is encoded, and whether it takes them piece by piece (standard output)
    rather than all at once (a file)."""
    if args.output != STDIO:
        name, subtype = _output.choose(args.output, args.format, args.subtype)
        return (lambda samples: _output.write(samples, args.rate, args.output, name, subtype)), False
    if args.format not in (None, "raw"):
        raise UsageError("'-o -' writes raw samples (f32 or s16); leave out --format or use --format raw")
    _, sample_format = _output.choose(STDIO, "raw", args.subtype)
    if sys.stdout.isatty():
        raise UsageError("'-o -' writes binary samples, not for a terminal: redirect or pipe it (-o - | aplay ...)")

    return (lambda samples: _to_stdout(_output.raw_bytes(samples, sample_format))), True


@contextlib.contextmanager
def _stdout_errors() -> Iterator[None]:
    """A reader that went away ends the command; any other failure to write
    standard output is one error line."""
    try:
        yield
    except BrokenPipeError:
        raise _StdoutGone() from None
    except OSError as exc:
        raise _StdoutFailed(f"cannot write standard output: {_output.cause(exc, STDIO)}") from None


def _to_stdout(data: bytes) -> None:
    """Writes ``data`` to standard output, every byte checked."""
    with _stdout_errors():
        sys.stdout.flush()
        try:
            descriptor = sys.stdout.fileno()
        except (AttributeError, OSError, ValueError):  # a stream without one (captured)
            sys.stdout.buffer.write(data)
            sys.stdout.buffer.flush()
        else:
            _output.write_all(descriptor, data)


def _say(line: str) -> None:
    """Prints ``line`` on standard output; the flush writes all of it or fails."""
    with _stdout_errors():
        print(line, flush=True)


def _decode_options(args: argparse.Namespace) -> dict:
    return dict(mode=args.mode, drift=args.drift, fast=args.fast, rate=args.rate, sample_format=args.format)


def _show_guesses() -> None:
    """A sample format the decoding had to guess, said in one line on
    standard error each time."""

    def show(
        message: Union[Warning, str],
        category: type,
        filename: str,
        lineno: int,
        file: Optional[TextIO] = None,
        line: Optional[str] = None,
    ) -> None:
        print(f"qelsdk decode: note: {message}", file=sys.stderr, flush=True)

    warnings.simplefilter("always", _files.GuessedFormat)
    warnings.showwarning = show


def _source(path: str) -> _files.Source:
    return sys.stdin.buffer if path == STDIO else path


def cmd_decode(args: argparse.Namespace) -> int:
    _plan.check_mode(args.mode)
    settings = _custom_settings(args)
    if args.files.count(STDIO) > 1:
        raise UsageError("standard input ('-') can be read once")
    if STDIO in args.files and args.jobs > 1:
        raise UsageError("--jobs decodes named files; read standard input ('-') alone")
    if STDIO in args.files and (sys.stdin is None or sys.stdin.isatty()):
        raise UsageError("standard input ('-') is a terminal or closed; pipe or redirect audio into it")
    if args.verbose and args.jobs > 1 and len(args.files) > 1:
        raise UsageError("--verbose shows one file's events as they come; leave out --jobs")
    if settings is not None:
        set_custom_base_frequency(*settings)
    _show_guesses()
    label = len(args.files) > 1 or args.json
    results = _in_pool(args, settings) if args.jobs > 1 and len(args.files) > 1 else _in_turn(args)
    found, failed = False, False
    for path, messages in zip(args.files, results):
        printed = False
        try:
            for message in messages:
                found = found or message.ok
                if message.ok or args.damaged:
                    _say(format_message(message, path if label else None, args.json))
                    printed = True
        except _Failed as exc:
            print(f"qelsdk decode: error: {exc}", file=sys.stderr)
            failed = True
            continue
        if args.every_file and not printed:
            _say(format_nothing(path, args.json))
    if failed:
        return EXIT_USAGE
    return EXIT_FOUND if found else EXIT_NONE


class _Failed(Exception):
    """A recording that could not be decoded: the line saying why."""


def _problem(path: str, exc: Exception) -> str:
    name = "standard input" if path == STDIO else repr(path)
    if isinstance(exc, ValueError):  # a rate or an argument the recording cannot serve
        return f"{name}: {exc}"
    return f"cannot read {name}: {_files.reason(exc)}"


def _in_turn(args: argparse.Namespace) -> Iterator[Iterable[Message]]:
    """Each file's messages as they are decoded."""
    for path in args.files:
        raw_or_quiet = args.quiet or args.format is not None or path == STDIO
        progress = _Progress(os.path.basename(path), sys.stderr, 0.0 if raw_or_quiet else _files.known_length(path))
        shown = _show_event if args.verbose else None
        decoded = _files.decode_file(_source(path), progress=progress, on_event=shown, **_decode_options(args))
        yield _reported(path, decoded, progress)


def _reported(path: str, messages: Iterator[Message], progress: _Progress) -> Iterator[Message]:
    """The messages with the bar cleared before each; a recording that
    cannot be read or served ends them with _Failed."""
    try:
        for message in messages:
            progress.clear()
            yield message
    except _READ_ERRORS as exc:
        raise _Failed(_problem(path, exc)) from None
    finally:
        progress.clear()


def _in_pool(args: argparse.Namespace, settings: Optional[Tuple[float, int]]) -> Iterator[Iterable[Message]]:
    """Each file's messages, decoded by a pool of processes, in input order."""
    context = multiprocessing.get_context("spawn")  # the engine holds no state a fork should copy
    pool = context.Pool(min(args.jobs, len(args.files)), initializer=_worker_setup, initargs=(settings,))
    try:
        options = _decode_options(args)
        for messages, error in pool.imap(_decode_whole, [(path, options) for path in args.files]):
            yield _replayed(messages, error)
        pool.close()
    finally:
        pool.terminate()
        pool.join()


def _worker_setup(settings: Optional[Tuple[float, int]]) -> None:
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the command line answers Ctrl-C for the pool
    _show_guesses()
    if settings is not None:
        set_custom_base_frequency(*settings)


def _decode_whole(job: Tuple[str, dict]) -> Tuple[List[Message], Optional[str]]:
    path, options = job
    messages: List[Message] = []
    try:
        messages.extend(_files.decode_file(path, **options))
    except _READ_ERRORS as exc:
        return messages, _problem(path, exc)
    return messages, None


def _replayed(messages: List[Message], problem: Optional[str]) -> Iterator[Message]:
    yield from messages
    if problem is not None:
        raise _Failed(problem)


def cmd_scan(args: argparse.Namespace) -> int:
    from ._scan import _command as scan_command

    _plan.check_mode(args.mode)
    return scan_command.run(args, _custom_settings(args), _decode_options(args))


def cmd_send(args: argparse.Namespace) -> int:
    from . import devices

    _apply_custom(args)
    _check_custom_band(args)
    device = _device(args.device)
    for text in _texts(args):  # each as soon as its line is read
        devices.play(_encoded(args, text), args.rate, device)
    return EXIT_FOUND


def cmd_listen(args: argparse.Namespace) -> int:
    from . import devices

    _apply_custom(args)
    _plan.check_rate(args.rate, _plan.check_mode(args.mode))
    _check_custom_band(args)
    found, count = False, 0

    def ready() -> None:
        if not args.quiet:
            where = f"device {args.device}" if args.device else "the default input"
            print(
                f"qelsdk listen: listening on {where} at {args.rate} Hz, {args.mode} mode (Ctrl-C stops)",
                file=sys.stderr,
                flush=True,
            )

    heard = devices.listen_timed(
        mode=args.mode,
        rate=args.rate,
        device=_device(args.device),
        seconds=args.seconds,
        ready=ready,
        drift=args.drift,
        fast=args.fast,
    )
    try:
        for clock, message in heard:
            found = found or message.ok
            if not (message.ok or args.damaged):
                continue
            _say(format_message(message, as_json=args.json, clock=clock))
            count += 1
            if args.count is not None and count >= args.count:
                break
    except KeyboardInterrupt:  # the normal end of listening
        pass
    return EXIT_FOUND if found else EXIT_NONE


def cmd_devices(args: argparse.Namespace) -> int:
    from . import devices

    found = devices.list_devices()
    if not found:
        raise UsageError("PortAudio finds no sound device (no sound card, or no sound server running)")
    for device in found:
        defaults = [
            name
            for name, on in (("default input", device.default_input), ("default output", device.default_output))
            if on
        ]
        print(
            f"{device.index:3}  {device.name}  in {device.inputs}  out {device.outputs}  {device.rate:g} Hz"
            + (f"  ({', '.join(defaults)})" if defaults else "")
        )
    return EXIT_FOUND


def cmd_demo(args: argparse.Namespace) -> int:
    _apply_custom(args)
    _check_custom_band(args)
    sent = encode(args.text, mode=args.mode, rate=args.rate)
    room = simulate_room(sent, args.rate, snr_db=args.snr, decay=args.decay, seed=args.seed)
    if args.output:
        _output.write(room, args.rate, args.output, *_output.choose(args.output, None, None))
    mode = _plan.check_mode(args.mode)
    print(f"sent      {args.text}  ({mode} mode, {args.rate} Hz, {sent.size / args.rate:.2f} s)")
    print(f"room      reverberation {args.decay * 1000:.0f} ms, white noise at {args.snr:g} dB SNR")
    with Receiver(mode, args.rate) as receiver:
        messages = list(receiver.messages([room]))
    if not messages:
        print("received  nothing")
        return EXIT_NONE
    for message in messages:
        print(f"received  {message.text}  check {message.check}  at {message.time:.3f} s  ({message.mode} mode)")
        print(
            f"          confidence {message.confidence:.2f}  error {message.error_confidence:.2f}  "
            f"noise {message.noise_db:.1f} dB  volume {message.volume_db:.1f} dB"
        )
    good = any(m.ok and m.text == args.text.lower() for m in messages)
    return EXIT_FOUND if good else EXIT_NONE


COMMANDS: dict = {
    "encode": cmd_encode,
    "decode": cmd_decode,
    "scan": cmd_scan,
    "send": cmd_send,
    "listen": cmd_listen,
    "devices": cmd_devices,
    "demo": cmd_demo,
}


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the command line; returns the exit status."""
    from .devices import DeviceError, DeviceSupportMissing

    try:
        args = build_parser().parse_args(argv)
    except SystemExit as exit_request:  # --help, --version, or an argument argparse refused
        return exit_request.code if isinstance(exit_request.code, int) else EXIT_USAGE
    try:
        return COMMANDS[args.command](args)
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
    except _StdoutGone:
        # The reader went away (decode | head): done.
        _silence_stdout()
        return EXIT_FOUND
    except (UsageError, _output.OutputError, ValueError, DeviceSupportMissing, DeviceError, OSError) as exc:
        if isinstance(exc, _StdoutFailed):
            _silence_stdout()
        said = exc.strerror.lower() if isinstance(exc, OSError) and exc.strerror else exc
        print(f"qelsdk {args.command}: error: {said}", file=sys.stderr)
        return EXIT_USAGE


def _silence_stdout() -> None:
    """Points standard output at nothing, so that the interpreter's last
    flush of what it holds stays quiet."""
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    except (AttributeError, OSError, ValueError):  # a stream without a descriptor (captured)
        pass


def run() -> NoReturn:
    """`python -m qelsdk`: the command line (the console script starts at _qelsdk_entry)."""
    sys.exit(main())
