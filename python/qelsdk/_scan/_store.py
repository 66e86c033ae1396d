"""Where a scan's rows go, and the manifest beside them that says which
recordings are in.

The output is a folder of Parquet part files (read whole by
``pyarrow.parquet.read_table``), or by its extension one JSON Lines
(``.jsonl``) or CSV (``.csv``) file. The manifest, ``OUT.manifest.jsonl``,
starts with a line of the scan's settings; then each commit adds one line
naming the recordings it holds (path, size, modification time, rows) and
what of the output is theirs: the part file, or the output's length once
their rows were appended. Rows are written and synced first, the manifest
line after: a commit counts once its line is whole, and opening the output
again drops whatever a commit cut short left (a part file no line names,
bytes past the last line's length, a torn last line).
"""

from __future__ import annotations

import csv
import io
import json
import os
from dataclasses import dataclass
from typing import IO, Any, Callable, Dict, List, Sequence, Tuple

from ._work import COLUMNS

MANIFEST_SUFFIX = ".manifest.jsonl"
_VERSION = 1
_PART = "part-{:06d}.parquet"
_ARROW_TYPES = {str: "string", float: "float64", bool: "bool_"}


class ScanError(ValueError):
    """An output the scan cannot write or continue: the reason, in one line."""


@dataclass(frozen=True)
class Identity:
    """What tells a recording apart from the same path changed since."""

    path: str
    size: int
    mtime_ns: int

    @classmethod
    def of(cls, path: str) -> "Identity":
        try:
            status = os.stat(path)
        except OSError:
            return cls(path, -1, 0)
        return cls(path, status.st_size, status.st_mtime_ns)


@dataclass
class Done:
    """A recording scanned: its identity and every row of it."""

    identity: Identity
    rows: List[dict]


def manifest_path(output: str) -> str:
    return output.rstrip(os.sep) + MANIFEST_SUFFIX


def open_store(output: str, settings: dict) -> "Store":
    """The store at ``output``: a new one, or the one a scan with the same
    ``settings`` left there, cleared of what its last commit left half done."""
    extension = os.path.splitext(output.rstrip(os.sep))[1].lower()
    return Store(output, _BY_EXTENSION.get(extension, "parquet"), settings)


class Store:
    def __init__(self, output: str, format: str, settings: dict) -> None:
        self.output = output
        self.manifest = manifest_path(output)
        # As the manifest gives them back (tuples as lists).
        self._settings = json.loads(json.dumps(dict(settings, scan=_VERSION, format=format)))
        commits = self._read_manifest()
        self.finished: Dict[str, Identity] = {}
        for commit in commits[1:]:
            for path, size, mtime_ns, _ in commit["files"]:
                self.finished[path] = Identity(path, size, mtime_ns)
        self._sink = _SINKS[format](output, commits)
        if not commits:
            self._append_line(dict(self._settings, **self._sink.committed()))

    def _read_manifest(self) -> List[dict]:
        """The manifest's whole lines (the torn end of one cut short
        removed), after checking they belong to this scan's output."""
        if not os.path.exists(self.manifest):
            if os.path.exists(self.output):
                raise ScanError(
                    f"{self.output!r} exists and has no scan manifest beside it ({self.manifest!r}); "
                    "choose another output, or remove it to start afresh"
                )
            return []
        if not os.path.exists(self.output):
            raise ScanError(
                f"the scan manifest {self.manifest!r} is there but its output {self.output!r} is not; "
                "remove the manifest to start afresh"
            )
        with open(self.manifest, "rb+") as manifest:
            commits, whole = _whole_lines(manifest)
            manifest.truncate(whole)
        if not commits or {k: commits[0].get(k) for k in self._settings} != self._settings:
            raise ScanError(
                f"{self.output!r} holds a scan with other settings ({self.manifest!r}); "
                "choose another output, or remove both to start afresh"
            )
        return commits

    def commit(self, done: Sequence[Done]) -> None:
        """Write the rows of ``done`` and then their manifest line."""
        if not done:
            return
        rows = [row for item in done for row in item.rows]
        line = self._sink.write(rows)
        line["files"] = [[d.identity.path, d.identity.size, d.identity.mtime_ns, len(d.rows)] for d in done]
        self._append_line(line)
        for item in done:
            self.finished[item.identity.path] = item.identity

    def _append_line(self, record: dict) -> None:
        with open(self.manifest, "ab") as manifest:
            manifest.write(json.dumps(record).encode() + b"\n")
            manifest.flush()
            os.fsync(manifest.fileno())
        _sync_folder(self.manifest)


def _whole_lines(manifest: IO[bytes]) -> Tuple[List[dict], int]:
    records, whole = [], 0
    for line in manifest:
        if not line.endswith(b"\n"):
            break
        try:
            records.append(json.loads(line))
        except ValueError:
            break
        whole += len(line)
    return records, whole


def _sync_folder(path: str) -> None:
    folder = os.open(os.path.dirname(os.path.abspath(path)), os.O_RDONLY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


# --------------------------------------------------------------------------
# Formats


def arrow_schema():
    import pyarrow

    return pyarrow.schema([(name, getattr(pyarrow, _ARROW_TYPES[kind])()) for name, kind in COLUMNS])


class _Parts:
    """A folder of Parquet part files, one per commit that holds rows."""

    def __init__(self, folder: str, commits: List[dict]) -> None:
        self._folder = folder
        named = {commit.get("part") for commit in commits} - {None}
        os.makedirs(folder, exist_ok=True)
        for entry in os.listdir(folder):
            if entry not in named and (entry.startswith(".part-") or entry.startswith("part-")):
                os.remove(os.path.join(folder, entry))
        self._next = len(commits)
        self._first = not commits

    def committed(self) -> dict:
        # An empty part with the columns, so that an output with no row
        # still reads as a table.
        return self.write([])

    def write(self, rows: List[dict]) -> dict:
        if not rows and not self._first:
            return {"part": None}
        import pyarrow
        import pyarrow.parquet

        self._first = False
        name = _PART.format(self._next)
        self._next += 1
        final = os.path.join(self._folder, name)
        temporary = os.path.join(self._folder, "." + name + ".tmp")
        pyarrow.parquet.write_table(pyarrow.Table.from_pylist(rows, schema=arrow_schema()), temporary)
        with open(temporary, "rb") as written:
            os.fsync(written.fileno())
        os.replace(temporary, final)
        _sync_folder(final)
        return {"part": name}


class _Lines:
    """One file of lines, rows appended; its committed length is in the
    manifest."""

    def __init__(self, path: str, commits: List[dict], header: bytes, encode: Callable[[dict], str]) -> None:
        self._path = path
        self._encode = encode
        with open(path, "ab+") as out:
            if commits:
                out.truncate(commits[-1]["bytes"])
            elif header:
                out.truncate(0)
                out.write(header)

    @classmethod
    def jsonl(cls, path: str, commits: List[dict]) -> "_Lines":
        return cls(path, commits, b"", lambda row: json.dumps(row) + "\n")

    @classmethod
    def csv(cls, path: str, commits: List[dict]) -> "_Lines":
        return cls(path, commits, _csv_line([name for name, _ in COLUMNS]).encode(), _csv_row)

    def committed(self) -> dict:
        return {"bytes": os.path.getsize(self._path)}

    def write(self, rows: List[dict]) -> dict:
        with open(self._path, "ab") as out:
            out.write("".join(self._encode(row) for row in rows).encode())
            out.flush()
            os.fsync(out.fileno())
        return self.committed()


def _csv_row(row: dict) -> str:
    return _csv_line([_csv_value(row[name]) for name, _ in COLUMNS])


def _csv_value(value: object) -> object:
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return value


def _csv_line(values: list) -> str:
    text = io.StringIO()
    csv.writer(text, lineterminator="\n").writerow(values)
    return text.getvalue()


# Output formats: by the output's extension, Parquet for any other.
_BY_EXTENSION = {".jsonl": "jsonl", ".csv": "csv"}
_SINKS: Dict[str, Callable[[str, List[dict]], Any]] = {"parquet": _Parts, "jsonl": _Lines.jsonl, "csv": _Lines.csv}
