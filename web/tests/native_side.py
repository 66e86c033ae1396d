"""The native side of the Node.js tests, through qelsdk and raw float32
samples on stdin and stdout:

    python3 native_side.py clock RATE CLOCK   # the samples as a sender whose clock runs CLOCK times nominal plays them
    python3 native_side.py listen MODE RATE   # the native receiver's events, as JSON in the JavaScript API's names
"""

from __future__ import annotations

import dataclasses
import json
import re
import sys

import numpy as np
import soxr

import qelsdk

TYPES = {qelsdk.StartFound: "start", qelsdk.TokenDecided: "token", qelsdk.Message: "message"}


def samples() -> np.ndarray:
    return np.frombuffer(sys.stdin.buffer.read(), np.float32)


def camel_case(name: str) -> str:
    return re.sub(r"_(.)", lambda letter: letter.group(1).upper(), name)


def shown(event: qelsdk.Event) -> dict:
    fields = {camel_case(name): value for name, value in dataclasses.asdict(event).items()}
    return {"type": TYPES[type(event)], **fields}


def main() -> None:
    command, *args = sys.argv[1:]
    if command == "clock":
        rate, clock = int(args[0]), float(args[1])
        # A fast clock plays the message in fewer samples of the nominal rate.
        sys.stdout.buffer.write(soxr.resample(samples(), rate, rate / clock).astype(np.float32).tobytes())
    else:
        mode, rate = args[0], int(args[1])
        with qelsdk.Receiver(mode, rate) as receiver:
            events = receiver.feed(samples()) + receiver.flush()
        json.dump([shown(event) for event in events], sys.stdout)


if __name__ == "__main__":
    main()
