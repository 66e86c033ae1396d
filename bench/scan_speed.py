#!/usr/bin/env python3
"""Scanning speed: audio hours per wall minute of ``qelsdk scan`` for 1, 2,
4, ... workers, its CPU per audio hour beside ``qelsdk decode`` of the same
files in one process, and the same scan through a scheduler and workers
started as processes of their own.

    python3 bench/scan_speed.py                        # 1200 files, 20 hours; writes bench/results/scan_speed.md
    python3 bench/scan_speed.py --hours 2 --files 200 --max-workers 4 --no-write

The archive is made first in a temporary folder (deleted at the end):
recordings of 10 s to 10 minutes and a few of an hour or more (cut into
segments by the scan), at 48000, 44100, 32000, 22050 and 96000 Hz, as
16-bit FLAC and WAV, carrying a message every 10 to 40 s in the modes each
rate carries, in white noise. Then, one after the other in this order,
``qelsdk decode`` of every file in one process, the scan on a local
cluster of 1, 2, 4, ... workers (one thread each) up to --max-workers
(default: the logical CPUs less one; for two or more the fastest of
--repeat runs), the scan through a ``dask scheduler``
and a ``dask worker`` of as many processes, and again one worker and
decode: the ratios are taken within this one run, and the load average of
the machine (shared with other work) is given beside each.

Wall time is the scan's, once its cluster is up (starting the cluster is
not counted); CPU is every process's: the workers, their nannies, the
scheduler and the client (this process), read through getrusage. The
clusters run with the settings 'qelsdk scan' gives its own
(qelsdk._scan.CLUSTER_SETTINGS), the processes started apart through a
configuration file (DASK_CONFIG), as a user would give them.
"""

from __future__ import annotations

import argparse
import contextlib
import functools
import json
import multiprocessing
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator, List, Optional, Sequence, Tuple

import numpy as np
import soundfile
import soxr
from reports import publish

import qelsdk
from qelsdk._scan import CLUSTER_SETTINGS

RATES = (48000, 44100, 32000, 22050, 96000)
FORMATS = (("flac", "PCM_16"), ("wav", "PCM_16"))
SENDERS = ("audible", "nonaudible", "compression")
NOISE = 0.002
BLOCK_SECONDS = 60
LONG_SHARE = 0.3  # of the hours, in recordings of an hour or more


# --------------------------------------------------------------------------
# The archive


def durations(files: int, hours: float, rng: np.random.Generator) -> List[float]:
    """Seconds of each recording: a few long ones holding LONG_SHARE of the
    hours, the rest log-uniform from 10 s to 10 minutes, scaled to the total."""
    total = hours * 3600.0
    long_count = max(1, min(files // 50, round(total * LONG_SHARE / 5400.0)))
    longs = rng.uniform(3600.0, 7200.0, long_count)
    longs *= min(1.0, total * LONG_SHARE / longs.sum())
    shorts = np.exp(rng.uniform(np.log(10.0), np.log(600.0), files - long_count))
    shorts *= (total - longs.sum()) / shorts.sum()
    return [float(s) for s in np.concatenate([longs, shorts])]


def carried(rate: int) -> List[str]:
    return [mode for mode in SENDERS if mode in qelsdk.listened_bands("all", rate)]


@functools.lru_cache(maxsize=None)
def message(text: str, mode: str, rate: int) -> np.ndarray:
    samples = qelsdk.encode(text, mode, 48000)
    return samples if rate == 48000 else soxr.resample(samples, 48000, rate).astype(np.float32)


def write_recording(job: Tuple[str, float, int, str, str, int]) -> int:
    """One recording, written block by block; returns its messages."""
    path, seconds, rate, _, subtype, seed = job
    rng = np.random.default_rng(seed)
    frames = round(seconds * rate)
    at, starts = rng.uniform(2.0, 20.0), []
    while at + 3.0 < seconds:
        starts.append(at)
        at += rng.uniform(10.0, 40.0)
    texts = _texts()
    placed = [(round(s * rate), message(str(rng.choice(texts)), str(rng.choice(carried(rate))), rate)) for s in starts]
    block = BLOCK_SECONDS * rate
    with soundfile.SoundFile(path, "w", rate, 1, subtype=subtype) as out:
        for first in range(0, frames, block):
            samples = (rng.standard_normal(min(block, frames - first)) * NOISE).astype(np.float32)
            for start, signal in placed:
                lo, hi = max(start, first), min(start + signal.size, first + samples.size)
                if lo < hi:
                    samples[lo - first : hi - first] += 0.5 * signal[lo - start : hi - start]
            out.write(samples)
    return len(placed)


@functools.lru_cache(maxsize=None)
def _texts(count: int = 8) -> List[str]:
    rng = np.random.default_rng(0)
    return ["".join(rng.choice(list(qelsdk.ALPHABET), qelsdk.SYMBOLS)) for _ in range(count)]


def make_archive(folder: Path, files: int, hours: float, jobs: int, seed: int) -> Tuple[List[str], int]:
    rng = np.random.default_rng(seed)
    work = []
    for index, seconds in enumerate(durations(files, hours, rng)):
        rate = RATES[index % len(RATES)]
        extension, subtype = FORMATS[(index // len(RATES)) % len(FORMATS)]
        path = folder / f"{index // 100:02d}" / f"rec{index:05d}-{rate}.{extension}"
        path.parent.mkdir(parents=True, exist_ok=True)
        work.append((str(path), seconds, rate, extension, subtype, seed * 100003 + index))
    with multiprocessing.get_context("spawn").Pool(jobs) as pool:
        messages = sum(pool.imap_unordered(write_recording, work, chunksize=4))
    return [job[0] for job in work], messages


# --------------------------------------------------------------------------
# Runs


@dataclass
class Run:
    name: str
    workers: int
    wall: float
    cpu: float
    hours: float
    good: int
    load: float

    @property
    def hours_per_minute(self) -> float:
        return self.hours / (self.wall / 60.0)

    @property
    def cpu_per_hour(self) -> float:
        return self.cpu / self.hours


def _cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def _process_cpu() -> Tuple[int, float]:
    return os.getpid(), _cpu_seconds()


def _children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def decode_run(paths: List[str], hours: float) -> Run:
    load = os.getloadavg()[0]
    before, start = _children_cpu(), time.monotonic()
    done = subprocess.run(
        [sys.executable, "-m", "qelsdk", "decode", "--json", "--damaged", "-q", *paths],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        check=False,
    )
    wall, cpu = time.monotonic() - start, _children_cpu() - before
    good = sum(1 for line in done.stdout.splitlines() if _good(json.loads(line)))
    return Run("decode, one process", 1, wall, cpu, hours, good, load)


def _good(record: dict) -> bool:
    return record["ok"] if isinstance(record.get("ok"), bool) else record["check"] == "ok"


def _cluster_cpu(client) -> float:
    """CPU seconds of every process of the cluster and this one, each once
    (a local cluster's nannies and scheduler live in this process, the
    nannies of one 'dask worker' in one process)."""
    processes = dict([_process_cpu(), client.run_on_scheduler(_process_cpu)])
    for nanny in (False, True):
        processes.update(client.run(_process_cpu, nanny=nanny).values())
    return sum(processes.values())


def scan_run(name: str, client, paths: List[str], folder: Path) -> Run:
    workers = len(client.scheduler_info()["workers"])
    output = folder / f"out-{time.monotonic_ns()}"
    load = os.getloadavg()[0]
    before = _cluster_cpu(client)
    summary = qelsdk.scan(paths, str(output), client=client)
    cpu = _cluster_cpu(client) - before
    shutil.rmtree(output)
    os.remove(str(output) + ".manifest.jsonl")
    return Run(name, workers, summary.wall_seconds, cpu, summary.hours, summary.good, load)


@contextlib.contextmanager
def local_cluster(workers: int) -> Iterator:
    """The cluster 'qelsdk scan' starts, with its settings."""
    import dask
    import distributed

    with (
        dask.config.set(CLUSTER_SETTINGS),
        distributed.LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0", silence_logs=40
        ) as cluster,
        distributed.Client(cluster) as client,
    ):
        yield client


@contextlib.contextmanager
def processes_apart(workers: int, folder: Path) -> Iterator:
    """'dask scheduler' and 'dask worker' started as processes of their own."""
    import distributed

    address_file = folder / "scheduler.json"
    environment = dict(os.environ, DASK_CONFIG=str(config_folder(folder)))
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True, env=environment)
    dask = [sys.executable, "-m", "dask"]
    started = [
        subprocess.Popen(
            dask + ["scheduler", "--port", "0", "--no-dashboard", "--scheduler-file", str(address_file)], **quiet
        )
    ]
    try:
        deadline = time.monotonic() + 120
        while not address_file.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        address = json.loads(address_file.read_text())["address"]
        worker = ["worker", address, "--nworkers", str(workers), "--nthreads", "1", "--no-dashboard"]
        started.append(subprocess.Popen(dask + worker + ["--local-directory", str(folder)], **quiet))
        with distributed.Client(address, timeout=120) as client:
            client.wait_for_workers(workers, timeout=120)
            yield client
    finally:
        for process in reversed(started):
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, 15)
            process.wait(timeout=60)


def config_folder(folder: Path) -> Path:
    """A Dask configuration file of the local cluster's settings, as a user
    would give them to the scheduler and workers they start (DASK_CONFIG)."""
    import yaml

    nested: dict = {}
    for key, value in CLUSTER_SETTINGS.items():
        *path, last = key.split(".")
        level = nested
        for part in path:
            level = level.setdefault(part, {})
        level[last] = value
    (folder / "dask-config").mkdir(exist_ok=True)
    (folder / "dask-config" / "scan.yaml").write_text(yaml.safe_dump(nested))
    return folder / "dask-config"


def best(runs: Iterator[Run]) -> Run:
    """The fastest of a run's repetitions: the machine is shared, and what
    other work takes from a few seconds' scan is not the scan's."""
    return min(runs, key=lambda run: run.wall)


def worker_counts(most: int) -> List[int]:
    counts, n = [], 1
    while n < most:
        counts.append(n)
        n *= 2
    return counts + [most]


# --------------------------------------------------------------------------
# Report


def report(runs: List[Run], args: argparse.Namespace, archive: dict, seconds: float) -> str:
    ones = [run for run in runs if run.name.startswith("scan") and run.workers == 1]
    decodes = [run for run in runs if run.name.startswith("decode")]
    one = sum(run.hours_per_minute for run in ones) / len(ones)
    decode_cpu = sum(run.cpu_per_hour for run in decodes) / len(decodes)
    lines = [
        "# Scanning speed",
        "",
        f"`{' '.join(['python3', 'bench/scan_speed.py', *sys.argv[1:]])}`: {archive['files']} recordings, "
        f"{archive['hours']:.1f} hours ({archive['bytes'] / 1e9:.1f} GB of 16-bit FLAC and WAV at "
        f"{', '.join(map(str, RATES))} Hz; {archive['long']} of an hour or more), {archive['messages']} messages. "
        f"Machine: {os.cpu_count()} logical CPUs, shared with other work (the 1-minute load average before each "
        f"run is beside it). The whole run took {seconds / 60:.1f} minutes, the archive {archive['seconds']:.0f} s "
        "of it.",
        "",
        "Audio hours per wall minute are the scan's once its cluster is up (for two workers or more the fastest "
        f'of {args.repeat} runs on the same cluster); "× one" divides by the one-worker '
        'figure (the mean of the two one-worker runs), "÷ N" divides that by the workers. CPU counts every '
        'process of the run (workers, nannies, scheduler, client); "÷ decode" divides by `qelsdk decode` of the '
        "same files in one process (the mean of its two runs).",
        "",
        "| run | workers | load | wall s | audio h/min | × one | ÷ N | CPU s per audio h | ÷ decode | good messages |",
        "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |",
    ]
    for run in runs:
        scale = run.hours_per_minute / one
        lines.append(
            f"| {run.name} | {run.workers} | {run.load:.1f} | {run.wall:.1f} | {run.hours_per_minute:.1f} | "
            f"{scale:.2f} | {scale / run.workers:.2f} | {run.cpu_per_hour:.2f} | {run.cpu_per_hour / decode_cpu:.3f} "
            f"| {run.good} |"
        )
    return "\n".join(lines) + "\n"


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--hours", type=float, default=20.0, help="hours of audio in the archive (default 20)")
    parser.add_argument("--files", type=int, default=1200, help="recordings in the archive (default 1200)")
    parser.add_argument(
        "--max-workers",
        type=int,
        default=max(1, (os.cpu_count() or 2) - 1),
        help="the most workers (default: the logical CPUs less one)",
    )
    parser.add_argument(
        "--repeat",
        type=int,
        default=2,
        help="runs of each cluster of two workers or more, the fastest kept (default 2)",
    )
    parser.add_argument("--jobs", type=int, default=6, help="processes that write the archive (default 6)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--no-write", dest="write", action="store_false", help="print only")
    args = parser.parse_args(argv)
    began = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="qelsdk-scan-bench-") as temporary:
        folder = Path(temporary)
        made = time.monotonic()
        paths, messages = make_archive(folder / "archive", args.files, args.hours, args.jobs, args.seed)
        archive = dict(
            files=len(paths),
            hours=sum(soundfile.info(p).duration for p in paths) / 3600.0,
            bytes=sum(os.path.getsize(p) for p in paths),
            long=sum(1 for p in paths if soundfile.info(p).duration >= 3600.0),
            messages=messages,
            seconds=time.monotonic() - made,
        )
        print(f"archive: {archive}", file=sys.stderr, flush=True)
        runs = [decode_run(paths, archive["hours"])]
        for workers in worker_counts(args.max_workers):
            with local_cluster(workers) as client:
                repeats = 1 if workers == 1 else args.repeat
                runs.append(best(scan_run("scan, local cluster", client, paths, folder) for _ in range(repeats)))
            print(runs[-1], file=sys.stderr, flush=True)
        with processes_apart(args.max_workers, folder) as client:
            apart = (scan_run("scan, scheduler and workers apart", client, paths, folder) for _ in range(args.repeat))
            runs.append(best(apart))
        with local_cluster(1) as client:
            runs.append(scan_run("scan, local cluster", client, paths, folder))
        runs.append(decode_run(paths, archive["hours"]))
    publish(report(runs, args, archive, time.monotonic() - began), "scan_speed.md", args.write)
    return 0


if __name__ == "__main__":
    sys.exit(main())
