"""Decoding files: files written by sox in common shapes, and a long
recording of many messages decoded in flat memory."""

import io
import json
import os
import pty
import select
import shutil
import subprocess
import sys
import tracemalloc

import numpy as np
import pytest
import soundfile
import soxr

import qelsdk
from qelsdk import cli
from qelsdk_support import CASE_NOISE, CASE_TEXT, engine_defaults  # noqa: F401

SOX_FILES = [
    # bits, channels, rate, extension, mode, text
    (16, 1, 48000, "wav", "all", "s0und16m0"),
    (24, 2, 44100, "flac", "audible", "s0und24st"),
    (16, 2, 22050, "wav", "audible", "l0rate22k"),
    (24, 1, 96000, "flac", "nonaudible", "hirate96k"),
    (16, 2, 96000, "wav", "compression", "c0mpress1"),
    (16, 1, 44100, "flac", "compression", "f1acc0mp4"),
    (24, 2, 48000, "wav", "custom", "cust0m248"),
]
LEAD = 0.3  # seconds of silence sox puts before the message


@pytest.mark.skipif(shutil.which("sox") is None, reason="sox is not installed")
@pytest.mark.parametrize("bits, channels, rate, extension, mode, text", SOX_FILES)
def test_files_written_by_sox_decode_to_the_sent_text(tmp_path, capsys, bits, channels, rate, extension, mode, text):
    source = tmp_path / "source.wav"
    soundfile.write(source, qelsdk.encode(text, mode=mode, rate=48000), 48000, subtype="FLOAT")
    target = tmp_path / f"sox.{extension}"
    subprocess.run(
        [
            "sox",
            str(source),
            "-b",
            str(bits),
            "-c",
            str(channels),
            "-r",
            str(rate),
            str(target),
            "pad",
            str(LEAD),
            "0.5",
        ],
        check=True,
    )
    info = soundfile.info(target)
    assert (info.samplerate, info.channels) == (rate, channels)
    assert cli.main(["decode", "--json", "--mode", mode, str(target)]) == 0
    records = [json.loads(line) for line in capsys.readouterr().out.splitlines()]
    assert [(r["text"], r["ok"]) for r in records] == [(text, True)]
    assert abs(records[0]["time"] - LEAD) < 0.03


def long_recording(path, count, rate=32000, seed=7):
    """``count`` audible messages, 1.2 s apart, in noise, written block by
    block to a 16-bit FLAC file at a rate that needs resampling; returns the
    texts and their start times."""
    rng = np.random.default_rng(seed)
    texts, times, at = [], [], 0
    with soundfile.SoundFile(path, "w", rate, 1, subtype="PCM_16", format="FLAC") as out:
        for _ in range(count):
            text = "".join(rng.choice(list(qelsdk.ALPHABET), 9))
            gap = np.zeros(int(1.2 * rate), np.float32)
            message = soxr.resample(qelsdk.encode(text, "audible", 48000), 48000, rate).astype(np.float32) * 0.3
            block = np.concatenate([gap, message])
            out.write(block + (rng.standard_normal(block.size) * 0.01).astype(np.float32))
            texts.append(text)
            times.append((at + gap.size) / rate)
            at += block.size
        out.write((rng.standard_normal(rate) * 0.01).astype(np.float32))
    return texts, times


def decode_measuring_memory(path):
    tracemalloc.start()
    try:
        messages = list(qelsdk.decode_file(path, mode="audible"))
        return messages, tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    root = tmp_path_factory.mktemp("long")
    return {count: (root / f"{count}.flac", long_recording(root / f"{count}.flac", count)) for count in (3, 40)}


def test_a_long_recording_decodes_every_message_in_flat_memory(recordings):
    (short_path, (short_texts, _)), (long_path, (long_texts, long_times)) = recordings[3], recordings[40]
    short, short_peak = decode_measuring_memory(short_path)
    decoded, long_peak = decode_measuring_memory(long_path)  # about two minutes
    assert [(m.text, m.ok) for m in short] == [(t, True) for t in short_texts]
    assert [(m.text, m.ok) for m in decoded] == [(t, True) for t in long_texts]
    assert np.allclose([m.time for m in decoded], long_times, atol=0.03)
    # Thirteen times the audio (23 MB of samples at 48000 Hz), the same
    # working set give or take allocator noise: nothing grows with the
    # length of the stream.
    assert long_peak < short_peak + 1024 * 1024, (short_peak, long_peak)


def test_decode_draws_a_progress_bar_only_on_a_terminal(recordings):
    path, (texts, _) = recordings[40]
    command = [sys.executable, "-m", "qelsdk", "decode", "--mode", "audible", str(path)]
    controller, terminal = pty.openpty()
    try:
        on_terminal = subprocess.run(command, stdout=subprocess.PIPE, stderr=terminal, timeout=120)
        os.close(terminal)
        drawn = b""
        while select.select([controller], [], [], 0)[0]:
            try:
                chunk = os.read(controller, 65536)
            except OSError:
                break
            if not chunk:
                break
            drawn += chunk
    finally:
        os.close(controller)
    piped = subprocess.run(command, capture_output=True, timeout=120)
    assert on_terminal.returncode == piped.returncode == 0
    assert on_terminal.stdout == piped.stdout and len(piped.stdout.splitlines()) == len(texts)
    assert b"40.flac [" in drawn and b"%" in drawn
    assert piped.stderr == b""


RECORDING_RATES = [
    # file rate, mode, whether the rate carries the mode
    (22050, "audible", True),
    (22050, "all", True),
    (96000, "all", True),
    (88200, "nonaudible", True),
    (384000, "audible", True),
    (16000, "phone", True),
    (16000, "audible", False),
    # Resampled inside, the top of the band would be dimmed.
    (32000, "compression", False),
    (32000, "nonaudible", False),
    (11025, "all", False),
    (400000, "audible", False),
]


@pytest.mark.parametrize("rate, mode, carried", RECORDING_RATES)
def test_a_recording_decodes_at_every_rate_that_carries_its_band(tmp_path, rate, mode, carried):
    sent = "nonaudibl" if mode == "all" else mode[:9].ljust(9, "0")
    samples = soxr.resample(qelsdk.encode(sent, mode="audible" if mode == "all" else mode), 48000, rate)
    path = tmp_path / "recording.wav"
    soundfile.write(path, samples.astype(np.float32), rate, subtype="FLOAT")
    if carried:
        assert [(m.text, m.ok) for m in qelsdk.decode_file(path, mode=mode)] == [(sent, True)]
    else:
        with pytest.raises(ValueError, match=f"cannot receive {mode} at {rate} Hz|{rate} is not received"):
            list(qelsdk.decode_file(path, mode=mode))


def test_a_header_claiming_1_hz_is_refused_before_anything_is_allocated(tmp_path):
    path = tmp_path / "one-hertz.wav"
    soundfile.write(path, np.zeros(100000, np.int16), 1)  # 200 KB
    tracemalloc.start()
    try:
        with pytest.raises(ValueError, match="sampling rate 1 is not received"):
            list(qelsdk.decode_file(path))
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 4 * 1024 * 1024


@pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="ffmpeg is not installed")
def test_what_libsndfile_cannot_read_goes_through_ffmpeg_or_says_how_to_convert(tmp_path, monkeypatch, capsys):
    source, target = tmp_path / "source.wav", tmp_path / "message.m4a"
    soundfile.write(source, qelsdk.encode("m4aaac123", "audible", 44100), 44100)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", str(source), str(target)], check=True)
    assert [(m.text, m.ok) for m in qelsdk.decode_file(target)] == [("m4aaac123", True)]
    monkeypatch.setattr(shutil, "which", lambda name: None)
    assert cli.main(["decode", str(target)]) == 2
    assert capsys.readouterr().err.splitlines() == [
        f"qelsdk decode: error: cannot read '{target}': format not recognised; install ffmpeg to read it, "
        "or convert it to WAV or FLAC first (ffmpeg -i INPUT output.wav, or sox)"
    ]


@pytest.mark.parametrize("kind", ["wav", "raw"])
def test_decode_file_reads_a_file_in_memory(kind):
    samples = np.concatenate([CASE_NOISE, qelsdk.encode(CASE_TEXT), CASE_NOISE])
    if kind == "raw":
        memory = io.BytesIO(samples.tobytes())
    else:
        memory = io.BytesIO()
        soundfile.write(memory, samples, 48000, format="WAV", subtype="PCM_16")
        memory.seek(0)
    assert [(m.text, m.ok) for m in qelsdk.decode_file(memory)] == [(CASE_TEXT, True)]
