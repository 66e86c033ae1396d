"""Messages through the module: encode, read out with the array function,
decode with the array function."""

import numpy as np
import pytest

import _QelSDK as qel
from conftest import BUFFER, TEXT, read_message

EMPTY = np.zeros(0, np.float32)
START_FOUND, MESSAGE_COMPLETE = -2, -3


def encode(mode, rate, text=TEXT, kind=0, melody=b""):
    h = qel.QEL_Create()
    assert qel.QEL_Configure(mode, rate, BUFFER, h) == 0
    assert qel.QEL_EncodeDataToAudioBuffer(text, len(text), kind, melody, len(melody), h) > 0
    samples = read_message(h)
    qel.QEL_Destroy(h)
    return samples


def with_silence(samples, rate):
    lead, tail = np.zeros(int(rate * 0.25), np.float32), np.zeros(int(rate * 0.5), np.float32)
    return np.concatenate([lead, samples, tail])


def decode(mode, rate, stream, convert=lambda chunk: chunk):
    """Feeds the stream buffer by buffer; returns the events, the decoded
    data and the figures of the message."""
    h = qel.QEL_Create()
    assert qel.QEL_Configure(mode, rate, BUFFER, h) == 0
    events = []
    for start in range(0, stream.size, BUFFER):
        chunk = stream[start : start + BUFFER]
        status = qel.QEL_PyDecodeAudioBuffer(convert(chunk), chunk.size, h)
        while status != -1:
            events.append(status)
            status = qel.QEL_PyDecodeAudioBuffer(EMPTY, 0, h)
    data = qel.QEL_PyGetDecodedData(h)
    figures = (
        qel.QEL_GetConfidence(h),
        qel.QEL_GetConfidenceError(h),
        qel.QEL_GetConfidenceNoise(h),
        qel.QEL_GetReceivedQelsVolume(h),
        qel.QEL_GetDecodedMode(h),
    )
    qel.QEL_Destroy(h)
    return events, data, figures


MODES = [
    ("audible 44100", qel.QEL_MODE_AUDIBLE, 44100.0, 0),
    ("audible 22050", qel.QEL_MODE_AUDIBLE, 22050.0, 0),
    ("non-audible 48000", qel.QEL_MODE_NONAUDIBLE, 48000.0, 1),
    ("compression 44100", qel.QEL_MODE_COMPRESSION, 44100.0, 2),
    ("custom 44100", qel.QEL_MODE_CUSTOM, 44100.0, 3),
    ("all modes 44100", qel.QEL_MODE_ALL, 44100.0, 1),
]


@pytest.mark.parametrize("mode, rate, decoded_mode", [m[1:] for m in MODES], ids=[m[0] for m in MODES])
def test_message_survives_the_round_trip(mode, rate, decoded_mode):
    events, data, figures = decode(mode, rate, with_silence(encode(mode, rate), rate))
    assert events[0] == START_FOUND and events[-1] == MESSAGE_COMPLETE
    assert len(events) == 20 and all(0 <= token < 32 for token in events[1:-1])
    assert data == (9, TEXT)
    assert figures[-1] == decoded_mode
    assert figures[1] == 1.0  # nothing needed correcting


CONVERSIONS = [
    ("float64 array", lambda chunk: chunk.astype(np.float64)),
    ("list", lambda chunk: chunk.tolist()),
    ("strided view", lambda chunk: np.repeat(chunk, 2)[::2]),
    ("column", lambda chunk: chunk.reshape(-1, 1).copy()),
]


@pytest.mark.parametrize("convert", [c[1] for c in CONVERSIONS], ids=[c[0] for c in CONVERSIONS])
def test_any_array_form_decodes_as_the_float32_array(convert):
    stream = with_silence(encode(qel.QEL_MODE_AUDIBLE, 44100.0), 44100.0)
    reference = decode(qel.QEL_MODE_AUDIBLE, 44100.0, stream)
    assert reference[1] == (9, TEXT)
    assert decode(qel.QEL_MODE_AUDIBLE, 44100.0, stream, convert) == reference


def test_melody_overlay_from_bytes_still_decodes():
    melody = b"0123456789abcdef"
    stream = with_silence(encode(qel.QEL_MODE_AUDIBLE, 44100.0, kind=2, melody=melody), 44100.0)
    assert decode(qel.QEL_MODE_AUDIBLE, 44100.0, stream)[1] == (9, TEXT)
