"""Bytes in a message. A text's nine symbols carry 45 bits: the alphabet
0-9a-v is RFC 4648's base32hex, five bits a symbol, so up to five bytes
(40 bits) fit as their base32hex text (eight symbols, what
``base64.b32hexencode`` gives for five bytes, in lower case), with the
ninth symbol counting the bytes."""

from __future__ import annotations

from ._plan import ALPHABET, SYMBOLS, check_text

#: The most bytes a message carries.
MAX_BYTES = 5
_BITS = 5  # per symbol


def text_from_bytes(data: bytes) -> str:
    """The text of the message that carries ``data`` (up to MAX_BYTES
    bytes); :func:`bytes_from_text` gives them back."""
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"the data must be bytes, not {type(data).__name__}")
    data = bytes(data)
    if len(data) > MAX_BYTES:
        raise ValueError(f"a message carries up to {MAX_BYTES} bytes, not {len(data)}")
    number = int.from_bytes(data.ljust(MAX_BYTES, b"\0"), "big")
    symbols = SYMBOLS - 1
    digits = [ALPHABET[(number >> (_BITS * (symbols - 1 - i))) & 31] for i in range(symbols)]
    return "".join(digits) + ALPHABET[len(data)]


def bytes_from_text(text: str) -> bytes:
    """The bytes a message's text carries, as :func:`text_from_bytes` put
    them; ValueError for a text that carries none."""
    text = check_text(text).lower()
    count = ALPHABET.index(text[-1])
    if count > MAX_BYTES:
        raise ValueError(f"the last symbol {text[-1]!r} counts {count} bytes; a message carries up to {MAX_BYTES}")
    number = 0
    for symbol in text[:-1]:
        number = number << _BITS | ALPHABET.index(symbol)
    data = number.to_bytes(MAX_BYTES, "big")
    if any(data[count:]):
        raise ValueError(f"the text carries bytes beyond the {count} its last symbol counts")
    return data[:count]
