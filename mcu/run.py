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
- Receiver: each configuration the board serves (the audible mode at 22050
  Hz on the nominal clock, the phone mode at 8000 Hz with its default clock
  search), built in caller memory in the firmware's 96 KB of RAM, fed the
  test recordings (mcu/recordings.py: 20 messages through each condition,
  and a quiet stretch) block by block as 16-bit samples; its messages beside
  the desktop receiver's with the same options, fed the same blocks; the RAM
  (static data, the stack's peak, the receiver's memory), the code, and the
  instructions per second of audio while messages are decoded and while
  nothing is sent (the worst second of each).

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
import os
import re
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np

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
# The receiver configurations the board serves (see docs/mcu.md): mode,
# rate and the clock search.
RECEIVERS = ((2, 22050, 0.0), (7, PHONE_LINE, 0.02))
# A receiver's budgets: RAM and code in bytes, instructions per second of
# audio while a message is decoded and while nothing is sent.
RAM_BOUND = 96 * 1024
CODE_BOUND = 256 * 1024
BUSY_BOUND = 40e6
IDLE_BOUND = 4e6
# Samples per block of the sound input, as the firmware takes them.
SOUND_BLOCK = 256
# A message is decoded from its first sample to its decision, about a
# window and two tokens after its last.
DECISION_SECONDS = 0.35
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
# The receiver on the board against the desktop's


def desktop_messages(desktop: Path, mode: int, rate: int, drift: float, samples: Path) -> List[Tuple[str, bool]]:
    """The desktop receiver's messages (text, ok) for a recording, fed as
    the board is fed."""
    import qelsdk

    pcm = np.frombuffer(samples.read_bytes(), dtype="<i2")
    heard = []
    with qelsdk.Receiver(MODES[mode], rate, drift=(1.0 - drift, 1.0 + drift) if drift else False) as rx:
        for at in range(0, pcm.size, SOUND_BLOCK):
            heard += rx.feed(pcm[at : at + SOUND_BLOCK])
        heard += rx.flush()
    return [(m.text, m.ok) for m in heard if isinstance(m, qelsdk.Message)]


def board_receiver(firmware: Path, mode: int, rate: int, drift: float, samples: Path) -> dict:
    blocks = samples.with_suffix(".blocks")
    out = qemu(firmware / "qel_receiver.elf", [str(mode), str(rate), str(drift), str(samples), str(blocks)])
    lines = out.splitlines()
    messages = []
    for line in lines:
        if line.startswith("message "):
            _, _, text, ok = line.split()
            messages.append((text, ok == "1"))
    f = fields(lines[-1])
    spent = array.array("I")
    spent.frombytes(blocks.read_bytes())
    return {"messages": messages, "fields": f, "spent": np.array(spent, dtype=np.float64)}


def worst_second(spent: np.ndarray, mask: np.ndarray, rate: int) -> float:
    """The most instructions of any second of audio whose blocks all lie
    where `mask` is set, per second."""
    per = max(1, rate // SOUND_BLOCK)
    if mask.sum() < per:
        return float(spent[mask].sum() / (mask.sum() * SOUND_BLOCK / rate)) if mask.any() else 0.0
    windows = np.convolve(spent * mask, np.ones(per), "valid")
    whole = np.convolve(mask.astype(float), np.ones(per), "valid") == per
    return float(windows[whole].max() * rate / (per * SOUND_BLOCK))


def busy_mask(spans: Sequence[Tuple[int, int]], blocks: int, rate: int) -> np.ndarray:
    mask = np.zeros(blocks, dtype=bool)
    for first, last in spans:
        end = last + int(DECISION_SECONDS * rate)
        mask[first // SOUND_BLOCK : min(blocks, end // SOUND_BLOCK + 1)] = True
    return mask


def same_messages(board: List[Tuple[str, bool]], desktop: List[Tuple[str, bool]]) -> int:
    """The desktop's messages the board reported too (text and ok flag)."""
    left = list(board)
    same = 0
    for m in desktop:
        if m in left:
            left.remove(m)
            same += 1
    return same


def right_texts(messages: List[Tuple[str, bool]], texts: Sequence[str]) -> int:
    good = {text for text, ok in messages if ok}
    return sum(1 for t in texts if t in good)


def receiver_case(firmware: Path, desktop: Path, folder: Path, mode: int, rate: int, drift: float, pool) -> dict:
    import recordings

    made = recordings.write(folder, MODES[mode], rate)
    boards = list(pool.map(lambda r: board_receiver(firmware, mode, rate, drift, r.samples), made))
    rows = []
    busy_worst, idle_worst, busy_mean = 0.0, 0.0, []
    for recording, board in zip(made, boards):
        name = recording.name.rsplit("_", 1)[1]
        if not recording.texts:
            idle_worst = worst_second(board["spent"], np.ones(board["spent"].size, dtype=bool), rate)
            continue
        reference = desktop_messages(desktop, mode, rate, drift, recording.samples)
        mask = busy_mask(recording.spans, board["spent"].size, rate)
        busy_worst = max(busy_worst, worst_second(board["spent"], mask, rate))
        busy_mean.append(board["spent"][mask].sum() / (mask.sum() * SOUND_BLOCK / rate))
        rows.append(
            {
                "condition": name,
                "desktop": len(reference),
                "same": same_messages(board["messages"], reference),
                "board_extra": len(board["messages"]) - same_messages(board["messages"], reference),
                "right": right_texts(board["messages"], recording.texts),
                "desktop_right": right_texts(reference, recording.texts),
                "total": len(recording.texts),
            }
        )
    f = boards[0]["fields"]
    return {
        "mode": mode,
        "rate": rate,
        "drift": drift,
        "rows": rows,
        "needed": f["needed"],
        "static": f["static"],
        "stack": max(b["fields"]["stack"] for b in boards),
        "code": code_bytes(firmware / "qel_receiver.elf"),
        "busy": busy_worst,
        "busy_mean": float(np.mean(busy_mean)),
        "idle": idle_worst,
    }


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
    # The board's own FFT is the one chosen; the others are candidates.
    engines = {"own": args.firmware / "qel_engine_board.elf"}
    for name in ("kiss", "fftw") if args.compare else ():
        if (args.firmware / f"qel_engine_{name}.elf").exists():
            engines[name] = args.firmware / f"qel_engine_{name}.elf"
    # The desktop receiver the board's is held against.
    os.environ["QELSDK_RECEIVER_LIBRARY"] = str(args.desktop.resolve() / "receiver" / "libQelReceiver.so")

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
        received = [
            receiver_case(args.firmware, args.desktop, folder, mode, rate, drift, pool)
            for mode, rate, drift in RECEIVERS
        ]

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
        if differing and name == "own":
            failures.append(f"{name}: {len(differing)} streams decided differently")

    print("\nReceiver in caller memory (96 KB of RAM), 16-bit blocks of 256 samples, beside the desktop receiver:")
    header = f"{'mode':8} {'rate':>5} {'search':>6} {'condition':9} {'same':>9} {'right':>7} {'desktop right':>13}"
    print(f"  {header} {'extra':>5}")
    for r in received:
        for row in r["rows"]:
            print(
                f"  {MODES[r['mode']]:8} {r['rate']:5} {r['drift']:6.2f} {row['condition']:9} "
                f"{row['same']:4}/{row['desktop']:<4} {row['right']:3}/{row['total']:<3} "
                f"{row['desktop_right']:9}/{row['total']:<3} {row['board_extra']:5}"
            )
        ram = r["static"] + r["stack"] + r["needed"]
        print(
            f"  {'':8} RAM {ram} B (static {r['static']}, stack {r['stack']}, receiver {r['needed']}), "
            f"code {r['code']} B; M instructions per audio second: busy {r['busy'] / 1e6:.2f} (worst second; "
            f"mean {r['busy_mean'] / 1e6:.2f}), idle {r['idle'] / 1e6:.2f}"
        )
        measured = {"RAM": (ram, RAM_BOUND), "code": (r["code"], CODE_BOUND)}
        measured.update(busy=(r["busy"], BUSY_BOUND), idle=(r["idle"], IDLE_BOUND))
        over = [name for name, (value, bound) in measured.items() if value > bound]
        print(
            f"  {'':8} {'OVER its budget: ' + ', '.join(over) if over else 'within its budgets'} "
            f"(RAM 96 KB, code 256 KB, M instructions per second busy 40, idle 4)"
        )
        if ram > RAM_BOUND:
            failures.append(f"receiver {r['mode']} {r['rate']}: {ram} bytes of RAM")

    senders = {(s["mode"], s["rate"]): s for s in sent}
    for r in received:
        sender = senders.get((r["mode"], r["rate"]))
        rows = r["rows"]
        print(
            json.dumps(
                {
                    "mode": MODES[r["mode"]],
                    "rate": r["rate"],
                    "ram_bytes": r["static"] + r["stack"] + r["needed"],
                    "code_bytes": r["code"],
                    "busy_instructions_per_second": round(r["busy"]),
                    "idle_instructions_per_second": round(r["idle"]),
                    "texts_same": sum(row["same"] for row in rows),
                    "texts_right": sum(row["right"] for row in rows),
                    "texts_total": sum(row["total"] for row in rows),
                    "sender_ram_bytes": sender["ram_bytes"] if sender else None,
                    "sender_max_difference": sender["max_difference"] if sender else None,
                }
            )
        )
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    print(f"mcu: {time.monotonic() - started:.0f} s under QEMU and on the desktop")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
