"""The commands on files and streams: encode (to a file or standard
output), decode (files, standard input, FIFOs; one after another or in a
pool of processes), scan (an archive, on Dask) and demo (a simulated
room)."""

from __future__ import annotations

import argparse
import multiprocessing
import os
import signal
import sys
from typing import Callable, Iterable, Iterator, List, Optional, Tuple

import numpy as np

from .. import _files, _output, _plan
from .._encoding import encode
from .._events import Message
from .._files import STDIO
from .._receiving import Receiver
from .._room import simulate_room
from .._scan import _command as scan_command
from .._settings import set_custom_base_frequency
from ._arguments import (
    EXIT_FOUND,
    EXIT_NONE,
    EXIT_USAGE,
    Command,
    UsageError,
    apply_custom,
    check_custom_band,
    custom_settings,
    mode_option,
    positive,
    printing_options,
    rate_option,
    raw_options,
    receiver_options,
)
from ._printing import Progress, format_message, format_nothing, say, show_event, show_guesses, to_stdout
from ._sending import encoded, text_options, texts

# --------------------------------------------------------------------------
# encode

# Quiet between messages sent one after another.
GAP_SECONDS = 0.25


def _encode_options(parser: argparse.ArgumentParser) -> None:
    text_options(parser)
    parser.add_argument(
        "-o",
        "--output",
        required=True,
        metavar="FILE",
        help=f"output file, its format from the extension ({', '.join('.' + name for name in _output.FORMATS)}); "
        "'-' writes raw samples to standard output",
    )
    parser.add_argument("--format", choices=tuple(_output.FORMATS), help="file format instead of the extension's")
    parser.add_argument(
        "--subtype",
        choices=tuple(_output.SAMPLE_FORMATS),
        help="sample format: f32 (float), s24 or s16 (PCM); default f32 for wav, aiff and raw, s24 for flac",
    )


def cmd_encode(args: argparse.Namespace) -> int:
    apply_custom(args)
    check_custom_band(args)
    write, streamed = _writer(args)
    gap = np.zeros(int(GAP_SECONDS * args.rate), np.float32)
    messages = (
        np.concatenate([gap, encoded(args, text)]) if n else encoded(args, text) for n, text in enumerate(texts(args))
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

    return (lambda samples: to_stdout(_output.raw_bytes(samples, sample_format))), True


ENCODE = Command(
    help="write a message to an audio file",
    description="Write the message for TEXT to an audio file, or its raw samples to standard output.",
    options=_encode_options,
    run=cmd_encode,
)


# --------------------------------------------------------------------------
# decode


def _rates_needed() -> str:
    lowest, highest = _plan.INPUT_RATES
    bands = ", ".join(f"{band} from {rate} Hz" for band, rate in _plan.LOWEST_INPUT_RATES.items())
    return f"{lowest} to {highest} Hz: {bands}"


def _decode_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("files", nargs="+", metavar="FILE", help="a recording; '-' reads standard input")
    mode_option(parser, "all")
    receiver_options(parser)
    printing_options(parser)
    raw_options(parser)
    parser.add_argument(
        "-j",
        "--jobs",
        type=positive(int, "number of processes"),
        default=1,
        metavar="N",
        help="decode N files at once in N processes (output in input order)",
    )
    parser.add_argument(
        "--every-file",
        action="store_true",
        help="also print a line for each file in which nothing was printed (JSON: a record with file and ok "
        "false, every other field null)",
    )
    parser.add_argument(
        "-v",
        "--verbose",
        action="store_true",
        help="show on standard error each start heard and each token as it is decided",
    )


def _decoding(args: argparse.Namespace) -> dict:
    """The keyword arguments of decode_file that the options give."""
    return dict(mode=args.mode, drift=args.drift, fast=args.fast, rate=args.rate, sample_format=args.format)


def _source(path: str) -> _files.Source:
    return sys.stdin.buffer if path == STDIO else path


def cmd_decode(args: argparse.Namespace) -> int:
    _plan.check_mode(args.mode)
    settings = custom_settings(args)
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
    show_guesses()
    label = len(args.files) > 1 or args.json
    results = _in_pool(args, settings) if args.jobs > 1 and len(args.files) > 1 else _in_turn(args)
    found, failed = False, False
    for path, messages in zip(args.files, results):
        printed = False
        try:
            for message in messages:
                found = found or message.ok
                if message.ok or args.damaged:
                    say(format_message(message, path if label else None, args.json))
                    printed = True
        except _Failed as exc:
            print(f"qelsdk decode: error: {exc}", file=sys.stderr)
            failed = True
            continue
        if args.every_file and not printed:
            say(format_nothing(path, args.json))
    if failed:
        return EXIT_USAGE
    return EXIT_FOUND if found else EXIT_NONE


class _Failed(Exception):
    """A recording that could not be decoded: the line saying why."""


def _in_turn(args: argparse.Namespace) -> Iterator[Iterable[Message]]:
    """Each file's messages as they are decoded."""
    for path in args.files:
        raw_or_quiet = args.quiet or args.format is not None or path == STDIO
        progress = Progress(os.path.basename(path), sys.stderr, 0.0 if raw_or_quiet else _files.known_length(path))
        shown = show_event if args.verbose else None
        decoded = _files.decode_file(_source(path), progress=progress, on_event=shown, **_decoding(args))
        yield _reported(path, decoded, progress)


def _reported(path: str, messages: Iterator[Message], progress: Progress) -> Iterator[Message]:
    """The messages with the bar cleared before each; a recording that
    cannot be read or served ends them with _Failed."""
    try:
        for message in messages:
            progress.clear()
            yield message
    except _files.READ_ERRORS as exc:
        raise _Failed(_files.problem(path, exc)) from None
    finally:
        progress.clear()


def _in_pool(args: argparse.Namespace, settings: Optional[Tuple[float, int]]) -> Iterator[Iterable[Message]]:
    """Each file's messages, decoded by a pool of processes, in input order."""
    context = multiprocessing.get_context("spawn")  # the engine holds no state a fork should copy
    pool = context.Pool(min(args.jobs, len(args.files)), initializer=_worker_setup, initargs=(settings,))
    try:
        options = _decoding(args)
        for messages, error in pool.imap(_decode_whole, [(path, options) for path in args.files]):
            yield _replayed(messages, error)
        pool.close()
    finally:
        pool.terminate()
        pool.join()


def _worker_setup(settings: Optional[Tuple[float, int]]) -> None:
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the command line answers Ctrl-C for the pool
    show_guesses()
    if settings is not None:
        set_custom_base_frequency(*settings)


def _decode_whole(job: Tuple[str, dict]) -> Tuple[List[Message], Optional[str]]:
    path, options = job
    messages: List[Message] = []
    try:
        messages.extend(_files.decode_file(path, **options))
    except _files.READ_ERRORS as exc:
        return messages, _files.problem(path, exc)
    return messages, None


def _replayed(messages: List[Message], problem: Optional[str]) -> Iterator[Message]:
    yield from messages
    if problem is not None:
        raise _Failed(problem)


DECODE = Command(
    help="find messages in recordings",
    description="Print one line per message found in each FILE: any format libsndfile reads (and ffmpeg, "
    f"when installed), any channels, any rate that carries the mode's band ({_rates_needed()}). "
    "'-' reads standard input; "
    "pipes and FIFOs are decoded while they are read. Headerless input (.raw files, streams without a "
    "header) is read as raw mono samples, --format at --rate.",
    options=_decode_options,
    run=cmd_decode,
)


# --------------------------------------------------------------------------
# scan


def _scan_options(parser: argparse.ArgumentParser) -> None:
    mode_option(parser, "all")
    receiver_options(parser)
    raw_options(parser)
    scan_command.add_options(parser, positive)


def cmd_scan(args: argparse.Namespace) -> int:
    _plan.check_mode(args.mode)
    return scan_command.run(args, custom_settings(args), _decoding(args))


SCAN = Command(
    help="find every message in an archive of recordings, as a table",
    description=scan_command.DESCRIPTION,
    options=_scan_options,
    run=cmd_scan,
)


# --------------------------------------------------------------------------
# demo


def _demo_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--text", default="hello1234", help="text to send (default hello1234)")
    mode_option(parser, "audible")
    rate_option(parser)
    parser.add_argument("--snr", type=float, default=20.0, help="signal-to-noise ratio in dB (default 20)")
    parser.add_argument("--decay", type=float, default=0.05, help="reverberation time in seconds (default 0.05)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the room's noise")
    parser.add_argument(
        "-o",
        "--output",
        metavar="FILE",
        help="also save the room's recording (format from the extension, as for encode)",
    )


def cmd_demo(args: argparse.Namespace) -> int:
    apply_custom(args)
    check_custom_band(args)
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


DEMO = Command(
    help="send a message through a simulated room and decode it",
    description="Encode a message, pass it through a simulated room (reverberation and white noise "
    "made in code) and decode it, printing both sides.",
    options=_demo_options,
    run=cmd_demo,
)
