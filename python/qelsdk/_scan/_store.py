"""Where a scan's rows go, and the manifest beside them that says which
recordings are in.

The output is a folder of Parquet part files (read whole by
``pyarrow.parquet.read_table``), or by its extension one JSON Lines
(``.jsonl``) or CSV (``.csv``) file. The manifest, ``OUT.manifest.jsonl``,
starts with a line of the scan's settings; then each commit adds one line
listing the recordings it holds (path, size, modification time, rows, in
the order of their rows) and what of the output is theirs: its part file,
or the output's length once their rows were appended. Rows are written
and synced first, the manifest line after: a commit counts once its line
is whole, and opening the output again drops whatever a commit cut short
left (a part file no line names, bytes past the last line's length, a
torn last line).

A recording changed since it was scanned is forgotten before it is
scanned again: the output is written anew without its rows, and a new
manifest replaces the old one in one rename (its generation names the new
data, so that a rewrite cut short is finished or undone on opening).
"""

from __future__ import annotations

import csv
import glob
import io
import json
import os
from dataclasses import dataclass
from typing import IO, Any, Callable, Dict, Iterator, List, Sequence, Set, Tuple

from ._work import COLUMNS

MANIFEST_SUFFIX = ".manifest.jsonl"
_VERSION = 1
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
    try:
        return Store(output, _BY_EXTENSION.get(extension, "parquet"), settings)
    except OSError as exc:
        raise ScanError(f"cannot write {output!r}: {_reason(exc)}") from None


class Store:
    def __init__(self, output: str, format: str, settings: dict) -> None:
        self.output = output.rstrip(os.sep) or output
        self.manifest = manifest_path(output)
        # As the manifest gives them back (tuples as lists).
        self._settings = json.loads(json.dumps(dict(settings, scan=_VERSION, format=format)))
        self._commits = self._read_manifest()
        generation = self._commits[0].get("generation", 0) if self._commits else 0
        self._sink = _SINKS[format](self.output, self._commits, generation)
        if not self._commits:
            self._commits = [dict(self._settings, generation=0, **self._sink.fresh())]
            self._append_line(self._commits[0])
        self.finished = _finished(self._commits)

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
        if not commits or {key: commits[0].get(key) for key in self._settings} != self._settings:
            raise ScanError(
                f"{self.output!r} holds a scan with other settings ({self.manifest!r}); "
                "choose another output, or remove both to start afresh"
            )
        return commits

    def commit(self, done: Sequence[Done]) -> None:
        """Write the rows of ``done`` and then their manifest line; a
        recording committed already is left out."""
        done = [item for item in done if self.finished.get(item.identity.path) != item.identity]
        if not done:
            return
        try:
            line = self._sink.write([row for item in done for row in item.rows])
            line["files"] = [[d.identity.path, d.identity.size, d.identity.mtime_ns, len(d.rows)] for d in done]
            self._append_line(line)
        except BaseException as exc:  # an interrupt too: the manifest on disk decides what is in
            self._settle()
            if isinstance(exc, OSError):
                raise ScanError(f"cannot write {self.output!r}: {_reason(exc)}") from None
            raise
        self._commits.append(line)
        for item in done:
            self.finished[item.identity.path] = item.identity

    def _settle(self) -> None:
        """After a commit cut short: what the manifest's whole lines hold is
        in, and whatever else the commit left is dropped."""
        with open(self.manifest, "rb+") as manifest:
            self._commits, whole = _whole_lines(manifest)
            manifest.truncate(whole)
        self._sink.clear(self._commits)
        self.finished = _finished(self._commits)

    def forget(self, paths: Set[str]) -> None:
        """Remove the rows and entries of the recordings at ``paths``: the
        output is written anew with the others' rows, and a new manifest
        takes the old one's place."""
        paths = paths & set(self.finished)
        if not paths:
            return
        records = self._sink.records(self._commits)
        kept_files, kept = [], []
        for commit in self._commits[1:]:
            for entry in commit["files"]:
                rows = [next(records) for _ in range(entry[3])]
                if entry[0] not in paths:
                    kept_files.append(entry)
                    kept += rows
        generation = self._commits[0]["generation"] + 1
        header = dict(self._commits[0], generation=generation, **self._sink.fresh_header())
        line = dict(self._sink.rewrite(kept, generation), files=kept_files)
        replacement = self.manifest + ".new"
        with open(replacement, "wb") as manifest:
            manifest.write(b"".join(json.dumps(record).encode() + b"\n" for record in (header, line)))
            _sync(manifest)
        os.replace(replacement, self.manifest)
        _sync_folder(self.manifest)
        self._commits = [header, line]
        self._sink.rewritten(self._commits, generation)
        for path in paths:
            del self.finished[path]

    def _append_line(self, record: dict) -> None:
        with open(self.manifest, "ab") as manifest:
            manifest.write(json.dumps(record).encode() + b"\n")
            _sync(manifest)
        _sync_folder(self.manifest)


def _reason(exc: OSError) -> str:
    from .._files import reason

    return reason(exc)


def _finished(commits: List[dict]) -> Dict[str, Identity]:
    return {
        path: Identity(path, size, mtime_ns) for commit in commits[1:] for path, size, mtime_ns, _ in commit["files"]
    }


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


def _sync(stream: IO[bytes]) -> None:
    stream.flush()
    os.fsync(stream.fileno())


def _sync_folder(path: str) -> None:
    folder = os.open(os.path.dirname(os.path.abspath(path)), os.O_RDONLY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


# --------------------------------------------------------------------------
# Formats: each writes rows, says in a manifest line where they went, and
# gives back the committed rows in order (for a rewrite).


def arrow_schema() -> Any:
    import pyarrow

    return pyarrow.schema([(name, getattr(pyarrow, _ARROW_TYPES[kind])()) for name, kind in COLUMNS])


class _Parts:
    """A folder of Parquet part files, one per commit that holds rows,
    named by generation and number."""

    def __init__(self, folder: str, commits: List[dict], generation: int) -> None:
        self._folder = folder
        os.makedirs(folder, exist_ok=True)
        self.clear(commits)
        self._generation = generation
        self._next = len(commits)

    def clear(self, commits: List[dict]) -> None:
        """Remove the part files no commit names."""
        named = {commit.get("part") for commit in commits}
        for entry in os.listdir(self._folder):
            if entry not in named and entry.lstrip(".").startswith("part-"):
                os.remove(os.path.join(self._folder, entry))

    def fresh(self) -> dict:
        # An empty part with the columns, so that an output with no row
        # still reads as a table.
        return self._write_part([])

    def fresh_header(self) -> dict:
        return {"part": None}

    def write(self, rows: List[dict]) -> dict:
        return self._write_part(rows) if rows else {"part": None}

    def _write_part(self, rows: List[dict]) -> dict:
        import pyarrow
        import pyarrow.parquet

        name = f"part-{self._generation}-{self._next:06d}.parquet"
        self._next += 1
        final = os.path.join(self._folder, name)
        temporary = os.path.join(self._folder, "." + name + ".tmp")
        pyarrow.parquet.write_table(pyarrow.Table.from_pylist(rows, schema=arrow_schema()), temporary)
        with open(temporary, "rb+") as written:
            _sync(written)
        os.replace(temporary, final)
        _sync_folder(final)
        return {"part": name}

    def records(self, commits: List[dict]) -> Iterator[dict]:
        import pyarrow.parquet

        for commit in commits[1:]:
            if commit.get("part"):
                yield from pyarrow.parquet.read_table(os.path.join(self._folder, commit["part"])).to_pylist()

    def rewrite(self, rows: List[dict], generation: int) -> dict:
        self._generation, self._next = generation, 0
        return self._write_part(rows)

    def rewritten(self, commits: List[dict], generation: int) -> None:
        self._next = len(commits)
        self.clear(commits)


class _Lines:
    """One file of lines, rows appended; the manifest has its length after
    each commit. A rewrite goes to OUT.rewrite-GENERATION, renamed over the
    output once the manifest names that generation."""

    def __init__(
        self,
        path: str,
        commits: List[dict],
        generation: int,
        header: str,
        encode: Callable[[dict], str],
        split: Callable[[str], List[str]],
    ) -> None:
        self._path = path
        self._header = header
        self._encode = encode
        self._split = split
        self._finish_rewrite(generation)
        if commits:
            self.clear(commits)
        else:
            with open(path, "wb") as out:
                out.write(header.encode())

    def clear(self, commits: List[dict]) -> None:
        """Cut what follows the last commit."""
        committed = commits[-1]["bytes"]
        if os.path.getsize(self._path) < committed:
            raise ScanError(f"{self._path!r} is shorter than its scan manifest says; remove both to start afresh")
        os.truncate(self._path, committed)

    def _finish_rewrite(self, generation: int) -> None:
        current = self._rewrite_path(generation)
        if os.path.exists(current):
            os.replace(current, self._path)
        for left in glob.glob(glob.escape(self._path) + ".rewrite-*"):
            os.remove(left)

    def _rewrite_path(self, generation: int) -> str:
        return f"{self._path}.rewrite-{generation}"

    @classmethod
    def jsonl(cls, path: str, commits: List[dict], generation: int) -> "_Lines":
        return cls(path, commits, generation, "", lambda row: json.dumps(row) + "\n", _split_lines)

    @classmethod
    def csv(cls, path: str, commits: List[dict], generation: int) -> "_Lines":
        return cls(path, commits, generation, _csv_line([name for name, _ in COLUMNS]), _csv_row, _split_csv)

    def fresh(self) -> dict:
        return {"bytes": os.path.getsize(self._path)}

    def fresh_header(self) -> dict:
        return {"bytes": len(self._header.encode())}

    def write(self, rows: List[dict]) -> dict:
        with open(self._path, "ab") as out:
            out.write("".join(self._encode(row) for row in rows).encode())
            _sync(out)
        return self.fresh()

    def records(self, commits: List[dict]) -> Iterator[str]:
        with open(self._path, "rb") as out:
            out.seek(commits[0]["bytes"])
            text = out.read(commits[-1]["bytes"] - commits[0]["bytes"]).decode()
        yield from self._split(text)

    def rewrite(self, records: List[str], generation: int) -> dict:
        with open(self._rewrite_path(generation), "wb") as out:
            out.write((self._header + "".join(records)).encode())
            _sync(out)
            return {"bytes": out.tell()}

    def rewritten(self, commits: List[dict], generation: int) -> None:
        self._finish_rewrite(generation)
        _sync_folder(self._path)


def _split_lines(text: str) -> List[str]:
    return text.splitlines(keepends=True)


def _split_csv(text: str) -> List[str]:
    return [_csv_line(record) for record in csv.reader(io.StringIO(text, newline=""))]


def _csv_row(row: dict) -> str:
    return _csv_line([_csv_value(row[name]) for name, _ in COLUMNS])


def _csv_value(value: object) -> object:
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return value


def _csv_line(values: Sequence[object]) -> str:
    text = io.StringIO()
    csv.writer(text, lineterminator="\n").writerow(values)
    return text.getvalue()


# Output formats: by the output's extension, Parquet for any other.
_BY_EXTENSION = {".jsonl": "jsonl", ".csv": "csv"}
_SINKS: Dict[str, Callable[[str, List[dict], int], Any]] = {
    "parquet": _Parts,
    "jsonl": _Lines.jsonl,
    "csv": _Lines.csv,
}
