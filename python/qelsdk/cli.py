"""The ``qelsdk`` command: encode, decode, send, listen, demo.

Exit status: 0 when the command did its job (for decode and listen: at least
one message with a good check was found), 1 when no good message was found,
2 for a bad argument, an unreadable file or a device that cannot be used.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import sys
import time
from typing import NoReturn, Optional, Sequence, TextIO, Union

import numpy as np

from . import _codec, _plan
from ._codec import Message, Receiver, encode
from ._files import decode_file
from ._room import simulate_room

EXIT_FOUND, EXIT_NONE, EXIT_USAGE = 0, 1, 2


class UsageError(Exception):
    """A bad argument: reported on one line, exit status 2."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.exit(EXIT_USAGE, f"{self.prog}: error: {message}\n")


# --------------------------------------------------------------------------
# Arguments


def _mode_option(parser: argparse.ArgumentParser, default: str) -> None:
    parser.add_argument("--mode", default=default, help=f"{', '.join(_plan.MODES)} (default {default})")
    parser.add_argument(
        "--base-freq", type=float, metavar="HZ", help="custom mode: frequency of the lowest tone (default 12000)"
    )
    parser.add_argument("--separation", type=int, metavar="N", help="custom mode: tone spacing setting (default 1)")


def _rate_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--rate",
        type=int,
        default=48000,
        help="sampling rate in Hz: 48000 (default) or 44100; 22050 and 11050 for low bands",
    )


def _ratios(text: str) -> tuple:
    try:
        return tuple(float(part) for part in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"expected comma-separated clock ratios such as 0.99,1.01, not {text!r}"
        ) from None


def _receiver_options(parser: argparse.ArgumentParser) -> None:
    search = parser.add_mutually_exclusive_group()
    search.add_argument(
        "--drift",
        type=_ratios,
        default=True,
        metavar="RATIOS",
        help="sender clock ratios searched beside the nominal engine, comma-separated, "
        "each within 0.95-1.05 (default 0.9925,1.0075: senders up to 1%% fast or slow)",
    )
    search.add_argument(
        "--no-drift",
        dest="drift",
        action="store_false",
        help="no drift search: the nominal engine alone, a third of the work",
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


def _encode_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("text", help="9 symbols: digits 0-9 and letters a-v")
    _mode_option(parser, "audible")
    _rate_option(parser)
    parser.add_argument("--melody", metavar="SYMBOLS", help="mix a melody, one note per symbol")
    parser.add_argument("--random-notes", action="store_true", help="add random gliding notes")


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="qelsdk", description="Data over sound: send nine-symbol texts as audio and decode them.")
    commands = parser.add_subparsers(dest="command", required=True, parser_class=_Parser, metavar="COMMAND")

    enc = commands.add_parser(
        "encode", help="write a message to an audio file", description="Write the message for TEXT to an audio file."
    )
    _encode_options(enc)
    enc.add_argument(
        "-o", "--output", required=True, metavar="FILE", help="output file; '-' writes raw float32 samples to stdout"
    )
    enc.add_argument(
        "--format",
        choices=("wav", "flac", "raw"),
        help="file format (default: from the file name, else wav); wav holds float32, flac 24-bit, raw native float32",
    )

    dec = commands.add_parser(
        "decode",
        help="find messages in audio files",
        description="Print one line per message found in each FILE "
        "(any format libsndfile reads, any channels and rate).",
    )
    dec.add_argument("files", nargs="+", metavar="FILE")
    _mode_option(dec, "all")
    _receiver_options(dec)
    dec.add_argument("--json", action="store_true", help="print one JSON object per message")

    snd = commands.add_parser("send", help="play a message on the output device")
    _encode_options(snd)
    snd.add_argument("--device", help="output device name or number (default: the system's)")

    lst = commands.add_parser(
        "listen",
        help="decode the input device live",
        description="Print each message heard on the input device until interrupted.",
    )
    _mode_option(lst, "all")
    _rate_option(lst)
    _receiver_options(lst)
    lst.add_argument("--device", help="input device name or number (default: the system's)")
    lst.add_argument("--seconds", type=float, help="stop after this much audio")
    lst.add_argument("--count", type=int, help="stop after this many messages")
    lst.add_argument("--json", action="store_true", help="print one JSON object per message")

    demo = commands.add_parser("demo", help="send a message through a simulated room and decode it")
    demo.add_argument("--text", default="hello1234", help="text to send (default hello1234)")
    _mode_option(demo, "audible")
    _rate_option(demo)
    demo.add_argument("--snr", type=float, default=20.0, help="signal-to-noise ratio in dB (default 20)")
    demo.add_argument("--decay", type=float, default=0.05, help="reverberation time in seconds (default 0.05)")
    demo.add_argument("--seed", type=int, default=1, help="seed of the room's noise")
    demo.add_argument("-o", "--output", metavar="FILE", help="also save the room's recording (WAV)")
    return parser


def _apply_custom(args: argparse.Namespace) -> None:
    if args.base_freq is None and args.separation is None:
        return
    if _plan.check_mode(args.mode) != "custom":
        raise UsageError("--base-freq and --separation apply to --mode custom only")
    _codec.set_custom_base_frequency(
        12000.0 if args.base_freq is None else args.base_freq, 1 if args.separation is None else args.separation
    )


def _device(name: Optional[str]) -> Union[int, str, None]:
    return int(name) if name is not None and name.isdigit() else name


# --------------------------------------------------------------------------
# Output


def _figure(value: float) -> Optional[float]:
    return round(value, 4) if math.isfinite(value) else None


def format_message(message: Message, source: Optional[str] = None, as_json: bool = False) -> str:
    if as_json:
        record = {
            "file": source,
            "time": round(message.time, 4),
            "text": message.text,
            "check": message.check,
            "confidence": _figure(message.confidence),
            "error_confidence": _figure(message.error_confidence),
            "noise_db": _figure(message.noise_db),
            "volume_db": _figure(message.volume_db),
            "mode": message.mode,
            "drift": message.drift,
        }
        if source is None:
            del record["file"]
        return json.dumps(record)
    line = (
        f"{message.time:9.3f}s  {message.text}  check {message.check:3}  confidence {message.confidence:.2f}  "
        f"error {message.error_confidence:.2f}  noise {message.noise_db:5.1f} dB  "
        f"volume {message.volume_db:6.1f} dB  {message.mode}"
    )
    if message.drift != 1.0:
        line += f"  drift {100.0 * (message.drift - 1.0):+.2f} %"
    return f"{source}: {line}" if source else line


class _Progress:
    """A progress bar on stderr, drawn only when stderr is a terminal and
    the file is long enough to wait for."""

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


# --------------------------------------------------------------------------
# Commands


def _write_samples(samples: np.ndarray, rate: int, output: str, fmt: Optional[str]) -> None:
    if output == "-":
        if fmt not in (None, "raw"):
            raise UsageError("'-o -' writes raw float32 samples; leave out --format or use --format raw")
        sys.stdout.buffer.write(samples.astype(np.float32).tobytes())
        sys.stdout.buffer.flush()
        return
    if fmt is None:
        extension = os.path.splitext(output)[1].lower().lstrip(".")
        fmt = extension if extension in ("wav", "flac", "raw") else "wav"
    if fmt == "raw":
        samples.astype(np.float32).tofile(output)
        return
    import soundfile

    # Integer formats wrap around instead of clipping; overlays can pass 1.0.
    data = samples if fmt == "wav" else np.clip(samples, -1.0, 1.0)
    subtype = "FLOAT" if fmt == "wav" else "PCM_24"
    try:
        soundfile.write(output, data, rate, subtype=subtype, format=fmt.upper())
    except (RuntimeError, OSError) as exc:
        raise UsageError(f"cannot write {output!r}: {exc}") from exc


def cmd_encode(args: argparse.Namespace) -> int:
    _apply_custom(args)
    samples = encode(args.text, mode=args.mode, rate=args.rate, melody=args.melody, random_notes=args.random_notes)
    _write_samples(samples, args.rate, args.output, args.format)
    return EXIT_FOUND


def _seconds_of(path: str) -> float:
    import soundfile

    info = soundfile.info(path)
    return info.frames / info.samplerate if info.samplerate else 0.0


def cmd_decode(args: argparse.Namespace) -> int:
    _apply_custom(args)
    _plan.check_mode(args.mode)
    found, failed = False, False
    label = len(args.files) > 1 or args.json
    for path in args.files:
        try:
            _check_readable(path)
            progress = _Progress(os.path.basename(path), sys.stderr, _seconds_of(path))
            try:
                for message in decode_file(path, mode=args.mode, progress=progress, drift=args.drift, fast=args.fast):
                    progress.clear()
                    print(format_message(message, path if label else None, args.json), flush=True)
                    found = found or message.ok
            finally:
                progress.clear()
        except (OSError, RuntimeError) as exc:  # RuntimeError: libsndfile's errors
            print(f"qelsdk decode: error: cannot read {path!r}: {_reason(exc)}", file=sys.stderr)
            failed = True
    if failed:
        return EXIT_USAGE
    return EXIT_FOUND if found else EXIT_NONE


def _check_readable(path: str) -> None:
    if os.path.isdir(path):
        raise IsADirectoryError(21, "is a directory")
    with open(path, "rb"):
        pass


def _reason(exc: Exception) -> str:
    if isinstance(exc, OSError) and exc.strerror:
        return exc.strerror.lower()
    text = str(exc).strip().splitlines()[-1] if str(exc).strip() else type(exc).__name__
    if text.startswith("Error opening") and ": " in text:
        text = text.split(": ", 1)[1]
    return text[:1].lower() + text[1:].rstrip(".")


def cmd_send(args: argparse.Namespace) -> int:
    from . import devices

    _apply_custom(args)
    devices.send(
        args.text,
        mode=args.mode,
        rate=args.rate,
        device=_device(args.device),
        melody=args.melody,
        random_notes=args.random_notes,
    )
    return EXIT_FOUND


def cmd_listen(args: argparse.Namespace) -> int:
    from . import devices

    _apply_custom(args)
    _plan.check_rate(args.rate, _plan.check_mode(args.mode))
    found, count = False, 0
    try:

        def ready() -> None:
            print(
                f"qelsdk listen: listening on {args.device or 'the default input'} at {args.rate} Hz, "
                f"{args.mode} mode (Ctrl-C stops)",
                file=sys.stderr,
                flush=True,
            )

        for message in devices.listen(
            mode=args.mode,
            rate=args.rate,
            device=_device(args.device),
            seconds=args.seconds,
            ready=ready,
            drift=args.drift,
            fast=args.fast,
        ):
            print(format_message(message, as_json=args.json), flush=True)
            found = found or message.ok
            count += 1
            if args.count is not None and count >= args.count:
                break
    except KeyboardInterrupt:
        pass
    return EXIT_FOUND if found else EXIT_NONE


def cmd_demo(args: argparse.Namespace) -> int:
    _apply_custom(args)
    sent = encode(args.text, mode=args.mode, rate=args.rate)
    room = simulate_room(sent, args.rate, snr_db=args.snr, decay=args.decay, seed=args.seed)
    if args.output:
        import soundfile

        soundfile.write(args.output, room, args.rate, subtype="FLOAT")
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


COMMANDS: dict = {"encode": cmd_encode, "decode": cmd_decode, "send": cmd_send, "listen": cmd_listen, "demo": cmd_demo}


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the command line; returns the exit status."""
    from .devices import DeviceError, DeviceSupportMissing

    try:
        args = build_parser().parse_args(argv)
    except SystemExit as exit_request:  # --help, or an argument argparse refused
        return exit_request.code if isinstance(exit_request.code, int) else EXIT_USAGE
    try:
        return COMMANDS[args.command](args)
    except (UsageError, ValueError, DeviceSupportMissing, DeviceError) as exc:
        print(f"qelsdk {args.command}: error: {exc}", file=sys.stderr)
        return EXIT_USAGE
    except BrokenPipeError:
        return EXIT_FOUND


def run() -> NoReturn:
    """Console-script entry point."""
    sys.exit(main())
