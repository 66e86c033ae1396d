"""The commands on the sound devices: send (play a message), listen (decode
the input live) and devices (list them). The devices module, and PortAudio
with it, is loaded only when one of them runs."""

from __future__ import annotations

import argparse
import sys
from typing import Optional, Union

from .. import _plan
from .._receiving import check_listened
from ._arguments import (
    EXIT_FOUND,
    EXIT_NONE,
    Command,
    UsageError,
    apply_custom,
    check_custom_band,
    mode_option,
    positive,
    printing_options,
    rate_option,
    receiver_options,
)
from ._printing import format_message, say
from ._sending import encoded, text_options, texts


def _device_option(parser: argparse.ArgumentParser, direction: str) -> None:
    parser.add_argument(
        "--device",
        help=f"{direction} device: its number or a part of its name (default: the system's; see 'qelsdk devices')",
    )


def _device(name: Optional[str]) -> Union[int, str, None]:
    return int(name) if name is not None and name.isdigit() else name


# --------------------------------------------------------------------------
# send


def _send_options(parser: argparse.ArgumentParser) -> None:
    text_options(parser)
    _device_option(parser, "output")


def cmd_send(args: argparse.Namespace) -> int:
    from .. import devices

    apply_custom(args)
    check_custom_band(args)
    device = _device(args.device)
    for text in texts(args):  # each as soon as its line is read
        devices.play(encoded(args, text), args.rate, device)
    return EXIT_FOUND


SEND = Command(
    help="play a message on the output device",
    description="Play the message for TEXT on the output device and return once it has been played.",
    options=_send_options,
    run=cmd_send,
)


# --------------------------------------------------------------------------
# listen


def _listen_options(parser: argparse.ArgumentParser) -> None:
    mode_option(parser, "all")
    rate_option(parser, listening=True)
    receiver_options(parser)
    printing_options(parser)
    _device_option(parser, "input")
    parser.add_argument("--seconds", type=positive(float, "number of seconds"), help="stop after this much audio")
    parser.add_argument("--count", type=positive(int, "number of messages"), help="stop after this many messages")


def cmd_listen(args: argparse.Namespace) -> int:
    from .. import devices

    apply_custom(args)
    check_listened(_plan.check_mode(args.mode), _plan.check_input_rate(args.rate))
    check_custom_band(args)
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
            say(format_message(message, as_json=args.json, clock=clock))
            count += 1
            if args.count is not None and count >= args.count:
                break
    except KeyboardInterrupt:  # the normal end of listening
        pass
    return EXIT_FOUND if found else EXIT_NONE


LISTEN = Command(
    help="decode the input device live",
    description="Print each message heard on the input device, with the time it was heard, until "
    "interrupted (Ctrl-C) or --seconds or --count is reached.",
    options=_listen_options,
    run=cmd_listen,
)


# --------------------------------------------------------------------------
# devices


def cmd_devices(args: argparse.Namespace) -> int:
    from .. import devices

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


DEVICES = Command(
    help="list the sound devices",
    description="List the sound devices PortAudio finds: number, channels, default rate and defaults.",
    options=lambda parser: None,
    run=cmd_devices,
)
