"""Scanning archives on Dask: the same messages as 'qelsdk decode' file by
file (across segment seams too), the output formats, restarts after a
crash or an interrupt, a ten-hour recording in little memory, and a scan
through a scheduler and workers started as processes of their own."""

import contextlib
import io
import json
import os
import resource
import signal
import struct
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
import soundfile
import soxr

pytest.importorskip("distributed")
pytest.importorskip("pyarrow")

import dask  # noqa: E402
import distributed  # noqa: E402
import pyarrow.csv  # noqa: E402
import pyarrow.json  # noqa: E402
import pyarrow.parquet  # noqa: E402

import qelsdk  # noqa: E402
from qelsdk import cli  # noqa: E402
from qelsdk._scan import _inputs, _store, _work  # noqa: E402
from qelsdk_support import engine_defaults, interruptible  # noqa: E402, F401

RATE = 48000
SEGMENT = 8.0  # seconds: cuts the archive's recordings of 12 s and more
NOISE = 0.003
# Starts agree within the shortest analysis step of the receivers (64
# samples at 48000 Hz), with decode's JSON rounding beside.
HOP_SECONDS = 64 / 48000 + 1e-4
FIGURES = ("confidence", "error_confidence", "noise_db", "volume_db", "drift")
TOKEN = 5015  # samples of a token at 48000 Hz


def seams(rate, seconds, mode="all", segment=SEGMENT):
    """Where the scan's segments of a recording meet, seconds."""
    cut = _work.plan("", rate, round(seconds * rate), _work.Options(mode), segment)
    return [part.begin / rate for part in cut[1:]]


def sent(text, mode, clock=1.0):
    """A message as a sender whose clock runs ``clock`` times the nominal
    one sends it, at 48000 Hz."""
    samples = qelsdk.encode(text, mode, RATE)
    return samples if clock == 1.0 else soxr.resample(samples, round(RATE * clock), RATE).astype(np.float32)


def damaged(text, other):
    """``text``'s message with seven of its text tokens taken from
    ``other``'s: beyond repair."""
    samples, wrong = sent(text, "audible"), sent(other, "audible")
    samples[2 * TOKEN : 9 * TOKEN] = wrong[2 * TOKEN : 9 * TOKEN]
    return samples


def recording(path, seconds, placed, rate=RATE, seed=0, **write):
    """``placed`` messages (start in seconds, samples at 48000 Hz) in noise,
    written at ``rate``."""
    stream = (np.random.default_rng(seed).standard_normal(round(seconds * RATE)) * NOISE).astype(np.float32)
    for start, samples in placed:
        at = round(start * RATE)
        stream[at : at + samples.size] += samples
    if rate != RATE:
        stream = soxr.resample(stream, RATE, rate).astype(np.float32)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    soundfile.write(path, stream, rate, **write)


def archive_of_every_mode(root):
    """Folders by the mode they are scanned in: recordings at several
    rates and formats whose messages start just before, on and after
    segment seams, a damaged message, and files that cannot be read."""
    s48, s44, s32 = seams(48000, 40), seams(44100, 40), seams(32000, 30)
    recording(
        f"{root}/all/mixed.wav",
        40,
        [
            (1.0, sent("audible01", "audible")),
            (s48[0] - 1.0, sent("nonaud012", "nonaudible")),
            (s48[1] - 0.002, sent("c0mpress1", "compression")),
            (s48[2] + 0.002, sent("audible02", "audible")),
            (s48[3] - 0.3, sent("nonaud034", "nonaudible")),
        ],
        subtype="PCM_16",
    )
    recording(
        f"{root}/all/sub/drifting.flac",
        40,
        [
            (s44[0] - 1.0, sent("s1uggish0", "audible", 0.985)),
            (s44[1] - 0.01, sent("fastcl0ck", "audible", 1.015)),
            (s44[2] + 0.01, sent("c0mpdr1ft", "compression", 1.008)),
        ],
        rate=44100,
        subtype="PCM_24",
        seed=1,
    )
    recording(
        f"{root}/all/resampled.wav",
        30,
        [(s32[0] - 0.5, sent("rate32k01", "audible")), (s32[1] + 0.001, sent("rate32k02", "audible"))],
        rate=32000,
        subtype="PCM_16",
        seed=2,
    )
    recording(
        f"{root}/all/damaged.wav",
        12,
        [(1.0, sent("g00dm3ssa", "audible")), (6.0, damaged("aaaaaaaaa", "bbbbbbbbb"))],
        seed=3,
    )
    recording(f"{root}/all/short.ogg", 6, [(1.0, sent("0ggv0rb1s", "audible"))], format="OGG", subtype="VORBIS", seed=4)
    recording(f"{root}/all/low16k.wav", 4, [], rate=16000, seed=5)  # a rate that carries no band of the all mode
    with open(f"{root}/all/sub/broken.wav", "wb") as broken:
        broken.write(b"RIFF\x10\x00\x00\x00WAVEjunk")
    open(f"{root}/all/empty.flac", "wb").close()
    with open(f"{root}/all/notes.txt", "w") as notes:
        notes.write("not a recording")
    custom = seams(48000, 20, "custom")
    recording(
        f"{root}/custom/custom.wav",
        20,
        [(custom[0] - 0.7, sent("cust0m001", "custom")), (custom[1] + 0.003, sent("cust0m002", "custom"))],
        seed=6,
    )
    line = seams(8000, 64, "phone")
    recording(
        f"{root}/phone/line.wav",
        64,
        [(line[0] - 0.4, sent("ph0ne0001", "phone")), (line[1] + 0.004, sent("ph0ne0002", "phone"))],
        rate=8000,
        subtype="PCM_16",
        seed=7,
    )


def small_archive(root, count=6, seconds=4):
    """Short recordings of one message each, and one that cannot be read."""
    for index in range(count):
        recording(f"{root}/take{index}.flac", seconds, [(1.0, sent(f"sma11{index:04d}", "audible"))], seed=10 + index)
    with open(f"{root}/bad.wav", "wb") as bad:
        bad.write(b"not audio at all")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=3, threads_per_worker=1, processes=True, dashboard_address=":0", silence_logs=40
    ) as cluster:
        with distributed.Client(cluster) as connection:
            yield connection


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    root = tmp_path_factory.mktemp("archive")
    archive_of_every_mode(root)
    return root


def read_rows(output):
    """The rows of a scan's output, in one order, as Python values."""
    name = str(output)
    if name.endswith(".jsonl"):
        table = pyarrow.json.read_json(
            name, parse_options=pyarrow.json.ParseOptions(explicit_schema=_store.arrow_schema())
        )
    elif name.endswith(".csv"):
        schema = _store.arrow_schema()
        options = pyarrow.csv.ConvertOptions(
            column_types=schema, strings_can_be_null=False, true_values=["true"], false_values=["false"]
        )
        table = pyarrow.csv.read_csv(name, convert_options=options)
    else:
        table = pyarrow.parquet.read_table(name)
    rows = table.to_pylist()
    for row in rows:
        for key in ("start", "end", *FIGURES):
            row[key] = None if row[key] is None else round(row[key], 9)
        row["mode"] = row["mode"] or None
        row["text"] = row["text"] or None
    return sorted(rows, key=lambda row: (row["file"], row["start"] or 0.0, row["mode"] or ""))


def decoded(path, mode):
    """What 'qelsdk decode --json --damaged' prints for one recording: its
    records, and its error line."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        cli.main(["decode", "--json", "--damaged", "--mode", mode, path])
    records = [json.loads(line) for line in out.getvalue().splitlines()]
    problem = err.getvalue().strip()
    return sorted(records, key=lambda record: record["time"]), problem.replace("qelsdk decode: error: ", "", 1) or None


def is_ok(record):
    return record["ok"] if isinstance(record.get("ok"), bool) else record["check"] == "ok"


# --------------------------------------------------------------------------
# What is scanned, and how segments join


@pytest.mark.parametrize(
    "include, exclude, expected",
    [
        ((), (), ["a.wav", "deep/b.FLAC", "deep/skip/c.ogg", "raw/d.raw"]),
        (("*.wav",), (), ["a.wav"]),
        ((), ("skip",), ["a.wav", "deep/b.FLAC", "raw/d.raw"]),
        ((), ("deep/*.flac", "raw"), ["a.wav", "deep/skip/c.ogg"]),
        (("*.txt",), (), ["notes.txt"]),
    ],
)
def test_folders_are_walked_for_the_files_their_patterns_take(tmp_path, include, exclude, expected):
    for name in ("a.wav", "notes.txt", "deep/b.FLAC", "deep/skip/c.ogg", "raw/d.raw"):
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(b"")
    found = _inputs.recordings([str(tmp_path)], include, exclude)
    assert [os.path.relpath(path, tmp_path) for path in found] == expected


def test_named_and_listed_paths_are_taken_once_each_in_order(tmp_path, monkeypatch):
    (tmp_path / "folder").mkdir()
    for name in ("folder/x.wav", "y.txt"):
        (tmp_path / name).write_bytes(b"")
    listing = tmp_path / "list.txt"
    listing.write_text(f"# recordings\n{tmp_path}/y.txt\n\n{tmp_path}/folder/x.wav\n{tmp_path}/missing.wav\n")
    monkeypatch.chdir(tmp_path)
    assert _inputs.recordings(["folder", "y.txt"], files_from=str(listing)) == [
        "folder/x.wav",
        "y.txt",
        f"{tmp_path}/missing.wav",
    ]


def _segments(count):
    # Seams at 10 s and 20 s of a 48000 Hz recording.
    return [
        _work.Segment("r", index, count, RATE, 0, index * 10 * RATE, (index + 1) * 10 * RATE, 0)
        for index in range(count)
    ]


@pytest.mark.parametrize(
    "reports, expected",
    [
        # each side places the start on its own side of the seam: the first reading is kept
        ([[9.99], [10.01]], [(9.99, 0)]),
        # both place it in the first segment, or both in the second: the owner's reading
        ([[9.99], [9.995]], [(9.99, 0)]),
        ([[10.002], [10.001]], [(10.001, 1)]),
        # neither owns the start it placed: one is kept all the same
        ([[10.01], [9.99]], [(10.01, 0)]),
        # heard from one side only
        ([[10.2], []], [(10.2, 0)]),
        ([[], [9.8]], [(9.8, 1)]),
        # two bands at once are two messages, and so are two messages of one band a message apart
        (
            [[(9.99, "audible"), (9.99, "compression")], [(10.01, "compression"), (10.01, "audible")]],
            [(9.99, 0), (9.99, 0)],
        ),
        ([[7.9], [10.0, 12.1]], [(7.9, 0), (10.0, 1), (12.1, 1)]),
        # three segments: each seam on its own
        ([[9.9], [9.95, 19.99], [20.01]], [(9.9, 0), (19.99, 1)]),
    ],
)
def test_a_message_reported_from_both_sides_of_a_seam_is_kept_once(reports, expected):
    parts = []
    for segment, starts in zip(_segments(len(reports)), reports):
        placed = [start if isinstance(start, tuple) else (start, "audible") for start in starts]
        rows = [{"start": start, "mode": mode, "by": segment.index} for start, mode in placed]
        parts.append((segment, _work.Found(rows, 10.0)))
    joined = _work.joined(reversed(parts))
    assert [(row["start"], row["by"]) for row in joined] == expected
    assert len({(row["start"], row["mode"]) for row in joined}) == len(joined)


# --------------------------------------------------------------------------
# The same answers as decode


@pytest.mark.parametrize("mode", ["all", "custom", "phone"])
def test_a_scan_finds_what_decode_finds_file_by_file(archive, client, tmp_path, mode):
    folder = archive / mode
    output = tmp_path / "rows.parquet"
    summary = qelsdk.scan([str(folder)], str(output), mode=mode, client=client, segment_seconds=SEGMENT)
    rows = read_rows(output)
    files = sorted({row["file"] for row in rows})
    assert files == sorted(_inputs.recordings([str(folder)]))
    crossing = 0
    for path in files:
        records, problem = decoded(path, mode)
        mine = [row for row in rows if row["file"] == path and not row["error"]]
        errors = [row["error"] for row in rows if row["file"] == path and row["error"]]
        assert errors == ([problem] if problem else [])
        assert [(r["mode"], r["text"], r["ok"]) for r in mine] == [(d["mode"], d["text"], is_ok(d)) for d in records]
        for row, record in zip(mine, records):
            assert abs(row["start"] - record["time"]) <= HOP_SECONDS, (path, row, record)
            for name in FIGURES:
                assert row[name] == pytest.approx(record[name], abs=1e-3), (path, name, row, record)
        info = soundfile.info(path) if not problem else None
        if info is not None:
            cuts = seams(info.samplerate, info.duration, mode)
            crossing += sum(1 for row in mine if any(row["start"] < cut < row["end"] for cut in cuts))
    assert crossing >= (6 if mode == "all" else 1)
    assert summary.messages == sum(1 for row in rows if not row["error"])
    assert summary.errors == sum(1 for row in rows if row["error"])
    if mode == "all":
        assert summary.errors == 3 and any(not row["ok"] for row in rows if not row["error"])


def test_a_stream_that_cannot_seek_is_scanned_whole(tmp_path, client):
    path = tmp_path / "source.wav"
    recording(str(path), 30, [(9.0, sent("thr0ugh01", "audible")), (21.0, sent("thr0ugh02", "audible"))])
    fifo = tmp_path / "stream.wav"
    os.mkfifo(fifo)
    feeder = threading.Thread(target=lambda: fifo.write_bytes(path.read_bytes()), daemon=True)
    feeder.start()
    summary = qelsdk.scan([str(fifo)], str(tmp_path / "rows.jsonl"), client=client, segment_seconds=SEGMENT)
    feeder.join(timeout=30)
    rows = read_rows(tmp_path / "rows.jsonl")
    assert [(row["text"], row["ok"]) for row in rows] == [("thr0ugh01", True), ("thr0ugh02", True)]
    assert summary.hours * 3600 == pytest.approx(30, abs=0.01)


# --------------------------------------------------------------------------
# Output and restarts


@pytest.mark.parametrize("name", ["rows.parquet", "rows.jsonl", "rows.csv"])
def test_every_output_format_holds_the_same_rows(tmp_path, client, name):
    small_archive(tmp_path / "in")
    reference = tmp_path / "reference"
    qelsdk.scan([str(tmp_path / "in")], str(reference), client=client)
    qelsdk.scan([str(tmp_path / "in")], str(tmp_path / name), client=client)
    rows = read_rows(tmp_path / name)
    assert rows == read_rows(reference)
    assert [row["error"] != "" for row in rows].count(True) == 1
    assert all(isinstance(row["ok"], bool) for row in rows)


CRASH = """
import os, sys
import distributed, qelsdk
from qelsdk import _scan
from qelsdk._scan import _store

_scan.COMMIT_SECONDS = 0.0  # a commit for every recording
append, lines = _store.Store._append_line, []

def append_or_crash(self, record):
    lines.append(record)
    if len(lines) == 4:  # the header, two recordings, then a crash between rows and manifest line
        os._exit(3)
    append(self, record)

_store.Store._append_line = append_or_crash
with distributed.Client(processes=False, n_workers=1, threads_per_worker=1, dashboard_address=None) as client:
    qelsdk.scan([sys.argv[1]], sys.argv[2], client=client)
"""


def _interrupted_in_a_commit(folder, output, client, monkeypatch):
    """Ctrl-C arriving while the third commit writes its manifest line."""
    monkeypatch.setattr(qelsdk._scan, "COMMIT_SECONDS", 0.0)
    append, lines = _store.Store._append_line, []

    def append_or_interrupt(self, record):
        lines.append(record)
        append(self, record)
        if len(lines) == 3:
            raise KeyboardInterrupt

    monkeypatch.setattr(_store.Store, "_append_line", append_or_interrupt)
    with pytest.raises(KeyboardInterrupt):
        qelsdk.scan([folder], output, client=client)


@pytest.mark.parametrize("name", ["rows.parquet", "rows.jsonl", "rows.csv"])
@pytest.mark.parametrize("cut", ["killed", "interrupted"])
def test_a_rerun_after_a_crash_redoes_only_what_was_not_committed(tmp_path, client, monkeypatch, name, cut):
    small_archive(tmp_path / "in")
    folder, output = str(tmp_path / "in"), str(tmp_path / name)
    qelsdk.scan([folder], str(tmp_path / "reference.jsonl"), client=client)
    expected = read_rows(tmp_path / "reference.jsonl")
    manifest = _store.manifest_path(output)
    if cut == "killed":
        crashed = subprocess.run([sys.executable, "-c", CRASH, folder, output], capture_output=True, timeout=120)
        assert crashed.returncode == 3, crashed.stderr
        assert _rows_past_the_manifest(output, manifest)
        with open(manifest, "ab") as lines:
            lines.write(b'{"part": "torn')  # and a manifest line torn half way
    else:
        with monkeypatch.context() as patches:
            _interrupted_in_a_commit(folder, output, client, patches)
    kept = _commits(manifest)
    again = qelsdk.scan([folder], output, client=client)
    assert kept >= 2 and (again.files + again.skipped, again.skipped) == (7, kept)
    assert read_rows(output) == expected
    done = qelsdk.scan([folder], output, client=client)
    assert (done.files, done.skipped) == (0, 7)
    assert read_rows(output) == expected


@pytest.mark.parametrize("name", ["rows.parquet", "rows.jsonl", "rows.csv"])
def test_a_recording_changed_since_its_scan_replaces_its_rows(tmp_path, client, name):
    small_archive(tmp_path / "in")
    folder, output = str(tmp_path / "in"), str(tmp_path / name)
    qelsdk.scan([folder], output, client=client)
    changed = tmp_path / "in" / "take2.flac"
    recording(str(changed), 6, [(0.5, sent("changed01", "audible")), (3.2, sent("changed02", "audible"))], seed=99)
    again = qelsdk.scan([folder], output, client=client)
    assert (again.files, again.skipped) == (1, 6)
    rows = read_rows(output)
    assert [row["text"] for row in rows if row["file"] == str(changed)] == ["changed01", "changed02"]
    assert sorted(row["text"] for row in rows if row["text"]) == sorted(
        [f"sma11{index:04d}" for index in (0, 1, 3, 4, 5)] + ["changed01", "changed02"]
    )


@pytest.mark.parametrize(
    "prepare, settings, message",
    [
        (lambda out: out.write_text("mine"), {}, "has no scan manifest"),
        (None, {"mode": "audible"}, "other settings"),
    ],
)
def test_an_output_that_is_not_this_scans_is_left_alone(tmp_path, client, prepare, settings, message):
    small_archive(tmp_path / "in", count=1)
    output = tmp_path / "rows.jsonl"
    if prepare is not None:
        prepare(output)
    else:
        qelsdk.scan([str(tmp_path / "in")], str(output), client=client)
    before = output.read_bytes()
    with pytest.raises(qelsdk._scan.ScanError, match=message):
        qelsdk.scan([str(tmp_path / "in")], str(output), client=client, **settings)
    assert output.read_bytes() == before


@pytest.mark.parametrize(
    "arguments, message",
    [
        (
            ["{tmp}/no-folder/rows.jsonl", "{tmp}"],
            "cannot write '{tmp}/no-folder/rows.jsonl': no such file or directory",
        ),
        (["{tmp}/rows.jsonl", "--files-from", "{tmp}/no-list"], "cannot read the list '{tmp}/no-list'"),
        (["{tmp}/rows.jsonl", "-"], "standard input ('-') cannot be shared out"),
        (["{tmp}/rows.jsonl"], "give recordings or folders to scan"),
    ],
)
def test_the_command_refuses_what_it_cannot_do_in_one_line(tmp_path, capsys, arguments, message):
    output, *paths = [argument.format(tmp=tmp_path) for argument in arguments]
    assert cli.main(["scan", "-o", output, *paths]) == cli.EXIT_USAGE
    error = capsys.readouterr().err
    assert error.startswith("qelsdk scan: error: " + message.format(tmp=tmp_path)) and error.count("\n") == 1


def test_ctrl_c_keeps_what_is_done_and_the_same_command_goes_on(tmp_path, client):
    small_archive(tmp_path / "in")
    live = tmp_path / "in" / "live.wav"  # a FIFO no one writes: the scan waits on it, the smallest, at the end
    os.mkfifo(live)
    output = tmp_path / "rows.parquet"
    command = [sys.executable, "-m", "qelsdk", "scan", str(tmp_path / "in"), "-o", str(output), "--workers", "1"]
    process = interruptible(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        manifest = _store.manifest_path(str(output))
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and _commits(manifest) < 2:
            time.sleep(0.05)
        process.send_signal(signal.SIGINT)
        with contextlib.suppress(OSError):  # let go of the worker waiting on the FIFO
            os.close(os.open(live, os.O_WRONLY | os.O_NONBLOCK))
        _, err = process.communicate(timeout=60)
    finally:
        process.kill()
    assert process.returncode == cli.EXIT_INTERRUPTED, err
    kept = _commits(manifest)  # committed while the FIFO was waited on
    assert kept >= 2
    live.unlink()
    recording(str(live), 4, [(1.0, sent("l1vetake1", "audible"))])
    again = qelsdk.scan([str(tmp_path / "in")], str(output), client=client)
    assert (again.files + again.skipped, again.skipped) == (8, kept)
    qelsdk.scan([str(tmp_path / "in")], str(tmp_path / "reference.jsonl"), client=client)
    assert read_rows(output) == read_rows(tmp_path / "reference.jsonl")


def _rows_past_the_manifest(output, manifest):
    """Whether rows were written that no whole manifest line names."""
    with open(manifest, "rb") as lines:
        records = [json.loads(line) for line in lines]
    if os.path.isdir(output):
        return set(os.listdir(output)) - {record.get("part") for record in records}
    return os.path.getsize(output) > records[-1]["bytes"]


def _commits(manifest):
    """Recordings committed so far (the manifest's lines after its header)."""
    try:
        with open(manifest, "rb") as lines:
            return sum(len(json.loads(line)["files"]) for line in lines.read().splitlines()[1:] if line.endswith(b"]}"))
    except (OSError, ValueError):
        return 0


# --------------------------------------------------------------------------
# Long recordings, progress, clusters of processes


def ten_hours(path, at):
    """A ten-hour 16-bit WAV at 48000 Hz of digital silence (a sparse file:
    the disk holds only its messages), with an audible message at each of
    ``at`` seconds."""
    frames = 10 * 3600 * RATE
    header = (
        b"RIFF"
        + struct.pack("<I", 36 + 2 * frames)
        + b"WAVEfmt "
        + struct.pack("<IHHIIHH", 16, 1, 1, RATE, 2 * RATE, 2, 16)
    )
    with open(path, "wb") as out:
        out.write(header + b"data" + struct.pack("<I", 2 * frames))
        out.truncate(len(header) + 8 + 2 * frames)
        message = (sent("tenh0urs1", "audible") * 0.5 * 32767).astype("<i2").tobytes()
        for seconds in at:
            out.seek(len(header) + 8 + 2 * round(seconds * RATE))
            out.write(message)


def test_a_ten_hour_recording_is_shared_out_in_little_memory_per_worker(tmp_path, client):
    path = tmp_path / "ten-hours.wav"
    at = [5.0, 600.0 - 1.0, 5 * 3600.0 + 0.001, 10 * 3600.0 - 4.0]  # one across the first seam
    ten_hours(path, at)
    output = tmp_path / "rows.parquet"
    summary = qelsdk.scan([str(path)], str(output), client=client)
    rows = read_rows(output)
    assert [row["text"] for row in rows] == ["tenh0urs1"] * len(at)
    assert np.allclose([row["start"] for row in rows], at, atol=0.01)
    assert summary.hours == pytest.approx(10.0)
    peaks = client.run(lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
    assert len(peaks) == 3 and max(peaks.values()) < 300 * 1024 * 1024, peaks


def test_the_command_draws_progress_on_a_terminal_and_is_quiet_with_q(tmp_path):
    import pty

    small_archive(tmp_path / "in", count=2)
    command = [sys.executable, "-m", "qelsdk", "scan", str(tmp_path / "in"), "--workers", "1", "-o"]
    controller, terminal = pty.openpty()
    try:
        shown = subprocess.run(
            command + [str(tmp_path / "a.csv")], stdout=subprocess.PIPE, stderr=terminal, timeout=120
        )
        os.close(terminal)
        drawn = _drained(controller)
    finally:
        os.close(controller)
    quiet = subprocess.run(command + [str(tmp_path / "b.csv"), "-q"], capture_output=True, timeout=120)
    piped = subprocess.run(command + [str(tmp_path / "c.csv")], capture_output=True, timeout=120)
    assert shown.returncode == quiet.returncode == piped.returncode == 0
    assert b"\rscan: 0/3 files" in drawn and b"h/min" in drawn and b"3 files (0 done before)" in drawn
    assert b"Dask dashboard at http" in drawn
    assert quiet.stderr == b"" and quiet.stdout == b""
    summary = piped.stderr.decode().splitlines()
    assert summary[-1].startswith("qelsdk scan: 3 files (0 done before), ") and "\r" not in piped.stderr.decode()
    assert read_rows(tmp_path / "a.csv") == read_rows(tmp_path / "b.csv") == read_rows(tmp_path / "c.csv")


def _drained(controller):
    import select

    drawn = b""
    while select.select([controller], [], [], 0)[0]:
        try:
            chunk = os.read(controller, 65536)
        except OSError:
            break
        if not chunk:
            break
        drawn += chunk
    return drawn


@contextlib.contextmanager
def dask_processes(folder, workers=2, timeout=60):
    """A 'dask scheduler' and a 'dask worker' of ``workers`` processes,
    started apart on free ports; yields the scheduler's address, and ends
    both (and the worker's processes) on leaving."""
    address_file = folder / "scheduler.json"
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    dask = [sys.executable, "-m", "dask"]
    started = [
        subprocess.Popen(
            dask + ["scheduler", "--port", "0", "--no-dashboard", "--scheduler-file", str(address_file)], **quiet
        )
    ]
    try:
        deadline = time.monotonic() + timeout
        while not address_file.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        address = json.loads(address_file.read_text())["address"]
        started.append(
            subprocess.Popen(
                dask
                + ["worker", address, "--nworkers", str(workers), "--nthreads", "1", "--no-dashboard"]
                + ["--local-directory", str(folder)],
                **quiet,
            )
        )
        with distributed.Client(address, timeout=timeout) as watcher:
            watcher.wait_for_workers(workers, timeout=timeout)
        yield address
    finally:
        for process in reversed(started):
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def test_a_scan_through_a_scheduler_and_workers_started_apart(tmp_path, client):
    small_archive(tmp_path / "in", count=4)
    long = tmp_path / "in" / "long.wav"
    recording(str(long), 30, [(s - 0.2, sent("seam00001", "audible")) for s in seams(RATE, 30)[:1]], seed=30)
    qelsdk.scan([str(tmp_path / "in")], str(tmp_path / "local.jsonl"), client=client, segment_seconds=SEGMENT)
    with dask_processes(tmp_path) as address:
        command = [sys.executable, "-m", "qelsdk", "scan", str(tmp_path / "in"), "--scheduler", address]
        done = subprocess.run(
            command + ["-o", str(tmp_path / "cluster.jsonl"), "--segment", str(SEGMENT)],
            capture_output=True,
            timeout=120,
        )
    assert done.returncode == 0, done.stderr
    assert "6 files (0 done before)" in done.stderr.decode()
    rows = read_rows(tmp_path / "cluster.jsonl")
    assert rows == read_rows(tmp_path / "local.jsonl")
    assert [row["text"] for row in rows if row["file"] == str(long)] == ["seam00001"]


class _Poison(distributed.WorkerPlugin):
    """Makes every worker, restarted ones too, die on recordings named
    poison*: as a decoder that crashed would."""

    def setup(self, worker):
        from qelsdk._scan import _work

        self.scan_file = scan_file = _work.scan_file

        def dying(path, name, *rest):
            if os.path.basename(name).startswith("poison"):
                os._exit(1)
            return scan_file(path, name, *rest)

        _work.scan_file = dying


def test_a_recording_that_kills_its_workers_becomes_an_error_row(tmp_path):
    small_archive(tmp_path / "in", count=3)
    recording(str(tmp_path / "in" / "poison.flac"), 4, [(1.0, sent("p0is0n001", "audible"))])
    # No retries, and no task waiting on a worker beside the one it runs
    # (which its death would take along).
    retries = {"distributed.scheduler.allowed-failures": 0, "distributed.scheduler.worker-saturation": 1.0}
    with dask.config.set(retries):
        with (
            distributed.LocalCluster(
                n_workers=1, threads_per_worker=1, dashboard_address=":0", silence_logs=50
            ) as cluster,
            distributed.Client(cluster, set_as_default=False) as client,  # given, not found as the default
        ):
            client.register_plugin(_Poison())
            summary = qelsdk.scan([str(tmp_path / "in")], str(tmp_path / "rows.jsonl"), client=client)
    rows = read_rows(tmp_path / "rows.jsonl")
    errors = {os.path.basename(row["file"]): row["error"] for row in rows if row["error"]}
    assert errors.keys() == {"bad.wav", "poison.flac"} and "died" in errors["poison.flac"], errors
    assert sorted(row["text"] for row in rows if row["text"]) == [f"sma11{index:04d}" for index in range(3)]
    assert summary.errors == 2
