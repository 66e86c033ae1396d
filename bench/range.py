#!/usr/bin/env python3
"""Range beside ggwave: how far from the loudspeaker each mode still reads
its messages, and ggwave its own, with both libraries' signals at the same
RMS at the source and the noise at one absolute level, stated as the SNR a
signal has at 1 m.

- Free field: no reflections; the signal falls as 1/distance and loses the
  air's absorption (ISO 9613-1 at 20 degrees C, 50 % humidity); white noise
  at the fixed level. Distances grow by a quarter octave from 1 m until a
  receiver fails at two in a row; its range is the farthest distance up to
  which it read at least PASS of the trials at every distance.
- Rooms: the robustness report's shoebox rooms (bench/rooms.py, seed set a,
  each geometry at its middle reverberation time, the first placement at
  every distance that fits), their diffuse noise (pink and white sources)
  at the same absolute level at the microphone. Beyond the critical
  distance the level hardly falls: where a receiver still reads the room's
  largest distance the table says "≥ N m (room limit)".

Our receiver is qelsdk.Receiver with its defaults; ggwave (PyPI) decodes in
whole frames with its default parameters, from its audible and ultrasound
protocols of normal speed (its most robust ones).

    python3 bench/range.py [--trials 10] [--snr 30] [--rate 48000] [--workers 6] [--out FILE.md]
"""

from __future__ import annotations

import argparse
import multiprocessing
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np
import robustness
import rooms

import qelsdk

SOURCE_RMS = 0.1  # both libraries' messages, over their length
PASS = 0.9  # share of a distance's trials read
LEAD = 0.5  # s of noise before a message and after it
# Our receivers: a mode hearing its own sender; the all mode hearing each
# band's sender ("all/audible": the all-modes receiver, an audible sender).
OURS = ("audible", "nonaudible", "compression", "custom", "all/audible", "all/nonaudible", "all/compression")
# ggwave's protocols (its numbers): audible and ultrasound, normal and fast.
PEERS = {"ggwave audible": 0, "ggwave audible fast": 1, "ggwave ultrasound": 3, "ggwave ultrasound fast": 4}
# Each of our modes is judged against these of ggwave's (the all mode by its
# farthest band).
GOALS = {
    "audible": ("ggwave audible", "ggwave audible fast"),
    "nonaudible": ("ggwave ultrasound", "ggwave ultrasound fast"),
    "compression": ("ggwave ultrasound", "ggwave ultrasound fast"),
    "all": tuple(PEERS),
}
FREE_FIELD = tuple(round(2.0 ** (k / 4.0), 2) for k in range(0, 33))  # 1 to 256 m


@dataclass(frozen=True)
class Trial:
    receiver: str  # one of OURS or PEERS
    place: str  # "free field" or a room's name
    distance: float
    index: int
    rate: int
    snr: float


def air_absorption_db(frequency: np.ndarray) -> np.ndarray:
    """Attenuation in dB per metre of sound in air at 20 degrees C, 50 %
    relative humidity, 101.325 kPa (ISO 9613-1)."""
    t, t0, h = 293.15, 293.16, 50.0 * 10.0 ** (-6.8346 * (273.16 / 293.15) ** 1.261 + 4.6151)
    fro = 24.0 + 4.04e4 * h * (0.02 + h) / (0.391 + h)
    frn = (t / t0) ** -0.5 * (9.0 + 280.0 * h * np.exp(-4.17 * ((t / t0) ** (-1.0 / 3.0) - 1.0)))
    f2 = frequency**2
    return (
        8.686
        * f2
        * (
            1.84e-11 * (t / t0) ** 0.5
            + (t / t0) ** -2.5
            * (0.01275 * np.exp(-2239.1 / t) / (fro + f2 / fro) + 0.1068 * np.exp(-3352.0 / t) / (frn + f2 / frn))
        )
    )


def text_of(trial: Trial) -> str:
    rng = np.random.default_rng([trial.index, int(trial.distance * 100), trial.rate])
    return "".join(qelsdk.ALPHABET[i] for i in rng.integers(0, 32, qelsdk.SYMBOLS))


def sender_of(trial: Trial) -> str:
    return trial.receiver.split("/")[-1]


def mode_of(trial: Trial) -> str:
    return trial.receiver.split("/")[0]


def message(trial: Trial, text: str) -> np.ndarray:
    """The message at the source, at SOURCE_RMS."""
    if trial.receiver in PEERS:
        import contest
        import ggwave

        instance = ggwave.init(contest.ggwave_parameters(trial.rate))
        try:
            sound = ggwave.encode(text, protocolId=PEERS[trial.receiver], volume=50, instance=instance)
        finally:
            ggwave.free(instance)
        x = np.frombuffer(sound, np.float32).astype(np.float64)
    else:
        x = qelsdk.encode(text, sender_of(trial), trial.rate).astype(np.float64)
    return x * (SOURCE_RMS / np.sqrt(np.mean(x**2)))


def free_field(x: np.ndarray, distance: float, rate: int) -> np.ndarray:
    """What a microphone `distance` m away hears of `x`: 1/distance and the
    air's absorption (the delay is left out: it changes nothing here)."""
    n = 1 << int(np.ceil(np.log2(x.size)))
    spectrum = np.fft.rfft(x, n)
    loss = air_absorption_db(np.fft.rfftfreq(n, 1.0 / rate)) * distance
    return np.fft.irfft(spectrum * 10.0 ** (-loss / 20.0), n)[: x.size] / distance


def noise_level(snr: float) -> float:
    """The noise's RMS: SNR dB below the message at 1 m in free field."""
    return SOURCE_RMS * 10.0 ** (-snr / 20.0)


def heard(trial: Trial) -> bool:
    text = text_of(trial)
    rng = np.random.default_rng([trial.index, int(trial.distance * 100), trial.rate, 7])
    padded = np.concatenate([np.zeros(int(LEAD * trial.rate)), message(trial, text), np.zeros(int(LEAD * trial.rate))])
    if trial.place == "free field":
        received = free_field(padded, trial.distance, trial.rate)
        noise = rng.standard_normal(received.size)
    else:
        room = room_named(trial.place)
        responses = rooms.impulse_responses(room, trial.rate)
        received = rooms.convolve(padded, responses[0], padded.size + responses[0].size)
        noise = np.zeros(received.size)
        tools = robustness._tools()
        for colour, response in zip(rooms.NOISE_SOURCES, responses[1:]):
            source = tools.excerpt(colour, trial.rate, received.size + response.size, rng)
            noise += rooms.convolve(source, response, source.size)[response.size :]
    noise *= noise_level(trial.snr) / np.sqrt(np.mean(noise**2))
    samples = (received + noise).astype(np.float32)
    return text in heard_texts(trial, samples)


def heard_texts(trial: Trial, samples: np.ndarray) -> List[str]:
    if trial.receiver in PEERS:
        import contest
        import ggwave

        instance = ggwave.init(contest.ggwave_parameters(trial.rate))
        frame = contest.ggwave_frame()
        texts = []
        try:
            for at in range(0, samples.size - frame + 1, frame):
                payload = ggwave.decode(instance, samples[at : at + frame].tobytes())
                if payload is not None:
                    texts.append(payload.decode(errors="replace"))
        finally:
            ggwave.free(instance)
        return texts
    with qelsdk.Receiver(mode_of(trial), trial.rate) as receiver:
        return [m.text for m in receiver.messages([samples]) if m.ok]


def room_named(name: str) -> rooms.Room:
    return next(r for r in rooms.rooms(rooms.SEED_SETS[0]) if r.name == name)


def range_rooms() -> Dict[str, List[rooms.Room]]:
    """Per geometry, its middle reverberation time's first placement at
    every distance that fits, nearest first."""
    chosen: Dict[str, List[rooms.Room]] = {}
    for room in rooms.rooms(rooms.SEED_SETS[0]):
        middle = rooms.GEOMETRIES[room.geometry][1][1]
        if room.cell == middle and room.index == 0:
            chosen.setdefault(room.geometry, []).append(room)
    return {g: sorted(rs, key=lambda r: r.distance) for g, rs in chosen.items()}


def run(trials: List[Trial], pool) -> Dict[Trial, bool]:
    return dict(zip(trials, pool.map(heard, trials, chunksize=1)))


def passes(results: Dict[Trial, bool], receiver: str, place: str, distance: float) -> Optional[bool]:
    cell = [ok for t, ok in results.items() if t.receiver == receiver and t.place == place and t.distance == distance]
    return None if not cell else sum(cell) >= PASS * len(cell)


def reach(results: Dict[Trial, bool], receiver: str, place: str, distances: Sequence[float]) -> float:
    """The farthest distance up to which every distance passed (0: not the first)."""
    farthest = 0.0
    for d in distances:
        if not passes(results, receiver, place, d):
            break
        farthest = d
    return farthest


def free_field_ranges(args: argparse.Namespace, pool) -> Tuple[Dict[str, float], Dict[Trial, bool]]:
    """Distance by distance, each receiver's trials until it fails at two
    distances in a row."""
    receivers = list(OURS) + list(PEERS)
    results: Dict[Trial, bool] = {}
    failed = {r: 0 for r in receivers}
    for d in FREE_FIELD:
        alive = [r for r in receivers if failed[r] < 2]
        if not alive:
            break
        trials = [Trial(r, "free field", d, i, args.rate, args.snr) for r in alive for i in range(args.trials)]
        results.update(run(trials, pool))
        for r in alive:
            failed[r] = 0 if passes(results, r, "free field", d) else failed[r] + 1
    return {r: reach(results, r, "free field", FREE_FIELD) for r in receivers}, results


def room_ranges(args: argparse.Namespace, pool) -> Dict[str, Dict[str, str]]:
    receivers = list(OURS) + list(PEERS)
    chosen = range_rooms()
    trials = [
        Trial(r, room.name, room.distance, i, args.rate, args.snr)
        for r in receivers
        for rs in chosen.values()
        for room in rs
        for i in range(args.trials)
    ]
    results = run(trials, pool)
    table: Dict[str, Dict[str, str]] = {}
    for geometry, rs in chosen.items():
        for r in receivers:
            farthest = 0.0
            for room in rs:
                if not passes(results, r, room.name, room.distance):
                    break
                farthest = room.distance
            limit = farthest == rs[-1].distance
            table.setdefault(geometry, {})[r] = (
                f"≥ {farthest:g} m (room limit)"
                if limit
                else (f"{farthest:g} m" if farthest else f"< {rs[0].distance:g} m")
            )
    return table


def report(args: argparse.Namespace, free: Dict[str, float], roomed: Dict[str, Dict[str, str]], took: float) -> str:
    receivers = list(OURS) + list(PEERS)
    lines = [
        f"Range at {args.rate} Hz: both libraries' messages at RMS {SOURCE_RMS} at the source, white noise "
        f"{args.snr:g} dB below the message at 1 m in free field (the rooms: their diffuse noise at that level at "
        f"the microphone); a distance counts when {PASS:.0%} of its {args.trials} trials are read (good check, "
        "sent text).",
        "",
        "| place | " + " | ".join(receivers) + " |",
        "|---|" + "---|" * len(receivers),
        "| free field | " + " | ".join(f"{free[r]:g} m" for r in receivers) + " |",
    ]
    for geometry, row in roomed.items():
        rt60 = rooms.GEOMETRIES[geometry][1][1]
        lines.append(f"| {geometry} ({rt60:g} s) | " + " | ".join(row[r] for r in receivers) + " |")
    lines += ["", "The goals in free field (each mode at least the peer's distance, the audible mode twice it):", ""]
    for mode, peers in GOALS.items():
        best = max(peers, key=lambda p: free[p])
        need = 2.0 * free[best] if mode == "audible" else free[best]
        ours = max(free[r] for r in OURS if r.split("/")[0] == mode)
        lines.append(
            f"- {mode}: {ours:g} m against {need:g} m ({best} {free[best]:g} m"
            + (", twice it" if mode == "audible" else "")
            + f"): {'met' if ours >= need else 'not met'}"
        )
    lines += [
        "",
        f"Command: `python3 bench/range.py --trials {args.trials} --snr {args.snr:g} --rate {args.rate}`; "
        f"{took / 60:.0f} min.",
    ]
    return "\n".join(lines) + "\n"


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--trials", type=int, default=10)
    parser.add_argument("--snr", type=float, default=30.0, help="dB, the message over the noise at 1 m")
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--workers", type=int, default=6)
    parser.add_argument("--no-rooms", action="store_true")
    parser.add_argument("--out", type=Path)
    args = parser.parse_args(argv)
    began = time.time()
    with multiprocessing.get_context("spawn").Pool(args.workers) as pool:
        free, _ = free_field_ranges(args, pool)
        roomed = {} if args.no_rooms else room_ranges(args, pool)
    text = report(args, free, roomed, time.time() - began)
    print(text)
    if args.out:
        args.out.write_text(text)
    return 0


if __name__ == "__main__":
    tempfile.tempdir = tempfile.mkdtemp(prefix="qel-range-")
    sys.exit(main())
