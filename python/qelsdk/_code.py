"""The message code, to tell a word the engine repaired from one it gave up on.

A message is 20 symbols: the two start tokens, the nine text tokens, the
check token and eight parity symbols of a Reed-Solomon code over GF(32)
(primitive polynomial x^5 + x^2 + 1, generator roots alpha^1 to alpha^8),
which corrects up to four wrong symbols. When a heard word has more, the
engine's correction leaves it as heard and only the check token judges it,
so one such word in 32 passes as good. A word that was really repaired lies
within four symbols of the code word of its corrected text; this module
computes that code word so that the receiver can tell.
"""

from __future__ import annotations

from typing import List, Sequence

from ._plan import ALPHABET

START_TOKENS = (1, 19)
REACH = 4  # symbol errors the code corrects
PARITY = 2 * REACH
_ORDER = 31  # nonzero elements of GF(32)


def _field() -> tuple:
    power, log = [0] * _ORDER, [-1] * (_ORDER + 1)
    value = 1
    for exponent in range(_ORDER):
        power[exponent], log[value] = value, exponent
        value <<= 1
        if value & 0b100000:
            value ^= 0b100101
    return power, log


_POWER, _LOG = _field()


def _times(a: int, b: int) -> int:
    if a == 0 or b == 0:
        return 0
    return _POWER[(_LOG[a] + _LOG[b]) % _ORDER]


def _generator() -> List[int]:
    """(x + alpha)(x + alpha^2)...(x + alpha^8), lowest power first."""
    poly = [1]
    for root in range(1, PARITY + 1):
        factor = _POWER[root]
        shifted = [0] + poly  # x * poly
        poly = [high ^ _times(low, factor) for high, low in zip(shifted, poly + [0])]
    return poly


GENERATOR = _generator()


def parity(message: Sequence[int]) -> List[int]:
    """The 8 parity symbols of the message symbols (in sending order): the
    remainder of x^8 * m(x) by the generator, lowest power first, where the
    first message symbol is the coefficient of x^0 of m(x)."""
    remainder = [0] * PARITY + list(message)
    for degree in range(len(remainder) - 1, PARITY - 1, -1):
        lead = remainder[degree]
        if lead:
            for k, coefficient in enumerate(GENERATOR):
                remainder[degree - PARITY + k] ^= _times(lead, coefficient)
    return remainder[:PARITY]


def code_word(text: str) -> List[int]:
    """The 20 symbols sent for a nine-symbol text."""
    tokens = [ALPHABET.index(symbol) for symbol in text.lower()]
    message = list(START_TOKENS) + tokens + [sum(tokens) % len(ALPHABET)]
    return message + parity(message)


def within_reach(heard: Sequence[int], text: str) -> bool:
    """Whether the 20 symbols heard lie within the code's reach of the code
    word of ``text``, i.e. whether correcting them can have given it."""
    if len(text) != 9 or not all(symbol in ALPHABET for symbol in text.lower()):
        return False
    word = code_word(text)
    return len(heard) == len(word) and sum(a != b for a, b in zip(heard, word)) <= REACH
