"""What a receiver reported: its good messages' texts and how many damaged
messages it reported (ok False). Shared by the benchmarks."""

from __future__ import annotations

from typing import Iterable, List

import qelsdk


class Reports:
    def __init__(self) -> None:
        self.good: List[str] = []
        self.damaged = 0

    def add(self, events: Iterable[qelsdk.Event]) -> None:
        for event in events:
            if isinstance(event, qelsdk.Message):
                if event.ok:
                    self.good.append(event.text)
                else:
                    self.damaged += 1
