"""What a receiver reports: the events of a stream as it is decided, and
the messages."""

from __future__ import annotations

from dataclasses import dataclass

from ._plan import ALPHABET, HeardMode


@dataclass(frozen=True)
class Event:
    """Something the receiver decided. ``at`` is the stream position (in
    samples fed to the receiver) of the end of the frame that decided it."""

    at: int


@dataclass(frozen=True)
class StartFound(Event):
    """The two start tokens of a message were heard.

    ``start`` estimates the sample offset of the message's first sample in
    the stream, typically within 200 samples at 48000 Hz and 400 at 44100 Hz
    (the analysis steps 64 and 256 samples there; on the fast path, which
    decodes the audible band, it steps 128 samples at 22050 Hz, and starts fall within about 400
    samples at 48000 Hz)."""

    start: int


@dataclass(frozen=True)
class TokenDecided(Event):
    """One of the 18 message tokens after the start was decided: ``position``
    1 to 9 are the text, 10 the check token, 11 to 18 correction tokens."""

    position: int
    token: int

    @property
    def symbol(self) -> str:
        return ALPHABET[self.token]


@dataclass(frozen=True)
class Message(Event):
    """A complete message.

    ``text`` holds the nine symbols after error correction; ``ok`` tells
    whether the corrected check token agreed and the symbols heard lie
    within the correction's reach (at most four wrong) of the message sent
    for ``text``. A message with ``ok`` False is damaged beyond repair and
    its text is not to be trusted. ``start`` is the
    sample offset of the message's first sample in the stream at ``rate``
    Hz. The figures: ``confidence`` 0..1 overall; ``error_confidence`` the
    share of the 12 protected symbols the correction left unchanged (1.0
    when nothing had to be repaired, and also when the damage was beyond
    repair, since then nothing is changed: read it with ``ok``); ``noise_db`` the mean ratio of the token tones to their
    band, dB (15 dB or more counts as clean); ``volume_db`` 20 log10 of the
    mean spectral power of the tones decided (a full-scale sine on a bin
    reads power 1), scaled by the engine's bins over frames per token: it
    moves 2 dB per dB of level and its zero depends on the mode and the rate
    decoded at (a message at the encoder's level reads about 14.8 dB on the
    fast path, 6.2 audible at 48000 Hz; see docs/python.md), so
    compare it only between messages of one mode and rate. ``mode`` names the plan heard. ``drift`` is the sender
    clock ratio of the engine that heard it (1.0: the nominal engine; 1.0075:
    the engine for a sender clock 0.75 % fast, see :class:`Receiver`),
    measured against the tone plan of the receiver's own rate family (44.1
    or 48 kHz): it includes the offset of a sender of the other family,
    whose plan differs by a few tenths of a percent and not uniformly (a 48
    kHz sender heard at 44.1 kHz reads about +0.26 % audible, -0.11 %
    non-audible, -0.05 to -0.35 % compression by the tones of the text; a
    44.1 kHz sender at 48 kHz the opposite; in the phone band the plans differ by more than the search,
    and such a sender reads at its edge)."""

    start: int
    rate: int
    text: str
    ok: bool
    confidence: float
    error_confidence: float
    noise_db: float
    volume_db: float
    mode: HeardMode
    drift: float = 1.0

    @property
    def check(self) -> str:
        """``"ok"`` or ``"bad"``."""
        return "ok" if self.ok else "bad"

    @property
    def time(self) -> float:
        """Offset of the message's first sample, in seconds."""
        return self.start / self.rate
