"""A small simulated room: reverberation and background noise."""

from __future__ import annotations

from typing import Optional

import numpy as np
import numpy.typing as npt


def room_impulse_response(
    rate: int, decay: float = 0.05, reflections_db: float = -12.0, seed: Optional[int] = 0
) -> np.ndarray:
    """A direct path followed by a random, exponentially decaying tail.

    ``decay`` is the time in seconds over which the tail falls by 60 dB
    (it lasts that long); ``reflections_db`` is the energy of the whole tail
    relative to the direct path."""
    rng = np.random.default_rng(seed)
    length = max(2, int(decay * rate))
    t = np.arange(length) / rate
    tail = rng.standard_normal(length) * 10.0 ** (-3.0 * t / decay)
    tail[0] = 0.0
    tail *= 10.0 ** (reflections_db / 20.0) / np.sqrt(np.sum(tail**2))
    tail[0] = 1.0
    return tail


def simulate_room(
    samples: npt.ArrayLike,
    rate: int,
    snr_db: float = 20.0,
    decay: float = 0.05,
    pad: float = 0.5,
    seed: Optional[int] = 0,
) -> np.ndarray:
    """``samples`` as a microphone in a small room might record them.

    The signal is delayed by ``pad`` seconds of room noise, convolved with
    :func:`room_impulse_response` and mixed with white noise ``snr_db`` dB
    below its mean power over the message; ``pad`` seconds of noise follow
    it. Returns float32."""
    signal = np.asarray(samples, dtype=np.float64)
    response = room_impulse_response(rate, decay, seed=seed)
    size = signal.size + response.size - 1
    fft_size = 1 << (size - 1).bit_length()
    wet = np.fft.irfft(np.fft.rfft(signal, fft_size) * np.fft.rfft(response, fft_size), fft_size)[:size]
    lead = int(pad * rate)
    out = np.zeros(lead + size + lead)
    out[lead : lead + size] = wet
    power = np.mean(signal**2) if signal.size else 0.0
    noise_rms = np.sqrt(power / 10.0 ** (snr_db / 10.0))
    out += np.random.default_rng(None if seed is None else seed + 1).standard_normal(out.size) * noise_rms
    return out.astype(np.float32)
