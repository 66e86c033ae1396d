"""The recordings a scan reads: files named, folders walked (with include
and exclude patterns) and list files of paths."""

from __future__ import annotations

import fnmatch
import os
import sys
from typing import Iterable, Iterator, List, Optional, Sequence

from .._files import reason

# What a folder's walk takes unless told otherwise: the extensions of the
# formats libsndfile and ffmpeg read, and headerless samples.
AUDIO_PATTERNS = tuple(
    f"*.{extension}"
    for extension in (
        "wav wave bwf w64 rf64 flac ogg oga opus mp3 aif aiff aifc au snd caf m4a mp4 aac wma mka webm raw"
    ).split()
)
LIST_STDIN = "-"


def recordings(
    paths: Sequence[str],
    include: Sequence[str] = (),
    exclude: Sequence[str] = (),
    files_from: Optional[str] = None,
) -> List[str]:
    """Every recording to scan, each once, in the order given: a file named
    (or listed) is taken as it is; a folder is walked in name order, taking
    the files whose name or path below the folder matches a pattern of
    ``include`` (default :data:`AUDIO_PATTERNS`, case-insensitive) and none
    of ``exclude`` (which also prunes folders)."""
    named = list(paths) + (list(_listed(files_from)) if files_from is not None else [])
    seen, found = set(), []
    for path in named:
        for recording in _walked(path, include or AUDIO_PATTERNS, exclude) if os.path.isdir(path) else [path]:
            key = os.path.abspath(recording)
            if key not in seen:
                seen.add(key)
                found.append(recording)
    return found


def _listed(list_file: str) -> Iterator[str]:
    """The paths of a list file ('-': standard input), one a line; blank
    lines and lines starting with '#' are skipped."""
    try:
        stream = sys.stdin if list_file == LIST_STDIN else open(list_file, encoding="utf-8")
    except OSError as exc:
        raise ValueError(f"cannot read the list {list_file!r}: {reason(exc)}") from None
    try:
        for line in stream:
            path = line.rstrip("\r\n")
            if path.strip() and not path.lstrip().startswith("#"):
                yield path
    finally:
        if stream is not sys.stdin:
            stream.close()


def _walked(folder: str, include: Sequence[str], exclude: Sequence[str]) -> Iterator[str]:
    for root, folders, files in os.walk(folder):
        below = os.path.relpath(root, folder)
        folders[:] = sorted(name for name in folders if not _matches(_joined(below, name), exclude))
        for name in sorted(files):
            relative = _joined(below, name)
            if _matches(relative, include) and not _matches(relative, exclude):
                yield os.path.join(root, name)


def _joined(below: str, name: str) -> str:
    return name if below == os.curdir else os.path.join(below, name)


def _matches(relative: str, patterns: Iterable[str]) -> bool:
    name = os.path.basename(relative).lower()
    relative = relative.lower()
    return any(fnmatch.fnmatchcase(name, p.lower()) or fnmatch.fnmatchcase(relative, p.lower()) for p in patterns)
