"""Scanning archives of recordings on Dask: every message in every file,
as a table.

The client walks the inputs, skips the recordings the output's manifest
already holds, and hands the rest to the workers, the longest first: a
worker opens each one and decodes it whole, or, when it is long and can
seek, hands back its segments, which go out again as tasks of their own.
A recording's rows are committed with its manifest entry once all of it
is decoded (see _store). Dask and pyarrow are imported only here, when a
scan runs (the ``scan`` extra installs them).
"""

from __future__ import annotations

import collections
import contextlib
import logging
import os
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Deque, Dict, Iterator, List, Optional, Sequence, Union

from .._plan import Mode
from . import _inputs, _store, _work
from ._store import ScanError
from ._work import COLUMNS, SEGMENT_SECONDS, Options

__all__ = ["CLUSTER_SETTINGS", "COLUMNS", "SEGMENT_SECONDS", "Progress", "ScanError", "Summary", "scan"]

# Finished recordings wait at most this long, seconds, for the commit that
# writes them with others (a part file per recording would make thousands).
COMMIT_SECONDS = 1.0
# Tasks handed out ahead per worker: enough to keep each busy between two
# looks of the client, few enough that the queue stays short.
_AHEAD_PER_WORKER = 4
# How often the client looks for finished tasks while none has finished.
_LOOK_SECONDS = 0.02
# Short recordings go out together, about this many bytes to a task (and
# at least eight tasks per worker): decoding a minute of audio takes a few
# tens of milliseconds, not much more than a task's own cost on Dask.
_BATCH_BYTES = 32 << 20
_BATCHES_PER_WORKER = 8
# Dask settings of the local cluster a scan starts. Its statistical
# profiler off and its monitors every few seconds rather than every few
# tens of milliseconds: on a cluster of one worker they cost about 8 % of
# the decoding otherwise (the dashboard's profile page stays empty). And
# glibc's own heap trimming in the workers: Dask's MALLOC_TRIM_THRESHOLD_
# turns off the heap's adaptive threshold for large blocks, which then each
# take fresh pages from the system: 40 % more CPU for the decoding.
CLUSTER_SETTINGS = {
    "distributed.worker.profile.enabled": False,
    "distributed.admin.system-monitor.interval": "5s",
    "distributed.admin.tick.interval": "1s",
    "distributed.worker.memory.monitor-interval": "1s",
    "distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD_": None,
}


@dataclass
class Progress:
    """Where a scan stands: what it was given and skipped, what is done."""

    files: int  # to scan in this run
    skipped: int  # in the output already
    dashboard: Optional[str] = None
    done: int = 0
    seconds: float = 0.0  # of audio decoded
    expected_seconds: float = 0.0  # of audio in all ``files``, as far as known yet
    messages: int = 0
    good: int = 0
    errors: int = 0
    started: float = field(default_factory=time.monotonic)

    @property
    def elapsed(self) -> float:
        return time.monotonic() - self.started

    @property
    def hours_per_minute(self) -> float:
        return self.seconds / 3600.0 / (self.elapsed / 60.0) if self.elapsed > 0 else 0.0

    @property
    def seconds_left(self) -> Optional[float]:
        """Expected wall seconds to the end; None before anything is done."""
        if self.seconds <= 0:
            return None
        return max(0.0, self.expected_seconds - self.seconds) * self.elapsed / self.seconds


@dataclass(frozen=True)
class Summary:
    """What a scan did: recordings scanned and skipped, hours of audio,
    messages (``good`` of them whole), files that could not be read, wall
    time, and where the rows are."""

    output: str
    files: int
    skipped: int
    hours: float
    messages: int
    good: int
    errors: int
    wall_seconds: float

    @property
    def hours_per_minute(self) -> float:
        return self.hours / (self.wall_seconds / 60.0) if self.wall_seconds > 0 else 0.0

    def __str__(self) -> str:
        return (
            f"{self.files} files ({self.skipped} done before), {self.hours:.2f} hours of audio, "
            f"{self.messages} messages ({self.good} ok), {self.errors} error{'' if self.errors == 1 else 's'}, "
            f"{self.hours_per_minute:.2f} audio hours per minute: {self.output}"
        )


def scan(
    paths: Sequence[str],
    output: str,
    *,
    mode: Mode = "all",
    drift: Union[bool, Sequence[float]] = True,
    fast: Optional[bool] = None,
    rate: Optional[int] = None,
    sample_format: Optional[str] = None,
    custom: Optional[tuple] = None,
    include: Sequence[str] = (),
    exclude: Sequence[str] = (),
    files_from: Optional[str] = None,
    workers: Optional[int] = None,
    scheduler: Optional[str] = None,
    client: Any = None,
    segment_seconds: float = SEGMENT_SECONDS,
    progress: Optional[Callable[[Progress], None]] = None,
) -> Summary:
    """Find every message in every recording of ``paths`` and write one row
    per message to ``output`` (columns :data:`COLUMNS`).

    ``paths``: files, and folders walked for the files matching
    ``include`` and none of ``exclude`` (shell patterns on the name or the
    path below the folder; default: audio files by extension);
    ``files_from`` a file listing more paths, one a line ('-': standard
    input). ``output``: a folder of Parquet part files (read it with
    ``pyarrow.parquet.read_table(output)``), or by its extension a JSON
    Lines (``.jsonl``) or CSV (``.csv``) file. Beside it,
    ``output.manifest.jsonl`` records each recording done: run the same scan
    again after a crash or an interrupt and it goes on where it stopped,
    skipping what is done (a recording changed since, by size or
    modification time, is scanned again). A recording that cannot be read
    gives one row whose ``error`` says why.

    ``mode``, ``drift``, ``fast``, ``rate`` and ``sample_format`` as for
    :func:`qelsdk.decode_file`; ``custom``: the custom mode's (base
    frequency, separation), as for :func:`qelsdk.set_custom_base_frequency`.

    Where it runs: on ``client`` (a ``distributed.Client``), or the Dask
    scheduler at ``scheduler`` (an address such as ``tcp://host:8786``), or
    else a ``LocalCluster`` of ``workers`` processes of one thread (default:
    one per core). Recordings longer than about one and a half
    ``segment_seconds`` that can seek are cut into segments decoded apart.
    ``progress`` is called with a :class:`Progress` about twice a second.
    Raises :class:`ScanError` for an output it cannot write or continue.
    """
    if _inputs.LIST_STDIN in paths:
        raise ScanError("standard input ('-') cannot be shared out to workers; decode it with 'qelsdk decode -'")
    options = Options(mode, _drift(drift), fast, rate, sample_format, tuple(custom) if custom else None)
    settings = {"options": options.__dict__, "segment_seconds": segment_seconds}
    store = _store.open_store(output, settings)
    names = _inputs.recordings(paths, include, exclude, files_from)
    identities = {name: _store.Identity.of(os.path.abspath(name)) for name in names}
    todo = [name for name in names if store.finished.get(identities[name].path) != identities[name]]
    store.forget({identities[name].path for name in todo})  # the rows of those changed since
    todo.sort(key=lambda name: -identities[name].size)  # the longest first, so that the end is not one long file
    state = Progress(len(todo), len(names) - len(todo))
    with _connected(client, scheduler, workers) if todo else contextlib.nullcontext() as connection:
        if connection is not None:
            state.dashboard = _dashboard(connection)
            state.started = time.monotonic()  # the rate is the scan's, once the cluster is up
            _Run(connection, store, options, segment_seconds, state, progress).through(todo, identities)
    return Summary(
        output,
        state.done,
        state.skipped,
        state.seconds / 3600.0,
        state.messages,
        state.good,
        state.errors,
        state.elapsed,
    )


def _drift(drift: Union[bool, Sequence[float]]) -> Union[bool, tuple]:
    return drift if isinstance(drift, bool) else tuple(float(f) for f in drift)


@contextlib.contextmanager
def _connected(client: Any, scheduler: Optional[str], workers: Optional[int]) -> Iterator[Any]:
    if client is not None:
        yield client
        return
    import distributed

    if scheduler is not None:
        with distributed.Client(scheduler) as connection:
            yield connection
        return
    import dask

    with (
        dask.config.set(CLUSTER_SETTINGS),
        distributed.LocalCluster(
            n_workers=workers or _cores(),
            threads_per_worker=1,
            processes=True,
            dashboard_address=":0" if _has_dashboard() else None,
            silence_logs=logging.ERROR,
        ) as cluster,
    ):
        with distributed.Client(cluster) as connection:
            yield connection


def _cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # pragma: no cover - not on Linux
        return os.cpu_count() or 1


def _has_dashboard() -> bool:
    try:
        import bokeh  # noqa: F401
    except ImportError:
        return False
    return True


def _dashboard(connection: Any) -> Optional[str]:
    if "dashboard" not in connection.scheduler_info().get("services", {}):
        return None
    return connection.dashboard_link


@dataclass
class _Recording:
    name: str
    identity: _store.Identity
    rows: List[dict] = field(default_factory=list)
    errors: List[str] = field(default_factory=list)
    parts: Dict[int, tuple] = field(default_factory=dict)
    count: int = 0
    suspected: bool = False  # a worker died while it was being decoded


class _Run:
    """One scan's hand-out of tasks and collection of their results."""

    def __init__(
        self,
        connection: Any,
        store: _store.Store,
        options: Options,
        segment_seconds: float,
        state: Progress,
        progress: Optional[Callable[[Progress], None]],
    ) -> None:
        import distributed

        self._connection = connection
        self._completed = distributed.as_completed(loop=connection.loop)
        self._store = store
        self._options = options
        self._segment_seconds = segment_seconds
        self._state = state
        self._progress = progress
        self._tasks: Dict[Any, tuple] = {}
        self._finished: List[_store.Done] = []
        self._last_commit = self._last_report = time.monotonic()
        self._known_bytes = self._known_seconds = self._unknown_bytes = 0.0
        self._suspects: List[_Recording] = []

    def through(self, todo: List[str], identities: Dict[str, _store.Identity]) -> None:
        recordings = [_Recording(name, identities[name]) for name in todo]
        self._unknown_bytes = float(sum(max(0, r.identity.size) for r in recordings))
        workers = max(1, self._workers())
        queue = collections.deque(_batches(recordings, self._unknown_bytes / (workers * _BATCHES_PER_WORKER)))
        self._report(force=True)
        try:
            for _ in range(workers * _AHEAD_PER_WORKER):
                self._hand_out(queue)
            while True:
                for finished in self._rounds():
                    for future in finished:
                        self._collect(future, queue)
                    self._commit_due()
                if not self._suspects:
                    break
                # Once nothing else runs, so that its death takes no other task along.
                self._hand_out(collections.deque([[self._suspects.pop(0)]]))
        finally:
            self._connection.cancel(list(self._tasks))
            self._commit()
            self._report(force=True)

    def _rounds(self) -> Iterator[list]:
        """The tasks that finished, as they finish, and an empty round at
        least every few tens of milliseconds while none does, so that what
        is done is committed also while other tasks take long."""
        while self._tasks:
            finished = self._completed.next_batch(block=False)
            if not finished:
                time.sleep(_LOOK_SECONDS)
            yield finished

    def _collect(self, future: Any, queue: Deque[List[_Recording]]) -> None:
        kind, batch, segment = self._tasks.pop(future)
        if kind == "segment":
            self._segment_done(batch[0], segment, _outcomes(future, 1)[0])
            return
        failed = future.status == "error"
        if failed and len(batch) > 1:
            # Each alone again, so that only the one that fails says so.
            queue.extendleft([recording] for recording in reversed(batch))
        elif failed and _killed(future) and not batch[0].suspected:
            # A worker died: this one, or one beside it on that worker, took
            # it down; it is tried once more, alone.
            batch[0].suspected = True
            self._suspects.append(batch[0])
        else:
            for recording, found in zip(batch, _outcomes(future, len(batch))):
                self._surveyed(recording, found)
        self._hand_out(queue)

    def _workers(self) -> int:
        return len(self._connection.scheduler_info().get("workers", {}))

    def _hand_out(self, queue: Deque[List[_Recording]]) -> None:
        if not queue:
            return
        batch = queue.popleft()
        jobs = [(recording.identity.path, recording.name) for recording in batch]
        future = self._connection.submit(_work.scan_files, jobs, self._options, self._segment_seconds, pure=False)
        self._track(future, "files", batch)

    def _track(self, future: Any, kind: str, batch: List[_Recording], segment: Optional[_work.Segment] = None) -> None:
        self._tasks[future] = (kind, batch, segment)
        self._completed.add(future)

    def _surveyed(self, recording: _Recording, found: _work.Found) -> None:
        size = max(0, recording.identity.size)
        self._unknown_bytes -= size
        self._known_bytes += size
        self._known_seconds += found.seconds
        if not found.segments:
            self._state.seconds += found.seconds
            self._finish(recording, found.rows, [found.error] if found.error else [])
            return
        recording.count = len(found.segments)
        for segment in found.segments:
            # Segments go before recordings not yet opened, so that the ones
            # begun are finished and committed first.
            future = self._connection.submit(
                _work.scan_segment, recording.identity.path, segment, self._options, pure=False, priority=1
            )
            self._track(future, "segment", [recording], segment)

    def _segment_done(self, recording: _Recording, segment: _work.Segment, found: _work.Found) -> None:
        recording.parts[segment.index] = (segment, found)
        self._state.seconds += segment.seconds
        if len(recording.parts) < recording.count:
            return
        parts = [recording.parts[index] for index in range(recording.count)]
        errors = [found.error for _, found in parts if found.error]
        self._finish(recording, _work.joined(parts), errors[:1])

    def _finish(self, recording: _Recording, rows: List[dict], errors: List[str]) -> None:
        rows = rows + [_work.error_row(recording.name, error) for error in errors]
        self._finished.append(_store.Done(recording.identity, rows))
        state = self._state
        state.done += 1
        state.errors += len(errors)
        state.messages += len(rows) - len(errors)
        state.good += sum(1 for row in rows if row["ok"])

    def _commit_due(self) -> None:
        now = time.monotonic()
        if now - self._last_commit >= COMMIT_SECONDS:
            self._commit()
        self._report()

    def _commit(self) -> None:
        self._store.commit(self._finished)
        self._finished = []
        self._last_commit = time.monotonic()

    def _report(self, force: bool = False) -> None:
        now = time.monotonic()
        if self._progress is None or not (force or now - self._last_report >= 0.5):
            return
        self._last_report = now
        per_byte = self._known_seconds / self._known_bytes if self._known_bytes else 0.0
        self._state.expected_seconds = self._known_seconds + self._unknown_bytes * per_byte
        self._progress(self._state)


def _batches(recordings: List[_Recording], share: float) -> Iterator[List[_Recording]]:
    """The recordings, in order, in runs of about ``share`` bytes (at most
    :data:`_BATCH_BYTES`); a larger one alone."""
    limit = min(float(_BATCH_BYTES), share)
    batch: List[_Recording] = []
    size = 0
    for recording in recordings:
        batch.append(recording)
        size += max(0, recording.identity.size)
        if size >= limit:
            yield batch
            batch, size = [], 0
    if batch:
        yield batch


def _outcomes(future: Any, count: int) -> List[_work.Found]:
    """A task's results, or for one that failed (its worker died, or the
    decoding raised what no unreadable file raises) results that say so."""
    if future.status != "error":
        result = future.result()
        return result if isinstance(result, list) else [result]
    problem = future.exception()
    if _killed(future):
        error = "the workers decoding it died (out of memory, or a crash)"
    else:
        error = f"decoding failed: {type(problem).__name__}: {problem}"
    return [_work.Found([], 0.0, error=error) for _ in range(count)]


def _killed(future: Any) -> bool:
    return type(future.exception()).__name__ == "KilledWorker"
