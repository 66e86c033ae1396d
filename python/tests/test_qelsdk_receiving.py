"""The streaming receiver (python/qelsdk/_receiving.py): events whatever
the chunks, whole recordings, the samples it takes and refuses, its
lifetime, the arguments refused and the figures of a message."""

import gc
import threading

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
    (lambda: qelsdk.Receiver("phone", 48000, fast=True), "fast path serves the audible and all modes only, not phone"),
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


def test_a_receiver_in_use_on_another_thread_is_refused_not_shared(monkeypatch):
    # A call under way on one thread holds the receiver: feeding, flushing
    # or closing it from another raises, and the engines stay whole.
    entered, release = threading.Event(), threading.Event()
    feed = _native.IN_PLACE[np.dtype(np.float32)]

    def held(handle, first, count):
        entered.set()
        release.wait(10)
        return feed(handle, first, count)

    monkeypatch.setitem(_native.IN_PLACE, np.dtype(np.float32), held)
    samples = qelsdk.encode("thr3ad123", "audible", 48000)
    with qelsdk.Receiver("audible", 48000) as receiver:
        first = threading.Thread(target=receiver.feed, args=(samples[:1000],))
        first.start()
        assert entered.wait(10)
        for call in (lambda: receiver.feed(samples), receiver.flush, receiver.close):
            with pytest.raises(RuntimeError, match="being fed on another thread"):
                call()
        release.set()
        first.join()
        assert receiver.position == 1000
        assert summary(receiver.messages([samples[1000:]])) == [("thr3ad123", True)]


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


def _read_only(samples):
    samples = samples.copy()
    samples.flags.writeable = False
    return samples


# One stream of 16-bit samples in the layouts a caller may hold it in, each
# with whether the library reads the chunks where they lie (float32 or int16,
# one-dimensional, contiguous, in the machine's byte order) or a float32 copy.
LAYOUTS = {
    "float32": (lambda pcm: pcm / np.float32(32768), True),
    "int16": (lambda pcm: pcm, True),
    "read-only float32": (lambda pcm: _read_only(pcm / np.float32(32768)), True),
    "read-only int16 (from bytes)": (lambda pcm: np.frombuffer(pcm.tobytes(), np.int16), True),
    "strided float32": (lambda pcm: (np.stack([pcm, -pcm], axis=1) / np.float32(32768))[:, 0], False),
    "strided int16": (lambda pcm: np.stack([pcm, -pcm], axis=1)[:, 0], False),
    "float64": (lambda pcm: pcm / 32768.0, False),
    "big-endian float32": (lambda pcm: (pcm / np.float32(32768)).astype(">f4"), False),
    "big-endian int16": (lambda pcm: pcm.astype(">i2"), False),
}


@pytest.fixture(scope="module")
def pcm_and_plain_events():
    """A 16-bit stream of two messages, and its events fed as Python floats
    (the general conversion)."""
    stream, _ = in_noise(
        [qelsdk.encode(t, m, 48000) for t, m in [("inp1ace12", "audible"), ("inp1ace34", "nonaudible")]], 48000
    )
    pcm = np.round(np.clip(stream, -1.0, 32767 / 32768) * 32768).astype(np.int16)
    with qelsdk.Receiver("all", 48000) as receiver:
        events = [e for chunk in chunked(pcm, 4099) for e in receiver.feed((chunk / 32768.0).tolist())]
        events += receiver.flush()
    assert summary(messages_of(events)) == [("inp1ace12", True), ("inp1ace34", True)]
    return pcm, events


@pytest.mark.parametrize("make, in_place", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_every_layout_of_the_samples_gives_the_events_of_the_plain_path(
    make, in_place, pcm_and_plain_events, monkeypatch
):
    pcm, plain = pcm_and_plain_events
    handed = []
    for dtype, function in list(_native.IN_PLACE.items()):

        def handing(handle, first, count, function=function):
            if count:  # an empty chunk is contiguous whatever its array
                handed.append((getattr(first, "value", first), count))
            return function(handle, first, count)

        monkeypatch.setitem(_native.IN_PLACE, dtype, handing)
    samples = make(pcm)
    chunks = [samples[:0], *chunked(samples, 4099)]
    with qelsdk.Receiver("all", 48000) as receiver:
        events = [e for chunk in chunks for e in receiver.feed(chunk)] + receiver.flush()
    assert events == plain
    assert handed == ([(chunk.ctypes.data, chunk.size) for chunk in chunks[1:]] if in_place else [])


# volume_db for a message at the encoder's own level, per engine geometry:
# the fast path (22050 Hz) and each native rate. Columns: the mode sent, the
# mode heard, the rate, fast, volume_db.
VOLUME_AT_FULL_LEVEL = [
    ("audible", "audible", 48000, None, 14.8),
    ("audible", "audible", 44100, None, 14.8),
    ("audible", "audible", 48000, False, 6.2),
    ("audible", "all", 48000, None, 14.8),
    ("audible", "all", 48000, False, 6.2),
    ("audible", "audible", 44100, False, 21.0),
    ("nonaudible", "nonaudible", 48000, None, 7.7),
    ("nonaudible", "all", 48000, None, 7.7),
    ("compression", "compression", 44100, None, 19.3),
]


@pytest.mark.parametrize("sent, mode, rate, fast, full", VOLUME_AT_FULL_LEVEL)
def test_volume_is_tone_power_moving_2_db_per_db_of_level(sent, mode, rate, fast, full):
    samples = qelsdk.encode("v0lume123", sent, rate)
    for level_db in (0.0, -20.0):
        decoded = qelsdk.decode(samples * np.float32(10 ** (level_db / 20)), mode, rate, drift=False, fast=fast)
        assert summary(decoded) == [("v0lume123", True)]
        assert decoded[0].volume_db == pytest.approx(full + 2 * level_db, abs=0.6)
