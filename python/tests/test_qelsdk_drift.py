"""The receiver's search over sender clocks, its merge rule and the fast
path."""

import json
import re
import shutil
import subprocess

import numpy as np
import pytest
import soundfile

import qelsdk
from qelsdk import cli
from qelsdk_support import messages_of, summary

LEAD = 0.75  # seconds of noise before each message
# How far a reported start may lie from the true one on the input's
# timeline: the mapping back is exact, the engines place a start within
# about a hop of their analysis (64 samples at 48000 Hz, 256 at 44100 Hz, 128
# at 22050 Hz on the fast path).
OFFSET_TOLERANCE_MS = {48000: 5.0, 44100: 9.0, "fast": 9.0}


def sped_up(tmp_path, samples, rate, speed):
    """``samples`` played by a sender whose clock runs ``speed`` times the
    nominal rate (sox speed), recorded at the nominal rate."""
    if shutil.which("sox") is None:
        pytest.skip("sox is not installed")
    source, out = tmp_path / "sent.wav", tmp_path / "heard.wav"
    soundfile.write(source, samples, rate, subtype="FLOAT")
    subprocess.run(["sox", "-V1", str(source), str(out), "speed", f"{speed:.4f}"], check=True)
    return soundfile.read(out, dtype="float32")[0]


def padded(text, mode, rate, seed=0):
    message = qelsdk.encode(text, mode, rate)
    stream = np.concatenate([np.zeros(int(LEAD * rate), np.float32), message, np.zeros(rate // 2, np.float32)])
    return stream + (np.random.default_rng(seed).standard_normal(stream.size) * 1e-3).astype(np.float32)


def offset_ms(message, speed):
    return abs(message.start - LEAD * message.rate / speed) / message.rate * 1000.0


SPEEDS = (0.99, 0.995, 0.997, 1.003, 1.005, 1.01)
# How close the clock a message reports lies to its sender's.
CLOCK_TOLERANCE = 0.002
# Whether the nominal engine alone reads the sender: the audible band through
# 1 % of drift, the others through 0.3 % but not 1 % (in between it depends
# on the message).
ALONE = {
    "audible": {s: True for s in SPEEDS},
    "nonaudible": {0.997: True, 1.003: True, 0.99: False, 1.01: False},
    "compression": {0.997: True, 1.003: True, 0.99: False, 1.01: False},
}
DRIFTS = [(mode, 48000, speed, ALONE[mode].get(speed)) for mode in ALONE for speed in SPEEDS] + [
    ("audible", 44100, 0.99, True),
    ("nonaudible", 44100, 1.01, False),
    ("compression", 44100, 0.995, None),
]


@pytest.mark.parametrize("mode, rate, speed, alone", DRIFTS)
def test_drifting_senders_decode_with_the_search(tmp_path, mode, rate, speed, alone):
    text = "d" + str(round(speed * 1000))[-3:] + mode[:5]
    stream = sped_up(tmp_path, padded(text, mode, rate), rate, speed)
    found = qelsdk.decode(stream, mode, rate)
    assert summary(found) == [(text, True)]
    assert offset_ms(found[0], speed) <= OFFSET_TOLERANCE_MS["fast" if mode == "audible" else rate]
    assert abs(found[0].drift - speed) <= CLOCK_TOLERANCE
    alone_found = [m for m in qelsdk.decode(stream, mode, rate, drift=False) if m.ok]
    assert all(m.text == text for m in alone_found)
    if alone is not None:
        assert bool(alone_found) == alone


def test_the_search_reaches_as_far_as_asked(tmp_path):
    rate = 48000
    two = sped_up(tmp_path, padded("vider2345", "nonaudible", rate), rate, 1.02)
    four = sped_up(tmp_path, padded("vider2345", "nonaudible", rate), rate, 0.96)
    (default,) = qelsdk.decode(two, "nonaudible", rate)
    assert (default.text, default.ok) == ("vider2345", True) and abs(default.drift - 1.02) <= CLOCK_TOLERANCE
    assert offset_ms(default, 1.02) <= OFFSET_TOLERANCE_MS[rate]
    assert qelsdk.decode(two, "nonaudible", rate, drift=(0.99, 1.01)) == []
    assert qelsdk.Receiver(drift=(0.99, 1.01)).drift == (0.99, 1.01)
    assert qelsdk.decode(four, "nonaudible", rate) == []
    (wide,) = qelsdk.decode(four, "nonaudible", rate, drift=(0.95, 1.05))
    assert (wide.text, wide.ok) == ("vider2345", True) and abs(wide.drift - 0.96) <= CLOCK_TOLERANCE


def test_the_fast_path(tmp_path):
    # The fast path is the default of the modes hearing the audible band, at
    # the main rates.
    defaults = {
        (m, r): qelsdk.Receiver(m, r).fast
        for m, r in (("audible", 48000), ("audible", 44100), ("audible", 22050), ("all", 96000), ("all", 22050))
    }
    assert defaults == {k: k[1] > 22050 for k in defaults}
    assert not qelsdk.Receiver("nonaudible", 48000).fast
    assert not qelsdk.Receiver("all", 48000, fast=False).fast
    # The fast path reads both main rates' senders, drifting or not.
    for mode, rate, speed in (
        ("audible", 48000, 1.0),
        ("all", 44100, 1.0),
        ("all", 48000, 0.99),
        ("audible", 44100, 1.01),
    ):
        stream = sped_up(tmp_path, padded("fast12345", "audible", rate), rate, speed)
        found = qelsdk.decode(stream, mode, rate, fast=True)
        assert summary(found) == [("fast12345", True)] and found[0].rate == rate
        assert offset_ms(found[0], speed) <= OFFSET_TOLERANCE_MS["fast"] * (1 if speed == 1.0 else 3)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: qelsdk.Receiver("custom", 48000, fast=True), "audible and all modes only, not custom"),
        (lambda: qelsdk.Receiver("audible", 48000, drift=(1.0,)), "factor 1.0 is outside"),
        (lambda: qelsdk.Receiver("audible", 48000, drift=(0.9,)), "factor 0.9 is outside"),
        (lambda: qelsdk.Receiver("audible", 48000, drift=(float("nan"),)), "factor nan"),
        (lambda: qelsdk.Receiver("audible", 48000, drift="fast"), "clock ratios"),
        (lambda: qelsdk.Receiver("audible", 48000, drift=1.01), "clock ratios"),
    ],
)
def test_bad_search_arguments(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_a_good_message_is_reported_as_soon_as_it_is_read(tmp_path):
    # A non-audible message 1 % fast, which only an engine at the sender's
    # clock reads: the feed that completes it reports it, a fraction of a
    # second after its end.
    rate, speed = 48000, 1.01
    stream = sped_up(tmp_path, padded("late12345", "nonaudible", rate), rate, speed)
    end = round((LEAD * rate + qelsdk.encode("late12345", "nonaudible", rate).size) / speed)
    with qelsdk.Receiver("nonaudible", rate) as receiver:
        fed = messages_of(receiver.feed(stream))
        flushed = messages_of(receiver.flush())
    assert summary(fed) == [("late12345", True)] and flushed == []
    assert end <= fed[0].at <= end + rate // 4


# --------------------------------------------------------------------------
# Command line


def test_command_line_search_options(tmp_path, capsys):
    rate, speed = 48000, 0.99
    stream = sped_up(tmp_path, padded("cli012345", "compression", rate), rate, speed)
    path = tmp_path / "slow.wav"
    soundfile.write(path, stream, rate, subtype="FLOAT")
    assert cli.main(["decode", "--no-drift", str(path)]) == 1
    assert cli.main(["decode", "--json", str(path)]) == 0
    record = json.loads(capsys.readouterr().out)
    assert (record["text"], record["ok"]) == ("cli012345", True)
    assert abs(record["drift"] - speed) <= CLOCK_TOLERANCE
    assert cli.main(["decode", "--drift", "0.99,1.01", str(path)]) == 0
    assert re.search(r"drift -(0\.9|1\.0) %", capsys.readouterr().out)
    assert cli.main(["decode", "--drift", "0.99,x", str(path)]) == 2
    assert cli.main(["decode", "--drift", "1.2", str(path)]) == 2
    assert cli.main(["decode", "--fast", "--mode", "compression", str(path)]) == 2
    assert "audible and all modes only" in capsys.readouterr().err


# --------------------------------------------------------------------------
# False alarms: an hour of scenes made in process, so that CI needs nothing
# more (the benchmarks' hour, with music too, is bench/sounds.py's)

HOUR = 3600
QUARTERS = 4  # the hour runs as four quarter-hour streams in parallel
PHRASES = [
    "the quick brown fox jumps over the lazy dog",
    "please call me back at nine thirty",
    "one two three four five six seven eight nine",
    "attention passengers the train is delayed",
    "she sells sea shells by the sea shore",
    "turn left at the next crossing",
]
BANDS = [(200, 4000), (3000, 10000), (13500, 16000), (17500, 20500)]


def _speech(rate):
    """Spoken phrases (espeak-ng) at ``rate``, or nothing without it."""
    if shutil.which("espeak-ng") is None:
        return []
    import soxr

    clips = []
    for index, phrase in enumerate(PHRASES):
        out = subprocess.run(
            ["espeak-ng", "--stdout", "-s", str(140 + 15 * index), "-p", str(20 + 12 * index), phrase],
            check=True,
            capture_output=True,
        ).stdout
        import io

        samples, clip_rate = soundfile.read(io.BytesIO(out), dtype="float32")
        clips.append(soxr.resample(samples, clip_rate, rate).astype(np.float32))
    return clips


def _scene(rng, rate, seconds, clips):
    """``seconds`` of a noisy place: coloured background noise, speech,
    band-limited noise bursts and short beeps, at random levels."""
    size = seconds * rate
    white = rng.standard_normal(size)
    spectrum = np.fft.rfft(white)
    freqs = np.fft.rfftfreq(size, 1 / rate)
    tilt = rng.uniform(0.0, 1.0)  # 0 white, 1 pink
    spectrum[1:] /= freqs[1:] ** (tilt / 2)
    scene = np.fft.irfft(spectrum, size)
    scene *= 10 ** (rng.uniform(-60, -20) / 20) / np.std(scene)
    for _ in range(rng.integers(0, 4)):
        if clips:
            clip = clips[rng.integers(len(clips))]
            at = rng.integers(0, size - clip.size)
            scene[at : at + clip.size] += clip * 10 ** (rng.uniform(-30, -6) / 20) / (np.abs(clip).max() + 1e-9)
    for _ in range(rng.integers(0, 4)):
        length = int(rng.uniform(0.05, 1.5) * rate)
        low, high = BANDS[rng.integers(len(BANDS))]
        burst = np.fft.rfft(rng.standard_normal(length))
        band = np.fft.rfftfreq(length, 1 / rate)
        burst[(band < low) | (band > high)] = 0
        burst = np.fft.irfft(burst, length)
        at = rng.integers(0, size - length)
        scene[at : at + length] += burst * 10 ** (rng.uniform(-40, -10) / 20) / (np.std(burst) + 1e-12)
    for _ in range(rng.integers(0, 3)):
        length = int(rng.uniform(0.05, 0.5) * rate)
        t = np.arange(length) / rate
        at = rng.integers(0, size - length)
        scene[at : at + length] += 0.1 * np.sin(2 * np.pi * rng.uniform(3000, 20000) * t) * np.hanning(length)
    return np.clip(scene, -1, 1).astype(np.float32)


def quarter_hour_of_scenes(seed):
    """Messages the default receiver reports in a quarter hour of scenes."""
    rate = 48000
    rng = np.random.default_rng(seed)
    clips = _speech(rate)
    reported = []
    with qelsdk.Receiver() as receiver:
        assert (receiver.mode, receiver.rate, len(receiver.drift)) == ("all", rate, 2)
        for _ in range(HOUR // QUARTERS // 10):
            reported += messages_of(receiver.feed(_scene(rng, rate, 10, clips)))
        reported += messages_of(receiver.flush())
    return [(m.text, m.ok, m.time, m.drift) for m in reported]


def test_an_hour_of_noise_and_speech_yields_no_message_from_the_search():
    import multiprocessing

    with multiprocessing.get_context("spawn").Pool(QUARTERS) as pool:
        reported = [m for quarter in pool.map(quarter_hour_of_scenes, range(QUARTERS)) for m in quarter]
    # Noise may start the odd message, which is then read as damaged (ok
    # False). Nothing is good, not even the stretch of beeps whose random
    # symbols the correction gives up on while their check token happens to
    # agree, which the engine alone reports as good.
    good = [m for m in reported if m[1]]
    print(f"{len(reported)} reads in an hour of scenes, {len(good)} good: {good}")
    assert good == []


# A sender of the other rate family is read against the tone plan of the
# receiver's own family, so its drift includes the offset between the two
# plans, which differs by band and, in the compression band, by the tones
# a text uses: the clock tracker ends on those of the last tokens (the
# figures the docs state).
FAMILY_OFFSETS = [
    # mode, the sender's rate, the recording's rate, the drift reported in %
    ("audible", 48000, 44100, (0.22, 0.30)),
    ("audible", 44100, 48000, (-0.30, -0.22)),
    ("nonaudible", 48000, 44100, (-0.14, -0.08)),
    ("nonaudible", 44100, 48000, (0.08, 0.14)),
    ("compression", 48000, 44100, (-0.40, 0.0)),
    ("compression", 44100, 48000, (0.0, 0.40)),
]


@pytest.mark.parametrize("mode, sent_at, heard_at, drift", FAMILY_OFFSETS)
def test_a_sender_of_the_other_rate_family_reads_the_offset_of_the_plans(mode, sent_at, heard_at, drift):
    import soxr

    sent = qelsdk.encode("fam11e123", mode, sent_at)
    heard = soxr.resample(sent, sent_at, heard_at, "VHQ").astype(np.float32)
    stream = np.concatenate([np.zeros(heard_at // 2, np.float32), heard, np.zeros(heard_at // 2, np.float32)])
    (message,) = [m for m in qelsdk.decode(stream, mode, heard_at) if m.ok]
    assert message.text == "fam11e123" and drift[0] <= 100.0 * (message.drift - 1.0) <= drift[1]
