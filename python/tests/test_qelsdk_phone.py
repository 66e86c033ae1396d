"""The phone mode on a telephone line: 8000 Hz samples from the encoder,
heard through the line's band-pass and its G.711 codec, positions on the
line's timeline."""

import numpy as np
import pytest

import qelsdk
from qelsdk_support import assert_starts, chunked, in_noise, messages_of, summary  # noqa: F401

RATE = qelsdk.LINE_RATE
TEXTS = ["0phone123", "vu1ak7lt0"]


def band_pass(samples, low=300.0, high=3400.0):
    """A brick-wall band-pass, as the line's filters at their steepest."""
    spectrum = np.fft.rfft(samples)
    hz = np.fft.rfftfreq(samples.size, 1.0 / RATE)
    spectrum[(hz < low) | (hz > high)] = 0.0
    return np.fft.irfft(spectrum, samples.size).astype(np.float32)


def mu_law(samples):
    """G.711 mu-law as its reference coder does it: each sample, on a 14-bit
    scale plus the bias of 33, coded to eight bits (a sign, one of eight
    segments, four bits within it) and decoded again."""
    pcm = np.clip(np.floor(samples * 8192.0), -8159, 8159).astype(np.int64)
    magnitude = np.abs(pcm) + 33
    segment = np.clip(np.floor(np.log2(magnitude)).astype(np.int64) - 5, 0, 7)
    steps = (magnitude >> (segment + 1)) & 0xF
    decoded = (((2 * steps + 33) << segment) - 33) * np.sign(pcm)
    return (decoded / 8192.0).astype(np.float32)


@pytest.fixture(scope="module")
def line():
    """Two phone messages at 8000 Hz in faint noise, and their starts."""
    return in_noise([qelsdk.encode(text, "phone", RATE) for text in TEXTS], RATE, gap=0.8)


def test_the_encoder_writes_a_phone_line_rate():
    samples = qelsdk.encode(TEXTS[0], "phone", RATE)
    # 20 tokens of 1154 samples at 11050 Hz, resampled.
    assert samples.dtype == np.float32 and samples.size == 16710
    spectrum = np.abs(np.fft.rfft(samples)) ** 2
    hz = np.fft.rfftfreq(samples.size, 1.0 / RATE)
    inside = spectrum[(hz > 500.0) & (hz < 2500.0)].sum()
    assert inside > 0.999 * spectrum.sum()


@pytest.mark.parametrize(
    "channel",
    [lambda x: x, band_pass, mu_law, lambda x: mu_law(band_pass(x))],
    ids=["clean", "band-pass", "mu-law", "both"],
)
def test_messages_pass_a_telephone_line(line, channel):
    stream, starts = line
    decoded = qelsdk.decode(channel(stream), "phone", RATE)
    assert summary(decoded) == [(text, True) for text in TEXTS]
    assert_starts(decoded, starts, RATE)
    assert {m.mode for m in decoded} == {"phone"} and {m.rate for m in decoded} == {RATE}


def test_events_lie_on_the_lines_timeline_whatever_the_chunks(line):
    stream, starts = line
    runs = []
    for size in (7, 1000, stream.size):
        with qelsdk.Receiver("phone", RATE) as receiver:
            runs.append([e for chunk in chunked(stream, size) for e in receiver.feed(chunk)] + receiver.flush())
            assert receiver.position == stream.size  # the quiet a flush feeds is not counted
    assert all(run == runs[0] for run in runs[1:])
    events = runs[0]
    assert [type(e).__name__ for e in events] == (["StartFound"] + ["TokenDecided"] * 18 + ["Message"]) * 2
    assert all(a.at < b.at for a, b in zip(events, events[1:]))
    # Each message is decided within its own stretch of the stream.
    for message, start in zip(messages_of(events), starts):
        assert start < message.at < start + 16710 + RATE // 2


def test_a_phone_line_recording_decodes_at_its_rate(tmp_path, line):
    import soundfile

    stream, starts = line
    path = tmp_path / "call.wav"
    soundfile.write(path, mu_law(stream), RATE, subtype="PCM_16")
    decoded = list(qelsdk.decode_file(path, mode="phone"))
    assert summary(decoded) == [(text, True) for text in TEXTS]
    assert_starts(decoded, starts, RATE)


@pytest.mark.parametrize("sent, heard", [(48000, RATE), (44100, RATE), (RATE, 48000), (RATE, 22050)])
def test_one_rates_sender_is_heard_at_another(sent, heard):
    import soxr

    samples = soxr.resample(qelsdk.encode(TEXTS[1], "phone", sent), sent, heard).astype(np.float32)
    stream, starts = in_noise([samples], heard)
    decoded = qelsdk.decode(stream, "phone", heard)
    assert summary(decoded) == [(TEXTS[1], True)]
    assert_starts(decoded, starts, heard)
