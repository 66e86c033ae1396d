"""Merging what the engines of one receiver heard.

A receiver with a drift search runs the nominal engine (channel 0) beside
engines that hear the stream resampled for a sender clock running fast or
slow. The same message can then be read by several engines, possibly with
different texts. The rule, per time window (messages whose starts lie less
than half a message apart):

- a good message (check agreed) of the nominal engine wins its window: it is
  reported at once and everything else in the window is dropped;
- otherwise the good messages of the other engines are reported as one if
  they agree on the text, and not at all if they disagree: a conflict is
  never resolved by guessing;
- a window without any good message reports the nominal engine's damaged
  messages, as a receiver without a drift search would; the damaged
  messages of the other engines are dropped.

The engines decide a message at different moments, so a window is decided
only once every engine has read far enough past it to have reported its
version (``settled``).
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import List, Sequence

NOMINAL = 0


@dataclass(frozen=True)
class Heard:
    """A message heard by engine ``channel`` (0: nominal); ``start`` and
    ``message`` refer to the input's timeline."""

    channel: int
    message: object  # qelsdk.Message; kept loose so the rule can be fed any record

    @property
    def start(self) -> int:
        return self.message.start  # type: ignore[attr-defined]

    @property
    def good(self) -> bool:
        return bool(self.message.ok)  # type: ignore[attr-defined]


class Merger:
    """The merge rule above, fed message by message.

    ``window``: two messages whose starts differ by less than this many
    samples are the same message. ``settle``: how many samples past a
    message's start every engine must have read before its window is
    decided (half a message, the message itself and the engines' decision
    latency)."""

    def __init__(self, window: int, settle: int) -> None:
        self._window = window
        self._settle = settle
        self._pending: List[Heard] = []
        self._won: List[int] = []  # starts of nominal good messages reported

    def add(self, heard: Heard) -> list:
        """Take one engine's message; returns what can be reported at once
        (a nominal good message)."""
        if heard.channel == NOMINAL and heard.good:
            self._won.append(heard.start)
            self._pending = [p for p in self._pending if not self._same_window(p.start, heard.start)]
            return [heard.message]
        if not any(self._same_window(heard.start, won) for won in self._won):
            self._pending.append(heard)
        return []

    def settled(self, horizon: float) -> list:
        """Decide every window that all engines have read past: ``horizon``
        is the least input position that every engine has analysed."""
        reported = []
        while self._pending:
            first = min(self._pending, key=lambda p: p.start)
            if first.start + self._settle > horizon:
                break
            window = [p for p in self._pending if self._same_window(p.start, first.start)]
            self._pending = [p for p in self._pending if not self._same_window(p.start, first.start)]
            reported += decide(window)
        # Every engine has reported what lies this far back: older nominal
        # wins can suppress nothing more.
        self._won = [won for won in self._won if won + self._settle + self._window > horizon]
        return reported

    def flush(self) -> list:
        """Decide every window still open (the stream has ended)."""
        return self.settled(float("inf"))

    def _same_window(self, a: int, b: int) -> bool:
        return abs(a - b) < self._window


def decide(window: Sequence[Heard]) -> list:
    """The messages to report for one window without a nominal good
    message (see the module's rule)."""
    good = [h for h in window if h.good]
    texts = {h.message.text for h in good}  # type: ignore[attr-defined]
    if len(texts) > 1:
        return []
    if good:
        return [max(good, key=lambda h: h.message.confidence).message]  # type: ignore[attr-defined]
    return [h.message for h in window if h.channel == NOMINAL]
