"""Serving web/ and driving the page in headless Chromium whose fake capture
device plays a WAV file, for the page tests and the speed measurement."""

from __future__ import annotations

import functools
import http.server
import os
import threading
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator, List, Optional

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

WEB = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("WEB_BUILD_DIR", WEB.parent / "build-web")).resolve()
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("CHROMEDRIVER", "/usr/bin/chromedriver")


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format: str, *args: object) -> None:
        pass


@contextmanager
def serving(folder: Path = WEB) -> Iterator[str]:
    """A static server of ``folder`` on the loopback; yields its base URL."""
    handler = functools.partial(_QuietHandler, directory=str(folder))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}/"
    finally:
        server.shutdown()
        server.server_close()


@contextmanager
def chromium(capture: Optional[Path], allow_microphone: bool = True) -> Iterator[webdriver.Chrome]:
    """Headless Chromium whose microphone plays ``capture`` (WAV), granted
    without asking when ``allow_microphone``, refused otherwise."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    # Root has no sandbox here; audio starts without a gesture.
    for argument in (
        "--headless=new",
        "--no-sandbox",
        "--window-size=900,900",
        "--autoplay-policy=no-user-gesture-required",
    ):
        options.add_argument(argument)
    if allow_microphone:
        options.add_argument("--use-fake-ui-for-media-stream")
    else:
        options.add_argument("--deny-permission-prompts")
    options.add_argument("--use-fake-device-for-media-stream")
    if capture is not None:
        options.add_argument(f"--use-file-for-fake-audio-capture={capture}")
    driver = webdriver.Chrome(options=options, service=Service(CHROMEDRIVER))
    try:
        yield driver
    finally:
        driver.quit()


@dataclass(frozen=True)
class Shown:
    """A message as the page lists it."""

    text: str
    ok: bool
    mode: str
    drift: float


@dataclass(frozen=True)
class Listening:
    """What the page showed after listening: its messages, the rate it
    reported, and the receiver's own account of its work."""

    messages: List[Shown]
    rate: str
    status: str
    seconds_heard: float
    busy_ms: float


def _seconds_heard(driver: webdriver.Chrome) -> float:
    return float(driver.find_element(By.ID, "speed").get_attribute("data-seconds") or 0)


def listen(driver: webdriver.Chrome, url: str, seconds: float, screenshot: Optional[Path] = None) -> Listening:
    """Opens ``url``, presses Listen and returns what the page shows once its
    receiver has been fed ``seconds`` of audio (counted by the page, so that a
    slow start does not shorten what is heard)."""
    driver.get(url)
    driver.find_element(By.ID, "listen").click()
    # The device plays in real time: allow for a loaded machine.
    WebDriverWait(driver, 20 + 3 * seconds, poll_frequency=0.1).until(lambda d: _seconds_heard(d) >= seconds)
    if screenshot is not None:
        screenshot.parent.mkdir(parents=True, exist_ok=True)
        driver.save_screenshot(str(screenshot))
    items = driver.find_elements(By.CSS_SELECTOR, "#messages li")
    speed = driver.find_element(By.ID, "speed")
    return Listening(
        messages=[
            Shown(
                item.get_attribute("data-text"),
                item.get_attribute("data-ok") == "true",
                item.get_attribute("data-mode"),
                float(item.get_attribute("data-drift") or "nan"),
            )
            for item in items
        ],
        rate=driver.find_element(By.ID, "rate").text,
        status=driver.find_element(By.ID, "status").text,
        seconds_heard=float(speed.get_attribute("data-seconds") or 0),
        busy_ms=float(speed.get_attribute("data-busy-ms") or 0),
    )
