"""Shared by the benchmarks: what a receiver reported (its good messages'
texts and how many damaged messages, ok False) and where the results go."""

from __future__ import annotations

from pathlib import Path
from typing import Iterable, List

import qelsdk

RESULTS = Path(__file__).resolve().parent / "results"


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


def publish(text: str, name: str, write: bool) -> None:
    """Prints a benchmark's markdown `text` and, if `write`, keeps it as
    bench/results/`name`."""
    print(text)
    if write:
        RESULTS.mkdir(exist_ok=True)
        (RESULTS / name).write_text(text)
