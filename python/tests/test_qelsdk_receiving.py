"""The streaming receiver (python/qelsdk/_receiving.py): events whatever
the chunks, whole recordings, the samples it takes and refuses, its
lifetime, the arguments refused and the figures of a message."""

import gc

import numpy as np
import pytest

import qelsdk
from qelsdk import _native
from qelsdk._receiving import PreMergeReceiver
from qelsdk_support import START_TOLERANCE, assert_starts, chunked, engine_defaults, in_noise, messages_of, summary  # noqa: F401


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
    (lambda: qelsdk.Receiver("all", 16000), "cannot receive all at 16000 Hz: .*the audible band needs 21515 Hz"),
    (lambda: qelsdk.Receiver("audible", 400000), "400000 is not received"),
    (lambda: qelsdk.Receiver("all", 8000), "cannot receive all at 8000 Hz"),
    (lambda: qelsdk.Receiver("phone", 7999), "7999 is not received; use a whole number of Hz from 8000 to 384000$"),
    (lambda: qelsdk.Receiver("phone", 48000, fast=True), "fast path serves the audible mode only, not phone"),
]


@pytest.mark.parametrize("call, message", BAD_ARGUMENTS)
def test_bad_arguments_raise_clear_value_errors(call, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        call()


def test_only_a_receiver_that_asks_is_handed_each_engines_messages_before_the_merge(monkeypatch):
    stream, _ = in_noise([qelsdk.encode("pr3merge1", "nonaudible", 48000)], 48000)
    handed = []
    take = _native.lib.QELR_NextEvent

    def counted(handle, event, size):
        ready = take(handle, event, size)
        if ready == 1:
            handed.append(event._obj.kind)
        return ready

    monkeypatch.setattr(_native.lib, "QELR_NextEvent", counted)
    with qelsdk.Receiver("all", 48000) as plain:
        merged = list(plain.messages([stream]))
    plainly_handed, handed[:] = list(handed), []
    with PreMergeReceiver("all", 48000) as keeping:
        assert list(keeping.messages([stream])) == merged
    assert summary(merged) == [("pr3merge1", True)]
    assert _native.EVENT_HEARD not in plainly_handed
    # The all mode's second engine hears the non-audible band.
    assert [(h.channel, h.message.text, h.message.ok) for h in keeping.heard] == [(1, "pr3merge1", True)]
    assert handed.count(_native.EVENT_HEARD) == 1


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
