"""The qelsdk Python API: round trips, the streaming receiver, errors,
engine lifetime and process-wide settings."""

import gc

import numpy as np
import pytest
import soundfile

import qelsdk
from qelsdk._receiver import FACTS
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


@pytest.mark.parametrize("rate", [48000, 44100])
def test_events_do_not_depend_on_chunk_sizes(rate):
    texts = ["123456789", "abcdefghi", "stuv01234"]
    stream, starts = in_noise([qelsdk.encode(t, "audible", rate) for t in texts], rate, gap=0.7)
    runs = []
    for size in (5, 333, 4096, stream.size):
        with qelsdk.Receiver("audible", rate) as receiver:
            events = [e for chunk in chunked(stream, size) for e in receiver.feed(chunk)] + receiver.flush()
        runs.append(events)
    assert all(run == runs[0] for run in runs[1:])
    events = runs[0]
    assert summary(messages_of(events)) == [(t, True) for t in texts]
    assert_starts(messages_of(events), starts, rate)
    # Per message: the start, then 18 tokens in order (the text first), then
    # the message; positions in the stream only grow.
    assert [type(e).__name__ for e in events] == (["StartFound"] + ["TokenDecided"] * 18 + ["Message"]) * 3
    first = events[:20]
    assert [e.position for e in first[1:19]] == list(range(1, 19))
    assert "".join(e.symbol for e in first[1:10]) == texts[0]
    assert first[0].start == first[19].start
    assert all(a.at < b.at for a, b in zip(events, events[1:]))


def test_messages_over_an_iterable_and_whole_recordings():
    stream, starts = in_noise([qelsdk.encode("nonaudibl", "nonaudible", 48000)] * 2, 48000)
    with qelsdk.Receiver("all", 48000) as receiver:
        streamed = list(receiver.messages(chunked(stream, 10000)))
    assert streamed == qelsdk.decode(stream, "all", 48000)
    assert summary(streamed) == [("nonaudibl", True)] * 2
    # Two channels are mixed down; integer PCM is scaled to full scale.
    assert summary(qelsdk.decode(np.stack([stream, stream], axis=1), "all", 48000)) == summary(streamed)
    pcm = np.round(stream * 32767).astype(np.int16)
    assert qelsdk.decode(pcm, "all", 48000) == qelsdk.decode(pcm / np.float32(32768), "all", 48000)


def test_quiet_16_bit_recording_after_digital_silence():
    # A recorder's muted pre-roll (exact zeros), then a quiet channel: the
    # message at -40 dBFS over a faint hum on the mode's tone 2 (-80 dBFS),
    # quantised to 16 bits. Read as they are, the zeros pass for the first
    # start tone and the hum for the second, so the start would fire a token
    # early and the message would be misread.
    rate = 48000
    message = qelsdk.encode("123456789", "audible", rate) * 0.01
    channel = np.concatenate([message, np.zeros(rate // 2, np.float32)])
    tone2 = (141 + 2 * 32) * rate / 2048
    channel += (1e-4 * np.sin(2 * np.pi * tone2 * np.arange(channel.size) / rate)).astype(np.float32)
    silence = rate
    recording = np.round(np.concatenate([np.zeros(silence, np.float32), channel]) * 32767) / 32767
    decoded = qelsdk.decode(recording.astype(np.float32), "audible", rate)
    assert summary(decoded) == [("123456789", True)]
    assert_starts(decoded, [silence], rate)


def test_exact_zeros_and_non_finite_samples_read_as_silence():
    rate = 44100
    samples = qelsdk.encode("nan0and00", "audible", rate)
    stream = np.concatenate([np.full(5000, np.nan, np.float32), np.zeros(5000, np.float32), samples])
    stream[-100:] = np.inf
    assert summary(qelsdk.decode(stream, "audible", rate)) == [("nan0and00", True)]


def test_noise_alone_yields_no_message():
    noise = (np.random.default_rng(3).standard_normal(48000 * 8) * 0.05).astype(np.float32)
    assert qelsdk.decode(noise, "all", 48000) == []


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
    (lambda: qelsdk.Receiver("all", 22050), "all mode reaches"),
    (lambda: qelsdk.Receiver("audible", 96000), "96000 is not served"),
    (
        lambda: qelsdk.encode("123456789", rate=8000),
        "8000 Hz .a telephone line. carries the phone mode only, not audible",
    ),
    (lambda: qelsdk.Receiver("all", 8000), "carries the phone mode only, not all"),
    (
        lambda: qelsdk.Receiver("phone", 16000),
        "16000 is not served; use one of 48000, 44100, 22050, 11050 Hz .8000 Hz for the phone mode.$",
    ),
    (lambda: qelsdk.Receiver("phone", 48000, fast=True), "fast path serves the audible mode only, not phone"),
    (lambda: qelsdk.set_custom_base_frequency(float("nan")), "positive number of Hz"),
    (lambda: qelsdk.set_custom_base_frequency(12000, -2), "-1 or more"),
    (lambda: qelsdk.set_random_notes_level(1e30), "finite number of dB up to 100, not 1e"),
]


@pytest.mark.parametrize("call, message", BAD_ARGUMENTS)
def test_bad_arguments_raise_clear_value_errors(call, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        call()


def test_engines_are_released_deterministically():
    with qelsdk.Receiver("audible", 48000) as receiver:
        assert not receiver.closed
    assert receiver.closed
    with pytest.raises(ValueError, match="closed"):
        receiver.feed(np.zeros(10, np.float32))
    # Without close(), the finaliser releases the engines with the receiver.
    release = qelsdk.Receiver("audible", 48000)._finalizer
    gc.collect()
    assert not release.alive


def test_reset_starts_a_new_stream():
    samples = qelsdk.encode("resetting", "audible", 48000)
    with qelsdk.Receiver("audible", 48000) as receiver:
        receiver.feed(samples[: samples.size // 2])  # a message cut short
        receiver.reset()
        assert receiver.position == 0
        decoded = list(receiver.messages([samples]))
    assert summary(decoded) == [("resetting", True)]
    assert abs(decoded[0].start) <= START_TOLERANCE[48000]


def test_custom_base_frequency_is_process_wide():
    before = qelsdk.custom_band(44100)
    qelsdk.set_custom_base_frequency(15000, 2)
    begin, end = qelsdk.custom_band(44100)
    # The highest tone, eight steps up, and the largest shift of a message.
    assert (begin, end - begin) == pytest.approx((697 * 44100 / 2048, (8 * 12 + 2 * 4) * 44100 / 2048))
    samples = qelsdk.encode("b45e15000", "custom", 44100)
    # A receiver made after the change hears the new tones; one tuned to the
    # defaults does not.
    assert summary(qelsdk.decode(samples, "custom", 44100)) == [("b45e15000", True)]
    qelsdk.set_custom_base_frequency(12000, 1)
    assert qelsdk.custom_band(44100) == before
    assert qelsdk.decode(samples, "custom", 44100) == []


REFUSED_SAMPLES = [
    # samples, exception, what the message says
    (lambda pcm: pcm.astype(np.int64), TypeError, "int64 samples have no PCM scale.*pass int16 or int32"),
    (lambda pcm: [int(x) for x in pcm[:4000]], TypeError, "int64 samples have no PCM scale"),
    (lambda pcm: pcm.astype(np.uint64), TypeError, "uint64 samples have no PCM scale"),
    (lambda pcm: pcm.astype(np.complex64), TypeError, "dtype complex64 hold complex numbers"),
    (lambda pcm: pcm > 0, TypeError, "dtype bool hold booleans"),
    (lambda pcm: pcm.astype("datetime64[s]"), TypeError, r"dtype datetime64\[s\] hold dates"),
    (lambda pcm: pcm.astype(str), TypeError, "hold text"),
    (lambda pcm: pcm.astype(object), TypeError, "dtype object hold objects"),
    (lambda pcm: np.stack([pcm, pcm]), ValueError, r"shape \(2, 100300\) look like channels first.*\.T"),
    (lambda pcm: pcm.reshape(1, -1), ValueError, "channels first"),
    (lambda pcm: pcm.reshape(5, 4, -1), ValueError, "expected samples of shape"),
]


@pytest.mark.parametrize("make, error, message", REFUSED_SAMPLES)
def test_samples_that_would_decode_to_nothing_are_refused(make, error, message):
    pcm = np.round(qelsdk.encode("refused12") * 32767).astype(np.int16)
    samples = make(pcm)
    with pytest.raises(error, match=message):
        qelsdk.decode(samples, "audible", 48000)
    with qelsdk.Receiver("audible", 48000) as receiver, pytest.raises(error, match=message):
        receiver.feed(samples)


@pytest.mark.parametrize(
    "convert",
    [
        lambda f: f,
        lambda f: f.astype(np.float64).tolist(),
        lambda f: np.round(f * 32767).astype(np.int16),
        lambda f: np.round(f * 2**31 * 0.99).astype(np.int32),
        lambda f: np.round(f * 127 + 128).astype(np.uint8),
        lambda f: np.stack([f, f, f], axis=1),
    ],
    ids=["float32", "list of floats", "int16", "int32", "uint8", "three channels"],
)
def test_float_and_pcm_samples_decode(convert):
    assert summary(qelsdk.decode(convert(qelsdk.encode("accepted1")), "audible", 48000)) == [("accepted1", True)]


def test_a_multichannel_stream_is_heard_in_chunks_of_any_number_of_frames():
    stereo = np.stack([qelsdk.encode("fr4mes123")] * 2, axis=1)
    chunks = [stereo[:0], stereo[:1], stereo[1:3], stereo[3:8]] + np.array_split(stereo[8:], 25)
    with qelsdk.Receiver("audible", 48000) as receiver:
        assert summary(receiver.messages(chunks)) == [("fr4mes123", True)]


# volume_db for a message at the encoder's own level, per engine geometry:
# the fast path (22050 Hz) and each native rate.
VOLUME_AT_FULL_LEVEL = [
    ("audible", 48000, None, 14.8),
    ("audible", 44100, None, 14.8),
    ("audible", 48000, False, 6.2),
    ("audible", 44100, False, 21.0),
    ("nonaudible", 48000, None, 7.7),
    ("compression", 44100, None, 19.3),
]


@pytest.mark.parametrize("mode, rate, fast, full", VOLUME_AT_FULL_LEVEL)
def test_volume_is_tone_power_moving_2_db_per_db_of_level(mode, rate, fast, full):
    samples = qelsdk.encode("v0lume123", mode, rate)
    for level_db in (0.0, -20.0):
        decoded = qelsdk.decode(samples * np.float32(10 ** (level_db / 20)), mode, rate, drift=False, fast=fast)
        assert summary(decoded) == [("v0lume123", True)]
        assert decoded[0].volume_db == pytest.approx(full + 2 * level_db, abs=0.6)


def test_the_package_ships_its_type_hints():
    from importlib.resources import files

    assert files("qelsdk").joinpath("py.typed").is_file()
