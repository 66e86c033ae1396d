"""Sizes of the web module and its wasm (raw and gzip), and the receiver's
speed inside the page: headless Chromium listens at 48000 Hz (the
receiver's default options) to a file of messages through its fake capture
device, and the receiver's Worker's own account (seconds of audio fed over
milliseconds spent in Receiver.feed) gives the factor over real time.

    python3 web/measure.py [--seconds 12] [--runs 3]
"""

from __future__ import annotations

import argparse
import base64
import gzip
import re
import statistics
import sys
from pathlib import Path

import numpy as np
import soundfile

import qelsdk

sys.path.insert(0, str(Path(__file__).resolve().parent / "tests"))
from page_support import BUILD, WEB, chromium, listen, serving  # noqa: E402

RATE = 48000
# (listened mode, what the file holds): messages in both bands the page
# hears, or noise alone (the receiver idle).
RUNS = (("all", "messages"), ("audible", "messages"), ("all", "noise"))


def sizes() -> None:
    module = (WEB / "dist" / "qelcore.mjs").read_bytes()
    found = re.search(rb"data:application/octet-stream;base64,([A-Za-z0-9+/=]+)", module)
    if found is None:
        raise SystemExit("the module carries no wasm; build it with web/build.sh")
    wasm = base64.b64decode(found.group(1))
    layer = b"".join(path.read_bytes() for path in sorted((WEB / "src").glob("*.js")))
    for name, data in (("module qelcore.mjs (wasm inside)", module), ("wasm alone", wasm), ("JavaScript layer", layer)):
        print(f"{name:34} {len(data) / 1024:8.1f} KiB   gzip {len(gzip.compress(data, 9)) / 1024:8.1f} KiB")


def capture(path: Path, seconds: float, messages: bool) -> None:
    """Light noise for ``seconds``, over audible and non-audible messages in
    turn when ``messages``."""
    samples = np.zeros(int(seconds * RATE), np.float32)
    if messages:
        gap = np.zeros(RATE // 2, np.float32)
        sent = [qelsdk.encode("m3asur3d0", mode=mode, rate=RATE) for mode in ("audible", "nonaudible")]
        one = np.concatenate([part for message in sent for part in (gap, message)])
        samples += np.tile(one, int(np.ceil(samples.size / one.size)))[: samples.size]
    samples += (np.random.default_rng(0).standard_normal(samples.size) * 1e-3).astype(np.float32)
    soundfile.write(path, samples, RATE, subtype="FLOAT")


def speed(seconds: float, runs: int) -> None:
    BUILD.mkdir(parents=True, exist_ok=True)
    with serving() as base_url:
        for mode, held in RUNS:
            path = BUILD / f"measure-{held}.wav"
            capture(path, seconds, held == "messages")
            factors = []
            for _ in range(runs):
                with chromium(path) as driver:
                    heard = listen(driver, f"{base_url}?rate={RATE}&mode={mode}", seconds)
                factors.append(1000.0 * heard.seconds_heard / heard.busy_ms)
            print(
                f"receiver in the page, {mode} mode at {RATE} Hz, {held}: {statistics.median(factors):6.0f}x real time "
                f"(median of {runs}: {', '.join(f'{f:.0f}' for f in factors)}; {heard.seconds_heard:.1f} s, "
                f"{len(heard.messages)} messages shown)"
            )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=12.0, help="seconds of audio per run")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    sizes()
    speed(args.seconds, args.runs)


if __name__ == "__main__":
    main()
