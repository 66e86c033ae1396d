"""Rooms for the robustness report: shoebox rooms simulated by the image
source method with ray tracing for the late tail (pyroomacoustics), from a
small office to a hall, with air absorption, a loudspeaker and a microphone
at seeded positions a given distance apart, and several noise sources (pink
and white) whose reverberant sum is the diffuse noise of the room.

The impulse responses are computed once per room and rate and cached beside
the benchmark hour (bench/sounds.py's folder). pyroomacoustics is imported
only when a response is computed, so that the rest of the report runs
without it.
"""

from __future__ import annotations

import hashlib
import json
import os
from dataclasses import asdict, dataclass
from typing import List, Tuple

import numpy as np
import sounds

SPEED_OF_SOUND = 343.0
# Geometries (width, depth, height, m) and the reverberation times (s) each
# is simulated with.
GEOMETRIES = {
    "office": ((4.0, 3.2, 2.7), (0.2, 0.4, 0.6)),
    "living room": ((6.5, 4.5, 2.6), (0.3, 0.5, 0.8)),
    "classroom": ((10.0, 7.5, 3.2), (0.5, 0.8, 1.0)),
    "hall": ((24.0, 16.0, 7.0), (0.8, 1.0, 1.2)),
}
DISTANCES = (0.5, 1.0, 2.0, 4.0, 8.0)  # loudspeaker to microphone, m
SNRS = (20.0, 10.0)  # message over the room's noise at the microphone, dB
NOISE_SOURCES = ("pink", "white", "pink", "white")
WALL_MARGIN = 0.4  # m between a loudspeaker or microphone and a wall
HEIGHTS = (0.8, 2.0)  # m: tables to shelves
NOISE_CLEARANCE = 1.0  # m between a noise source and the microphone
# The seed sets: the first chooses the thresholds, the second (other
# positions, proportions and reverberation times) checks them once.
SEED_SETS = ("a", "b")
ROOMS_PER_CELL = 2  # positions per geometry, reverberation time and distance


@dataclass(frozen=True)
class Room:
    geometry: str
    dims: Tuple[float, float, float]
    cell: float  # the grid's reverberation time, s
    rt60: float  # the one asked for (the second set strays from the grid's)
    distance: float
    source: Tuple[float, float, float]
    microphone: Tuple[float, float, float]
    noise: Tuple[Tuple[float, float, float], ...]
    seed_set: str
    index: int

    @property
    def name(self) -> str:
        return f"room {self.geometry} {self.cell:.1f} s {self.distance:g} m {self.seed_set}{self.index}"

    def key(self, rate: int) -> str:
        text = json.dumps({**asdict(self), "rate": rate, "version": 1}, sort_keys=True)
        return hashlib.sha256(text.encode()).hexdigest()[:16]

    def direct_delay(self, rate: int) -> float:
        """Samples from the loudspeaker to the microphone on the direct
        path, as the simulation places it (its fractional-delay filter is
        centred)."""
        import pyroomacoustics as pra

        return self.distance / SPEED_OF_SOUND * rate + pra.constants.get("frac_delay_length") // 2


def _inside(point: np.ndarray, dims: np.ndarray) -> bool:
    low = np.array([WALL_MARGIN, WALL_MARGIN, HEIGHTS[0]])
    high = np.array([dims[0] - WALL_MARGIN, dims[1] - WALL_MARGIN, min(HEIGHTS[1], dims[2] - WALL_MARGIN)])
    return bool(np.all(point >= low) and np.all(point <= high))


def _place(rng: np.random.Generator, dims: np.ndarray, distance: float, tries: int = 2000):
    """A loudspeaker and a microphone `distance` apart inside the room, or
    None when the room is too small for it."""
    low = np.array([WALL_MARGIN, WALL_MARGIN, HEIGHTS[0]])
    high = np.array([dims[0] - WALL_MARGIN, dims[1] - WALL_MARGIN, min(HEIGHTS[1], dims[2] - WALL_MARGIN)])
    for _ in range(tries):
        source = rng.uniform(low, high)
        azimuth = rng.uniform(0.0, 2.0 * np.pi)
        rise = rng.uniform(-0.5, 0.5) * min(1.0, (high[2] - low[2]) / max(distance, 1e-9))
        direction = np.array([np.cos(azimuth), np.sin(azimuth), rise])
        microphone = source + distance * direction / np.linalg.norm(direction)
        if _inside(microphone, dims):
            return source, microphone
    return None


def _noise_positions(rng: np.random.Generator, dims: np.ndarray, microphone: np.ndarray):
    positions = []
    while len(positions) < len(NOISE_SOURCES):
        point = rng.uniform([0.2, 0.2, 0.2], dims - 0.2)
        if np.linalg.norm(point - microphone) >= min(NOISE_CLEARANCE, 0.3 * min(dims[:2])):
            positions.append(tuple(float(v) for v in point))
    return tuple(positions)


def rooms(seed_set: str) -> List[Room]:
    """Every room of a seed set: per geometry, reverberation time and
    distance that fits, ROOMS_PER_CELL seeded placements. The second set
    also stretches each geometry's proportions and reverberation times a
    little."""
    made = []
    for g, (geometry, (dims, rt60s)) in enumerate(GEOMETRIES.items()):
        for r, rt60 in enumerate(rt60s):
            for d, distance in enumerate(DISTANCES):
                for index in range(ROOMS_PER_CELL):
                    rng = np.random.default_rng([SEED_SETS.index(seed_set), g, r, d, index])
                    stretch = rng.uniform(0.85, 1.15, 3) if seed_set != SEED_SETS[0] else np.ones(3)
                    size = np.array(dims) * stretch
                    time = rt60 * (rng.uniform(0.9, 1.1) if seed_set != SEED_SETS[0] else 1.0)
                    placed = _place(rng, size, distance)
                    if placed is None:
                        continue
                    source, microphone = placed
                    made.append(
                        Room(
                            geometry,
                            tuple(float(round(v, 3)) for v in size),  # type: ignore[arg-type]
                            rt60,
                            round(float(time), 3),
                            distance,
                            tuple(float(v) for v in source),  # type: ignore[arg-type]
                            tuple(float(v) for v in microphone),  # type: ignore[arg-type]
                            _noise_positions(rng, size, microphone),
                            seed_set,
                            index,
                        )
                    )
    return made


def _simulate(room: Room, rate: int) -> List[np.ndarray]:
    """The impulse responses from the loudspeaker and from each noise source
    to the microphone. The walls' absorption is chosen so that the
    simulated room's reverberation time (Schroeder's, from the message's
    response) comes within 5 % of the one asked for."""
    import pyroomacoustics as pra

    absorption, _ = pra.inverse_sabine(room.rt60, room.dims)
    for _ in range(6):
        absorption = float(np.clip(absorption, 0.01, 0.99))
        shoebox = pra.ShoeBox(
            room.dims,
            fs=rate,
            materials=pra.Material(absorption),
            max_order=3,
            air_absorption=True,
            ray_tracing=True,
            use_rand_ism=False,
        )
        shoebox.set_ray_tracing(receiver_radius=0.5, n_rays=20000, energy_thres=1e-7)
        for position in (room.source, *room.noise):
            shoebox.add_source(list(position))
        shoebox.add_microphone(list(room.microphone))
        shoebox.compute_rir()
        responses = [np.asarray(shoebox.rir[0][s], dtype=np.float64) for s in range(1 + len(room.noise))]
        measured = float(pra.experimental.measure_rt60(responses[0], fs=rate, decay_db=30))
        if abs(measured / room.rt60 - 1.0) < 0.05:
            break
        absorption *= measured / room.rt60  # Sabine: the time falls as the absorption grows
    return responses


def impulse_responses(room: Room, rate: int) -> List[np.ndarray]:
    """The room's responses at `rate` (message first, then the noise
    sources), from the cache when they were simulated before."""
    folder = sounds.CACHE / "rooms"
    path = folder / f"{room.key(rate)}.npz"
    if path.exists():
        with np.load(path) as kept:
            return [kept[f"r{i}"] for i in range(len(kept.files))]
    responses = _simulate(room, rate)
    folder.mkdir(parents=True, exist_ok=True)
    scratch = folder / f".{path.name}.{os.getpid()}.npz"
    np.savez(scratch, **{f"r{i}": r.astype(np.float32) for i, r in enumerate(responses)})
    os.replace(scratch, path)  # atomic: workers may make the same room at once
    return [r.astype(np.float32) for r in responses]


def convolve(signal: np.ndarray, response: np.ndarray, size: int) -> np.ndarray:
    """The first `size` samples of signal * response."""
    n = 1 << (signal.size + response.size - 2).bit_length()
    out = np.fft.irfft(np.fft.rfft(signal.astype(np.float64), n) * np.fft.rfft(response.astype(np.float64), n), n)
    return out[:size]
