"""The page in headless Chromium, hearing WAV files of the native encoder
through Chromium's fake capture device: every mode at 44100 and 48000 Hz
(the page's AudioContext asked for through ?rate=), each file holding a
clean message, one in white noise and two from senders whose clocks run
1 % fast and 2 % slow. Each (mode, rate) is one browser session; the
sessions run a few at a time, since the fake device plays in real time."""

from __future__ import annotations

import os
import re
import socket
import subprocess
import time
import urllib.error
import urllib.request
from concurrent.futures import ThreadPoolExecutor
from typing import Dict, Tuple

import numpy as np
import pytest
import soundfile
import soxr
from page_support import BUILD, WEB, Listening, chromium, listen, serving
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

import qelsdk
from qelsdk._native import FACTS

MODES = ("audible", "nonaudible", "compression", "custom", "all")
RATES = (48000, 44100)
# One text per condition, so that each message shown tells which one it was.
TEXTS = {"clean": "c1ea2n345", "noise": "n0i5e6789", "fast": "dr1ft2345", "slow": "s1o2pct98"}
LEAD_SECONDS = 0.5
GAP_SECONDS = 0.6
# White noise at a third of the message's RMS (about 10 dB below it over
# the whole band).
NOISE_SHARE = 1 / 3
# Sender clocks against the nominal one.
CLOCKS = {"fast": 1.01, "slow": 0.98}
# How close the clock the receiver reports lies to the sender's.
CLOCK_TOLERANCE = 0.003
OUTPUT = BUILD / "page-tests"
SESSIONS_AT_ONCE = min(4, os.cpu_count() or 1)

Key = Tuple[str, int]


def condition(name: str, mode: str, rate: int, seed: int) -> np.ndarray:
    message = qelsdk.encode(TEXTS[name], mode=mode, rate=rate)
    clock = CLOCKS.get(name, 1.0)
    if clock != 1.0:
        # A fast clock plays the message in fewer samples of the nominal rate.
        message = soxr.resample(message, rate, rate / clock).astype(np.float32)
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


@pytest.mark.parametrize("name", TEXTS)
@pytest.mark.parametrize("rate", RATES)
@pytest.mark.parametrize("mode", MODES)
def test_page_shows_message(heard, mode, rate, name):
    listening = heard[(mode, rate)]
    assert listening.rate == f"{rate} Hz"
    assert listening.status == f"Listening to {mode} at {rate} Hz"
    shown = [message for message in listening.messages if message.text == TEXTS[name]]
    assert shown, f"heard only {listening.messages}"
    expected_mode = "nonaudible" if mode == "all" else mode
    assert all(message.ok and message.mode == expected_mode for message in shown), shown
    clock = CLOCKS.get(name, 1.0)
    assert all(abs(message.drift - clock) < CLOCK_TOLERANCE for message in shown), shown


def test_page_lists_the_modes_of_the_librarys_table():
    rows = FACTS["modes"]
    with serving() as base_url, chromium(None) as driver:
        driver.get(f"{base_url}?mode=compression")
        send, listen_to = (Select(driver.find_element(By.ID, f"{which}-mode")) for which in ("send", "listen"))
        WebDriverWait(driver, 10).until(lambda _: listen_to.options)
        assert [option.get_attribute("value") for option in listen_to.options] == [row["name"] for row in rows]
        own = [row["name"] for row in rows if row["heard"] == [row["name"]]]
        assert [option.get_attribute("value") for option in send.options] == own
        assert listen_to.first_selected_option.get_attribute("value") == "compression"
        assert send.first_selected_option.get_attribute("value") == FACTS["defaults"]["sendMode"]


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
        driver.get(f"{base_url}?rate=16000")
        driver.find_element(By.ID, "listen").click()
        status = driver.find_element(By.ID, "status")
        WebDriverWait(driver, 10).until(lambda _: "cannot receive all at 16000 Hz" in status.text)


def test_serve_script_serves_the_page_at_the_url_it_prints():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = subprocess.Popen(["bash", str(WEB / "serve.sh"), str(port)], stdout=subprocess.PIPE, text=True)
    try:
        printed = server.stdout.readline() if server.stdout else ""
        found = re.search(r"http://\S+/", printed)
        assert found, printed
        for _ in range(100):
            try:
                with urllib.request.urlopen(found.group(0), timeout=5) as response:
                    assert b"<title>QelCoreLib" in response.read()
                    return
            except urllib.error.URLError:
                time.sleep(0.1)
        raise AssertionError(f"nothing served at {found.group(0)}")
    finally:
        server.terminate()
        server.wait(10)


def test_page_changes_mode_while_listening_and_stops():
    rate, text = 48000, TEXTS["clean"]
    parts = [np.zeros(int(LEAD_SECONDS * rate), np.float32), condition("clean", "audible", rate, 0)]
    OUTPUT.mkdir(parents=True, exist_ok=True)
    path = OUTPUT / "mode-change.wav"
    soundfile.write(path, np.concatenate(parts), rate, subtype="FLOAT")
    with serving() as base_url, chromium(str(path)) as driver:
        driver.get(f"{base_url}?rate={rate}&mode=nonaudible")
        button, status = driver.find_element(By.ID, "listen"), driver.find_element(By.ID, "status")
        wait = WebDriverWait(driver, 30, poll_frequency=0.1)
        button.click()
        wait.until(lambda _: status.text == f"Listening to nonaudible at {rate} Hz" and button.text == "Stop")
        # The audible message the device plays is heard once the mode changes, without a reload.
        Select(driver.find_element(By.ID, "listen-mode")).select_by_visible_text("audible")
        wait.until(lambda _: status.text == f"Listening to audible at {rate} Hz")
        wait.until(
            lambda d: any(
                item.get_attribute("data-text") == text for item in d.find_elements(By.CSS_SELECTOR, "#messages li")
            )
        )
        button.click()
        wait.until(lambda _: status.text.startswith("Stopped") and button.text == "Listen")
        speed = driver.find_element(By.ID, "speed")
        heard = speed.get_attribute("data-seconds")
        time.sleep(1.5)
        assert speed.get_attribute("data-seconds") == heard  # nothing more is fed
        button.click()
        wait.until(lambda _: status.text == f"Listening to audible at {rate} Hz" and button.text == "Stop")
