"""The page in headless Chromium, hearing WAV files of the native encoder
through Chromium's fake capture device: every mode at 44100 and 48000 Hz
(the page's AudioContext asked for through ?rate=), each file holding a
clean message, one in white noise and one from a sender whose clock runs
1 % fast. Each (mode, rate) is one browser session; the sessions run a few
at a time, since the fake device plays in real time."""

from __future__ import annotations

import os
from concurrent.futures import ThreadPoolExecutor
from typing import Dict, Tuple

import numpy as np
import pytest
import soundfile
import soxr
from page_support import BUILD, Listening, chromium, listen, serving
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import qelsdk

MODES = ("audible", "nonaudible", "compression", "custom", "all")
RATES = (48000, 44100)
# One text per condition, so that each message shown tells which one it was.
TEXTS = {"clean": "c1ea2n345", "noise": "n0i5e6789", "drift": "dr1ft2345"}
LEAD_SECONDS = 0.5
GAP_SECONDS = 0.6
# White noise at a third of the message's RMS (about 10 dB below it over
# the whole band).
NOISE_SHARE = 1 / 3
CLOCK = 1.01
# Modes whose tones the raw engine alone does not follow 1 % off: the
# provisional receiver runs only that engine.
DRIFT_NEEDS_RECEIVER = {"nonaudible", "compression", "custom", "all"}
OUTPUT = BUILD / "page-tests"
SESSIONS_AT_ONCE = min(4, os.cpu_count() or 1)

Key = Tuple[str, int]


def condition(name: str, mode: str, rate: int, seed: int) -> np.ndarray:
    message = qelsdk.encode(TEXTS[name], mode=mode, rate=rate)
    if name == "drift":
        # Played by a clock 1 % fast: fewer samples at the nominal rate.
        message = soxr.resample(message, rate, rate / CLOCK).astype(np.float32)
    segment = np.concatenate([message, np.zeros(int(GAP_SECONDS * rate), np.float32)])
    if name == "noise":
        level = NOISE_SHARE * float(np.sqrt(np.mean(message**2)))
        segment += (np.random.default_rng(seed).standard_normal(segment.size) * level).astype(np.float32)
    return segment


def capture_file(mode: str, rate: int) -> Tuple[str, float]:
    """Writes the WAV of one session; returns its path and duration."""
    parts = [np.zeros(int(LEAD_SECONDS * rate), np.float32)]
    parts += [condition(name, mode, rate, seed) for seed, name in enumerate(TEXTS)]
    samples = np.concatenate(parts)
    OUTPUT.mkdir(parents=True, exist_ok=True)
    path = OUTPUT / f"{mode}-{rate}.wav"
    soundfile.write(path, samples, rate, subtype="FLOAT")
    return str(path), samples.size / rate


def session(base_url: str, key: Key) -> Listening:
    mode, rate = key
    path, seconds = capture_file(mode, rate)
    with chromium(path) as driver:
        # A little over one pass of the file (the device loops it).
        return listen(driver, f"{base_url}?rate={rate}&mode={mode}", seconds + 1.0, OUTPUT / f"{mode}-{rate}.png")


@pytest.fixture(scope="module")
def heard() -> Dict[Key, Listening]:
    keys = [(mode, rate) for mode in MODES for rate in RATES]
    with serving() as base_url, ThreadPoolExecutor(SESSIONS_AT_ONCE) as pool:
        return dict(zip(keys, pool.map(lambda key: session(base_url, key), keys)))


def cases():
    for mode in MODES:
        for rate in RATES:
            for name in TEXTS:
                marks = []
                if name == "drift" and mode in DRIFT_NEEDS_RECEIVER:
                    marks.append(pytest.mark.xfail(reason="a 1 % clock needs the receiver library's drift search"))
                yield pytest.param(mode, rate, name, marks=marks, id=f"{mode}-{rate}-{name}")


@pytest.mark.parametrize("mode, rate, name", cases())
def test_page_shows_message(heard, mode, rate, name):
    listening = heard[(mode, rate)]
    assert listening.rate == f"{rate} Hz"
    assert listening.status == f"Listening to {mode} at {rate} Hz"
    shown = [message for message in listening.messages if message.text == TEXTS[name]]
    assert shown, f"heard only {listening.messages}"
    expected_mode = "nonaudible" if mode == "all" else mode
    assert all(message.ok and message.mode == expected_mode for message in shown), shown


def test_page_says_when_the_microphone_is_refused():
    with serving() as base_url, chromium(None, allow_microphone=False) as driver:
        driver.get(base_url)
        driver.find_element(By.ID, "listen").click()
        status = driver.find_element(By.ID, "status")
        WebDriverWait(driver, 10).until(lambda _: "refused the microphone" in status.text)


def test_page_sends_a_code_and_names_a_bad_one():
    with serving() as base_url, chromium(None) as driver:
        driver.get(f"{base_url}?rate=44100")
        code, status = driver.find_element(By.ID, "code"), driver.find_element(By.ID, "status")
        for typed, said in (("8vq2MK0a1", "Sending 8vq2MK0a1 at 44100 Hz"), ("12345678w", 'symbol "w" at position 9')):
            code.clear()
            code.send_keys(typed)
            driver.find_element(By.ID, "send").click()
            WebDriverWait(driver, 10).until(lambda _, said=said: said in status.text)


def test_page_says_when_the_audio_rate_is_not_served():
    with serving() as base_url, chromium(None) as driver:
        driver.get(f"{base_url}?rate=32000")
        driver.find_element(By.ID, "listen").click()
        status = driver.find_element(By.ID, "status")
        WebDriverWait(driver, 10).until(lambda _: "sampling rate 32000 is not served" in status.text)
