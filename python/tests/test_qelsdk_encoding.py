"""Encoding (python/qelsdk/_encoding.py): every mode at every rate the
library carries it at, round trips through a file, and the arguments
refused."""

import numpy as np
import pytest
import soundfile

import qelsdk
from qelsdk._native import FACTS
from qelsdk_support import START_TOLERANCE, assert_starts, chunked, engine_defaults, in_noise, messages_of, summary  # noqa: F401

ROUND_TRIPS = [
    # mode, rate, text, encode options, mode heard
    ("audible", 48000, "123456789", {}, "audible"),
    ("audible", 44100, "ABCDEFGHI", {}, "audible"),
    ("audible", 22050, "v0v0v0v0v", {}, "audible"),
    ("nonaudible", 48000, "0123abcde", {}, "nonaudible"),
    ("nonaudible", 44100, "fghijklmn", {}, "nonaudible"),
    ("compression", 48000, "opqrstuv0", {}, "compression"),
    ("compression", 44100, "999999999", {}, "compression"),
    ("custom", 48000, "hello1234", {}, "custom"),
    ("custom", 44100, "000000000", {}, "custom"),
    ("all", 48000, "qrstuv123", {}, "nonaudible"),
    ("all", 44100, "a1b2c3d4e", {}, "nonaudible"),
    ("audible", 48000, "melod1234", {"melody": "0c0c0c0c0c0c0c0c0c0c"}, "audible"),
    ("audible", 44100, "random123", {"random_notes": True}, "audible"),
    ("audible", 48000, "signature", {"signature": np.full(4000, 0.05, np.float32)}, "audible"),
    ("phone", 48000, "ph0ne4800", {}, "phone"),
    ("phone", 44100, "ph0ne4410", {}, "phone"),
    ("phone", 22050, "ph0ne2205", {}, "phone"),
    ("phone", 11050, "ph0ne1105", {}, "phone"),
    ("phone", 8000, "ph0ne8000", {}, "phone"),
    ("phone", 8000, "melod8000", {"melody": "0c7"}, "phone"),
    ("phone", 8000, "s1gnature", {"signature": np.full(4000, 0.05, np.float32)}, "phone"),
]


def test_the_round_trips_cover_every_mode_at_every_rate_the_librarys_table_says_carries_it():
    rows = {row["name"]: row for row in FACTS["modes"]}
    covered = {(mode, rate) for mode, rate, *_ in ROUND_TRIPS}
    assert {(name, r["rate"]) for name, row in rows.items() for r in row["rates"] if r["carried"]} <= covered
    assert all(heard == rows[mode]["sends"] for mode, _, _, _, heard in ROUND_TRIPS)


@pytest.mark.parametrize("mode, rate, text, options, heard", ROUND_TRIPS)
def test_encode_to_file_and_decode_the_file(tmp_path, capfd, mode, rate, text, options, heard):
    # The plainest path: the message starts at the file's first sample.
    samples = qelsdk.encode(text, mode=mode, rate=rate, **options)
    assert capfd.readouterr().out == ""
    assert samples.dtype == np.float32 and samples.ndim == 1
    path = tmp_path / "message.wav"
    soundfile.write(path, samples, rate, subtype="FLOAT")
    messages = list(qelsdk.decode_file(path, mode=mode))
    assert summary(messages) == [(text.lower(), True)]
    message = messages[0]
    assert message.mode == heard and message.check == "ok"
    assert abs(message.start) <= START_TOLERANCE[rate]
    assert 0.0 < message.confidence <= 1.0 and message.error_confidence == 1.0
    assert message.noise_db > 10.0 and np.isfinite(message.volume_db)


BAD_ARGUMENTS = [
    (lambda: qelsdk.encode("12345678"), "8 symbols; a message holds exactly 9"),
    (lambda: qelsdk.encode("1" * 21), "21 symbols"),
    (lambda: qelsdk.encode("1" * 10), "10 symbols; a message holds exactly 9 .*the length every receiver reads"),
    (lambda: qelsdk.encode("1234w6789"), "'w' at position 5 is outside the alphabet"),
    (lambda: qelsdk.encode("123 45678"), "' ' at position 4"),
    (lambda: qelsdk.encode("123456789", mode="loud"), "unknown mode 'loud'"),
    (lambda: qelsdk.encode("123456789", rate=16000), "sampling rate 16000 is not served"),
    (lambda: qelsdk.encode("123456789", mode="nonaudible", rate=22050), "nonaudible mode reaches"),
    (lambda: qelsdk.encode("123456789", mode="custom", rate=22050), "custom tones span"),
    (lambda: qelsdk.encode("123456789", melody="01x"), "melody symbol 'x' at position 3"),
    (lambda: qelsdk.encode("123456789", melody="012", random_notes=True), "not both"),
    (lambda: qelsdk.encode("123456789", signature=np.zeros((2, 2))), "one channel"),
    (
        lambda: qelsdk.encode("123456789", rate=8000),
        "8000 Hz .a telephone line. carries the phone mode only, not audible",
    ),
]


@pytest.mark.parametrize("call, message", BAD_ARGUMENTS)
def test_bad_arguments_raise_clear_value_errors(call, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        call()
