"""Up to five bytes in a message: the text is their base32hex, with a
ninth symbol counting them; through the air and back."""

import base64
import sys

import numpy as np
import pytest

import qelsdk


@pytest.mark.parametrize("count", range(qelsdk.MAX_BYTES + 1))
def test_bytes_round_trip_through_a_message(count):
    data = bytes(np.random.default_rng(count).integers(0, 256, count, dtype=np.uint8))
    text = qelsdk.text_from_bytes(data)
    if sys.version_info >= (3, 10) and count == qelsdk.MAX_BYTES:
        assert text[:8] == base64.b32hexencode(data).decode().lower()
    (heard,) = qelsdk.decode(qelsdk.encode(text, "audible", 48000), "audible", 48000)
    assert heard.ok and qelsdk.bytes_from_text(heard.text) == data


def test_the_extremes_and_a_text_in_capitals():
    assert qelsdk.text_from_bytes(b"") == "000000000"
    assert qelsdk.text_from_bytes(b"\xff" * 5) == "vvvvvvvv5"
    assert qelsdk.bytes_from_text("VVVVVVVV5") == b"\xff" * 5


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: qelsdk.text_from_bytes(b"123456"), ValueError, "up to 5 bytes, not 6"),
        (lambda: qelsdk.text_from_bytes("text"), TypeError, "must be bytes"),
        (lambda: qelsdk.bytes_from_text("123456786"), ValueError, "counts 6 bytes"),
        (lambda: qelsdk.bytes_from_text("vvvvvvvv1"), ValueError, "beyond the 1 its last symbol counts"),
        (lambda: qelsdk.bytes_from_text("12345678"), ValueError, "the text has 8 symbols"),
    ],
)
def test_what_carries_no_bytes_is_refused(call, error, message):
    with pytest.raises(error, match=message):
        call()
