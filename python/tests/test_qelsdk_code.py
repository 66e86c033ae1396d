"""The receiver's own reading of the message code: the code words it
computes are the ones the engine sends, and a word the correction gave up on
is never reported as good, even when its check token agrees."""

import ctypes

import numpy as np
import pytest

import qelsdk
from qelsdk import _code
from qelsdk._engine import Engine, lib
from qelsdk._plan import MODES, Geometry
from qelsdk_support import in_noise, messages_of

TEXTS = ["123456789", "0a1b2c3d4", "vvvvvvvvv", "000000000", "q9r8s7t6u"]


def heard_symbols(samples, mode, rate):
    """The 20 symbols a one-engine receiver decided for one message."""
    stream, _ = in_noise([samples], rate)
    with qelsdk.Receiver(mode, rate, drift=False, fast=False) as receiver:
        events = receiver.feed(stream) + receiver.flush()
    return list(_code.START_TOKENS) + [e.token for e in events if isinstance(e, qelsdk.TokenDecided)]


@pytest.mark.parametrize("mode, rate", [("audible", 48000), ("nonaudible", 44100), ("compression", 48000)])
def test_code_words_are_the_symbols_the_engine_sends(mode, rate):
    for text in TEXTS:
        assert heard_symbols(qelsdk.encode(text, mode, rate), mode, rate) == _code.code_word(text), text


def test_reach_is_four_wrong_symbols():
    word = _code.code_word("123456789")
    for wrong, reachable in [(0, True), (4, True), (5, False), (20, False)]:
        heard = [(s + 1) % 32 if i < wrong else s for i, s in enumerate(word)]
        assert _code.within_reach(heard, "123456789") is reachable, wrong
    assert not _code.within_reach(word[:19], "123456789")
    assert not _code.within_reach(word, "12345678")


def spliced(first, second, mode, rate):
    """The start, text and check tokens of message ``first`` followed by the
    parity tokens of message ``second``."""
    token = Geometry.for_rate(rate).token
    a, b = qelsdk.encode(first, mode, rate), qelsdk.encode(second, mode, rate)
    return np.concatenate([a[: 12 * token], b[12 * token : 20 * token], a[20 * token :]])


@pytest.mark.parametrize("mode, rate", [("audible", 48000), ("nonaudible", 48000), ("audible", 44100)])
def test_a_word_beyond_repair_with_an_agreeing_check_is_not_good(mode, rate):
    # Text and check agree, the eight parity symbols belong to another text:
    # the correction cannot repair the word and leaves the text as heard.
    samples = spliced("123456789", "v0u1t2s3r", mode, rate)
    heard = heard_symbols(samples, mode, rate)
    assert heard[:12] == _code.code_word("123456789")[:12]
    assert heard[12:] == _code.code_word("v0u1t2s3r")[12:]
    stream, _ = in_noise([samples], rate)
    assert engine_result(stream, mode, rate) == ("123456789", 9)  # its check token agrees
    with qelsdk.Receiver(mode, rate, drift=False, fast=False) as receiver:
        reported = messages_of(receiver.feed(stream) + receiver.flush())
    assert [(m.text, m.check, m.error_confidence) for m in reported] == [("123456789", "bad", 1.0)]


def engine_result(stream, mode, rate):
    """(text, result) of the engine's read-out of the first message in ``stream``."""
    with Engine(MODES[mode], rate, buffer_size=stream.size) as engine:
        status = lib.QEL_DecodeAudioBuffer(stream.ctypes.data, stream.size, engine.handle)
        while status not in (-1, -3):
            status = lib.QEL_DecodeAudioBuffer(None, 0, engine.handle)
        text = ctypes.create_string_buffer(30)
        result = lib.QEL_GetDecodedData(text, engine.handle)
        return text.value.decode("ascii"), result


def test_repaired_words_stay_good():
    rate, mode = 48000, "audible"
    token = Geometry.for_rate(rate).token
    sent = qelsdk.encode("123456789", mode, rate)
    other = qelsdk.encode("v0u1t2s3r", mode, rate)
    # Four parity tokens of another message: four wrong symbols, repaired.
    damaged = sent.copy()
    damaged[12 * token : 16 * token] = other[12 * token : 16 * token]
    stream, _ = in_noise([damaged], rate)
    with qelsdk.Receiver(mode, rate, drift=False, fast=False) as receiver:
        reported = messages_of(receiver.feed(stream) + receiver.flush())
    assert [(m.text, m.ok) for m in reported] == [("123456789", True)]
