#!/usr/bin/env python3
"""The board's firmware under QEMU (an MPS2 AN386, a Cortex-M4F), against the
desktop build: prints a table and one JSON object per line.

    python3 mcu/run.py --firmware build-mcu/firmware --desktop build [--compare] [--rates 22050 ...]

- Sender: every mode at every rate it serves (22050, 44100 and 48000 Hz, and
  the phone mode at 8000 Hz), read block by block from the sender in the
  firmware's 8 KB of RAM and compared with the desktop's QELR_Encode: the
  largest difference (bound 1e-5, a phone line's 1e-3), the RAM it took
  (static data and the stack's peak) and its instructions per audio second.
- Resampler: a phone line's conversions (11050 Hz to 8000 Hz for the
  sender, 8000 Hz to 11050 Hz for a receiver) by the receiver library's
  polyphase filter, and by libsoxr with --compare: instructions per second
  of input and the RAM the converter holds.
- FFT: each engine firmware built (KISS FFT; FFTW with --compare, when built)
  times one transform at every window size and reports the heap it holds,
  then decides the corpus digest's decode streams (at 22050, 44100 and
  48000 Hz unless --rates says otherwise) as the desktop engine does: every
  event and text must be the same, or the difference is listed.

Instructions are counted by QEMU with -icount shift=0, exactly in steps of 40.
The figures are measurements, not tests; the run fails only when the
firmware fails, a sender leaves its bound, or (without --compare) the chosen
FFT decides a stream differently.
"""

from __future__ import annotations

import argparse
import array
import ctypes
import json
import re
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

QEMU = [
    "qemu-system-arm",
    "-M",
    "mps2-an386",
    "-nographic",
    "-semihosting-config",
    "enable=on,target=native",
    "-icount",
    "shift=0",
]
MODES = {2: "audible", 3: "nonaudible", 4: "compression", 5: "all", 6: "custom", 7: "phone"}
SENDER_RATES = (22050, 44100, 48000, 8000)
PHONE_LINE = 8000
SENDER_BOUND = 1e-5
PHONE_BOUND = 1e-3
SENDER_TEXT = "k7m8n9pqr"
BLOCK = 256
FFT_SIZES = (256, 512, 1024, 2048)
# The receiver configurations the board serves (see docs/mcu.md).
RECEIVERS = ((2, 22050), (7, PHONE_LINE))
WORKERS = 6


def qemu(elf: Path, words: Sequence[str], timeout: float = 600.0) -> str:
    """The firmware's output for one command line; raises when it fails."""
    done = subprocess.run(
        QEMU + ["-kernel", str(elf), "-append", " ".join(words)],
        capture_output=True,
        text=True,
        timeout=timeout,
        stdin=subprocess.DEVNULL,
    )
    if done.returncode != 0:
        raise RuntimeError(f"{elf.name} {' '.join(words)}: exit {done.returncode}\n{done.stdout}{done.stderr}")
    return done.stdout


def fields(line: str) -> Dict[str, int]:
    return {k: int(v) for k, v in re.findall(r"(\w+)=(-?\d+)", line)}


class Desktop:
    """The desktop build's receiver library, through ctypes."""

    def __init__(self, build: Path) -> None:
        self.lib = ctypes.CDLL(str(build / "receiver" / "libQelReceiver.so"))
        self.lib.QELR_Encode.restype = ctypes.c_int64
        self.lib.QELR_Encode.argtypes = [
            ctypes.c_char_p,
            ctypes.c_int,
            ctypes.c_int,
            ctypes.c_void_p,
            ctypes.c_void_p,
            ctypes.c_int64,
        ]
        self.lib.QELR_Band.argtypes = [
            ctypes.c_int,
            ctypes.c_int,
            ctypes.c_void_p,
            ctypes.POINTER(ctypes.c_float),
            ctypes.POINTER(ctypes.c_float),
        ]

    def serves(self, mode: int, rate: int) -> bool:
        low, high = ctypes.c_float(), ctypes.c_float()
        ok = self.lib.QELR_Band(mode, rate, None, ctypes.byref(low), ctypes.byref(high)) == 0
        return ok and high.value < rate / 2

    def encode(self, text: str, mode: int, rate: int) -> "array.array[float]":
        n = self.lib.QELR_Encode(text.encode(), mode, rate, None, None, 0)
        samples = (ctypes.c_float * n)()
        self.lib.QELR_Encode(text.encode(), mode, rate, None, samples, n)
        return array.array("f", samples)


def read_floats(path: Path) -> "array.array[float]":
    values = array.array("f")
    values.frombytes(path.read_bytes())
    return values


# ---------------------------------------------------------------------------
# Sender


def sender_case(firmware: Path, desktop: Desktop, mode: int, rate: int, folder: Path) -> dict:
    out = folder / f"sent_{mode}_{rate}.f32"
    line = qemu(firmware / "qel_sender.elf", [str(mode), str(rate), str(BLOCK), SENDER_TEXT, str(out)])
    f = fields(line)
    board = read_floats(out)
    reference = desktop.encode(SENDER_TEXT, mode, rate)
    if len(board) != len(reference):
        raise RuntimeError(f"sender {mode} {rate}: {len(board)} samples, the desktop {len(reference)}")
    difference = max(abs(a - b) for a, b in zip(board, reference))
    bound = PHONE_BOUND if rate == PHONE_LINE else SENDER_BOUND
    return {
        "mode": mode,
        "rate": rate,
        "samples": f["samples"],
        "instructions_per_second": round(f["instructions"] / (f["samples"] / rate)),
        "ram_bytes": f["static"] + f["stack"],
        "state_bytes": f["state"],
        "max_difference": difference,
        "bound": bound,
    }


def sender_cases(desktop: Desktop) -> List[Tuple[int, int]]:
    cases = []
    for mode in MODES:
        for rate in SENDER_RATES:
            if (rate != PHONE_LINE or mode == 7) and desktop.serves(mode, rate):
                cases.append((mode, rate))
    return cases


# ---------------------------------------------------------------------------
# FFT candidates and the decisions over the digest's streams


def expected_decisions(desktop_build: Path, folder: Path) -> Dict[str, List[str]]:
    """Each decode stream of the corpus digest (written to `folder`) and the
    desktop engine's events and texts for it."""
    out = subprocess.run(
        [str(desktop_build / "bench" / "corpus_digest"), "-v", "--streams", str(folder)],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    expected: Dict[str, List[str]] = {}
    pending: List[str] = []
    for line in out.splitlines():
        if line.startswith("    at ") or line.startswith("    text "):
            pending.append(decision(line))
        elif line.startswith("dec "):
            f = re.match(r"dec mode=(\d+) rate=(\d+) (\S+)", line)
            assert f
            expected[f"{f.group(1)}_{f.group(2)}_{f.group(3)}"] = pending
            pending = []
        else:
            pending = []
    return expected


def decision(line: str) -> str:
    """An event or a text with its check result; confidence figures left out."""
    words = line.split()
    return " ".join(words[:4])


def stream_file(folder: Path, key: str) -> Path:
    found = sorted(folder.glob(f"dec_{key}_*.f32"))
    assert len(found) == 1, key
    return found[0]


def decide(elf: Path, path: Path) -> Tuple[List[str], int, float]:
    mode, rate, _, base, separation = path.stem[len("dec_") :].rsplit("_", 4)
    out = qemu(elf, ["decode", mode, rate, base, separation, str(path)])
    lines = out.splitlines()
    decided = [decision(line) for line in lines if line.startswith("    ")]
    instructions = fields(lines[-1])["instructions"]
    seconds = len(path.read_bytes()) / 4 / int(rate)
    return decided, instructions, seconds


def fft_figures(elf: Path) -> Dict[int, Dict[str, int]]:
    figures = {}
    for n in FFT_SIZES:
        f = fields(qemu(elf, ["fft", str(n)]))
        figures[n] = {"instructions": f["instructions"], "heap_bytes": f["heap"]}
    return figures


def code_bytes(elf: Path) -> int:
    out = subprocess.run(["arm-none-eabi-size", "-A", str(elf)], capture_output=True, text=True, check=True).stdout
    sizes = dict(re.findall(r"^(\.\S+)\s+(\d+)", out, re.M))
    return sum(int(sizes.get(s, 0)) for s in (".text", ".ARM.exidx", ".ARM.extab", ".init_array", ".data"))


# ---------------------------------------------------------------------------


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--firmware", type=Path, required=True, help="the firmware's build folder")
    parser.add_argument("--desktop", type=Path, required=True, help="the desktop build folder")
    parser.add_argument("--compare", action="store_true", help="also measure the candidates not chosen")
    parser.add_argument("--rates", type=int, nargs="+", default=[22050, 44100, 48000], help="the digest streams' rates")
    args = parser.parse_args(argv)
    started = time.monotonic()
    desktop = Desktop(args.desktop)
    failures: List[str] = []
    engines = {"kiss": args.firmware / "qel_engine_kiss.elf"}
    if args.compare and (args.firmware / "qel_engine_fftw.elf").exists():
        engines["fftw"] = args.firmware / "qel_engine_fftw.elf"

    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(WORKERS) as pool:
        folder = Path(tmp)
        sent = list(pool.map(lambda c: sender_case(args.firmware, desktop, c[0], c[1], folder), sender_cases(desktop)))
        expected = expected_decisions(args.desktop, folder)
        keys = [k for k in sorted(expected) if int(k.split("_")[1]) in args.rates]
        ffts = {name: fft_figures(elf) for name, elf in engines.items()}
        resamplers = [
            (name, direction) for name in (["own", "soxr"] if args.compare else ["own"]) for direction in ("down", "up")
        ]
        resampled = list(
            pool.map(lambda c: fields(qemu(args.firmware / "qel_resampler.elf", [c[0], c[1], "4"])), resamplers)
        )
        decided = {
            name: dict(zip(keys, pool.map(lambda k, e=elf: decide(e, stream_file(folder, k)), keys)))
            for name, elf in engines.items()
        }

    print("Sender (block by block, 256-sample blocks, 8 KB of RAM):")
    print(f"  {'mode':12} {'rate':>6} {'samples':>8} {'RAM B':>6} {'state B':>7} {'M instr/s':>9} {'max diff':>9}")
    for s in sent:
        print(
            f"  {MODES[s['mode']]:12} {s['rate']:6} {s['samples']:8} {s['ram_bytes']:6} {s['state_bytes']:7} "
            f"{s['instructions_per_second'] / 1e6:9.2f} {s['max_difference']:9.2e}"
        )
        if s["max_difference"] > s["bound"]:
            failures.append(f"sender {s['mode']} {s['rate']}: difference {s['max_difference']:.3g}")

    print("\nPhone line resamplers (instructions per second of input; RAM the converter holds):")
    for (name, direction), f in zip(resamplers, resampled):
        conversion = "11050 -> 8000 Hz" if direction == "down" else "8000 -> 11050 Hz"
        print(
            f"  {name:5} {conversion:16} {f['instructions_per_second'] / 1e6:6.2f} M instr/s  "
            f"{f['state'] + f['heap']:6} B RAM"
        )

    print("\nFFT candidates (instructions of one forward real transform; heap it holds):")
    for name, figures in ffts.items():
        cells = "  ".join(f"{n}: {f['instructions']:7} instr {f['heap_bytes']:6} B" for n, f in figures.items())
        print(f"  {name:5} {cells}   firmware code {code_bytes(engines[name])} B")

    print(f"\nToken decisions over the corpus digest's decode streams at {', '.join(map(str, args.rates))} Hz:")
    for name, results in decided.items():
        differing = [k for k in keys if results[k][0] != expected[k]]
        seconds = sum(r[2] for r in results.values())
        rate = sum(r[1] for r in results.values()) / seconds
        print(
            f"  {name:5} {len(keys) - len(differing)} of {len(keys)} streams decided as the desktop engine does; "
            f"{rate / 1e6:.1f} M instructions per audio second"
        )
        for k in differing:
            print(f"    differs: {k}: board {results[k][0]} desktop {expected[k]}")
        if differing and name == "kiss":
            failures.append(f"{name}: {len(differing)} streams decided differently")

    senders = {(s["mode"], s["rate"]): s for s in sent}
    for mode, rate in RECEIVERS:
        s = senders.get((mode, rate))
        print(
            json.dumps(
                {
                    "mode": MODES[mode],
                    "rate": rate,
                    "ram_bytes": None,
                    "code_bytes": None,
                    "busy_instructions_per_second": None,
                    "idle_instructions_per_second": None,
                    "texts_same": None,
                    "texts_right": None,
                    "texts_total": None,
                    "sender_ram_bytes": s["ram_bytes"] if s else None,
                    "sender_max_difference": s["max_difference"] if s else None,
                }
            )
        )
    for f in failures:
        print(f"FAILED: {f}", file=sys.stderr)
    print(f"mcu: {time.monotonic() - started:.0f} s under QEMU and on the desktop")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
