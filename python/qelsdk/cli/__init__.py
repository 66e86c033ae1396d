"""The ``qelsdk`` command: encode, decode, scan, send, listen, devices, demo.

Exit status: 0 when the command did its job (for decode and listen: at least
one message with a good check was found), 1 when no good message was found,
2 for a bad argument, an unreadable file, output that cannot be written (a
failed write leaves no file) or a device that cannot be used, 130 when
interrupted (Ctrl-C; listen ends there as it normally does). A reader of
standard output that goes away (decode | head) ends the command as done.

Each command is a row of COMMANDS, its options and its work in the module
of its concern: _file_commands (encode, decode, scan, demo) and
_device_commands (send, listen, devices), over the options several share
(_arguments, _sending) and what they print (_printing).
"""

from __future__ import annotations

import argparse
import sys
from typing import Dict, NoReturn, Optional, Sequence

from .. import _native, _output
from . import _device_commands, _file_commands
from ._arguments import EXIT_FOUND, EXIT_INTERRUPTED, EXIT_USAGE, Command, Parser, UsageError
from ._printing import StdoutFailed, StdoutGone, silence_stdout

COMMANDS: Dict[str, Command] = {
    "encode": _file_commands.ENCODE,
    "decode": _file_commands.DECODE,
    "scan": _file_commands.SCAN,
    "send": _device_commands.SEND,
    "listen": _device_commands.LISTEN,
    "devices": _device_commands.DEVICES,
    "demo": _file_commands.DEMO,
}


def build_parser() -> argparse.ArgumentParser:
    parser = Parser(prog="qelsdk", description="Data over sound: send nine-symbol texts as audio and decode them.")
    parser.add_argument(
        "--version", action="version", version=f"qelsdk {_native.VERSION} (engine: {_native.ENGINE_VERSION})"
    )
    commands = parser.add_subparsers(dest="command", required=True, parser_class=Parser, metavar="COMMAND")
    for name, command in COMMANDS.items():
        command.options(commands.add_parser(name, help=command.help, description=command.description))
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the command line; returns the exit status."""
    from ..devices import DeviceError, DeviceSupportMissing

    try:
        args = build_parser().parse_args(argv)
    except SystemExit as exit_request:  # --help, --version, or an argument argparse refused
        return exit_request.code if isinstance(exit_request.code, int) else EXIT_USAGE
    try:
        return COMMANDS[args.command].run(args)
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
    except StdoutGone:
        # The reader went away (decode | head): done.
        silence_stdout()
        return EXIT_FOUND
    except (UsageError, _output.OutputError, ValueError, DeviceSupportMissing, DeviceError, OSError) as exc:
        if isinstance(exc, StdoutFailed):
            silence_stdout()
        said = exc.strerror.lower() if isinstance(exc, OSError) and exc.strerror else exc
        print(f"qelsdk {args.command}: error: {said}", file=sys.stderr)
        return EXIT_USAGE


def run() -> NoReturn:
    """`python -m qelsdk`: the command line (the console script starts at _qelsdk_entry)."""
    sys.exit(main())
