"""The command line as a whole (python/qelsdk/cli/__init__.py): one-line
errors and the exit statuses, output that cannot be written or whose reader
goes away, and the entry points and their start (Ctrl-C, NumPy's threads)."""

import os
import re
import resource
import signal
import subprocess
import sys
import sysconfig
import time
from pathlib import Path

import numpy as np
import pytest
import soundfile

import qelsdk
from qelsdk import cli
from qelsdk.cli import _file_commands
from qelsdk_support import engine_defaults, run_main  # noqa: F401

TEXT = "c0mmand11"
SCRIPT = Path(sysconfig.get_path("scripts")) / "qelsdk"


DAMAGED = "12cdefgh9"  # what the receiver reads of the damaged message


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """A message file, a file of noise, a file that is not audio, an empty
    one, a raw file as encode writes it, a phone message at 8000 Hz, a
    message with six tokens of
    another message laid over it, and files whose rates cannot carry the
    audible band (one of them with a header that claims 1 Hz)."""
    root = tmp_path_factory.mktemp("cli")
    soundfile.write(root / "message.flac", qelsdk.encode(TEXT, "audible", 44100), 44100, subtype="PCM_24")
    noise = np.random.default_rng(0).standard_normal(48000 * 3) * 0.05
    soundfile.write(root / "noise.wav", noise, 48000)
    (root / "notes.txt").write_text("not audio\n")
    (root / "empty.wav").write_bytes(b"")
    assert cli.main(["encode", TEXT, "-o", str(root / "message.raw")]) == 0
    assert cli.main(["encode", TEXT, "-o", str(root / "phone.wav"), "--mode", "phone", "--rate", "8000"]) == 0
    assert soundfile.info(str(root / "phone.wav")).samplerate == 8000
    damaged, other, token = qelsdk.encode("123456789"), qelsdk.encode("abcdefghi"), 5015
    damaged[4 * token : 10 * token] = other[4 * token : 10 * token]
    soundfile.write(root / "damaged.wav", damaged, 48000, subtype="FLOAT")
    for rate in (1, 16000, 32000):
        soundfile.write(root / f"at{rate}.wav", noise[:100000], rate, subtype="PCM_16")
    return root


ERRORS = [
    (["encode", "1234w6789", "-o", "{root}/x.wav"], "symbol 'w' at position 5 is outside the alphabet"),
    (["encode", "12345678", "-o", "{root}/x.wav"], "the text has 8 symbols"),
    (["encode", TEXT, "-o", "{root}/x.wav", "--rate", "8000"], "8000 Hz .*carries the phone mode only, not audible"),
    (["encode", TEXT, "-o", "{root}/x.wav", "--rate", "16000", "--mode", "phone"], "16000 is not served"),
    (["encode", TEXT, "-o", "{root}/x.wav", "--melody", "0z"], "melody symbol 'z' at position 2"),
    (["encode", TEXT, "-o", "-", "--format", "wav"], "'-o -' writes raw samples"),
    (["encode", TEXT, "-o", "{root}/no/such/dir/x.wav"], "cannot write .*: the folder '.*/no/such/dir' does not exist"),
    (["encode", TEXT, "-o", "{root}", "--format", "wav"], "cannot write .*: is a directory"),
    (["encode", "1234567890", "-o", "{root}/x.wav"], "10 symbols; a message holds exactly 9"),
    (["encode", TEXT, "-o", "{root}/x.m4a"], "'.m4a'; qelsdk writes .wav, .flac, .aiff, .aif, .ogg, .opus, .mp3, .raw"),
    (["encode", TEXT, "-o", "{root}/x"], "has no extension"),
    (["encode", TEXT, "-o", "{root}/x.flac", "--subtype", "f32"], "flac holds samples as s24 or s16, not f32"),
    (["encode", TEXT, "-o", "{root}/x.ogg", "--subtype", "s16"], "lossy codec"),
    (["encode", TEXT, "-o", "{root}/x.opus", "--rate", "44100"], "opus only supports sample rates of .* 48000"),
    (["encode", TEXT, "-o", "{root}/x.wav", "--mode", "custom", "--base-freq", "23000"], "lower --base-freq"),
    (["encode", TEXT, "-o", "{root}/x.wav", "--mode", "custom", "--rate", "22050"], "span 11994 to 15224 Hz, beyond"),
    (["encode", TEXT], "the following arguments are required: -o/--output"),
    (["decode", "{root}/missing.wav"], "cannot read '.*missing.wav': no such file or directory"),
    (["decode", "{root}/notes.txt"], "cannot read '.*notes.txt': "),
    (["decode", "{root}"], "is a directory"),
    (["decode", "--mode", "loud", "{root}/message.flac"], "unknown mode 'loud'"),
    (["decode", "--base-freq", "13000", "{root}/message.flac"], "apply to --mode custom only"),
    (["decode", "{root}/empty.wav"], "cannot read '.*empty.wav': the file is empty"),
    (["decode", "{root}/at1.wav"], "at1.wav': sampling rate 1 is not received; use a whole number of Hz from 8000"),
    (
        ["decode", "{root}/at16000.wav"],
        "cannot receive all at 16000 Hz: .*the audible band needs 21515 Hz or more",
    ),
    (["decode", "{root}/phone.wav"], "cannot receive all at 8000 Hz: .*the phone band needs 8000 Hz or more"),
    (
        ["decode", "--mode", "nonaudible", "{root}/at32000.wav"],
        "cannot receive nonaudible at 32000 Hz: .*the nonaudible band needs 43864 Hz or more",
    ),
    (["decode", "--rate", "44100", "{root}/message.flac"], "a rate describes raw samples"),
    (["decode", "-", "-"], "standard input .* can be read once"),
    (["decode", "--jobs", "2", "-", "{root}/noise.wav"], "--jobs decodes named files"),
    (["listen", "--rate", "400000"], "400000 is not received"),
    (["listen", "--rate", "16000"], "cannot receive all at 16000 Hz"),
    (["listen", "--seconds", "-1"], "--seconds: expected a positive number of seconds, not '-1'"),
    (["listen", "--count", "0"], "--count: expected a positive number of messages, not '0'"),
    (["send", TEXT, "--volume", "1.5"], "argument --volume: expected a level above 0 and at most 1"),
    (["frobnicate"], "invalid choice: 'frobnicate'"),
]


@pytest.mark.parametrize("argv, error", ERRORS)
def test_bad_input_exits_2_with_one_error_line(capsys, files, argv, error):
    status, out, err = run_main(argv, capsys, files)
    assert status == 2 and out == ""
    lines = err.splitlines()
    assert len(lines) == 1 and lines[0].startswith("qelsdk"), err
    assert re.search(error, lines[0]), lines[0]


def _writes_fail_past(size):
    """A child whose writes past `size` bytes of any file fail (EFBIG), as
    on a disk that fills: the first write is cut short, the next fails."""

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

    return limit


# Output that cannot be written, or goes away: a full device, writes that
# fail past 64 KiB, a pipe whose reader has left. A failed write is one
# error line and exit 2 and leaves no file; a reader that left ends the
# command quietly (decode | head). Standard input's text is bounded.
STREAMS = [
    # arguments, standard input, standard output, status, error, file that must not be left
    (["encode", TEXT, "-o", "-"], None, "full", 2, "cannot write standard output: no space left on device", None),
    (["encode", TEXT, "-o", "-"], None, "limited", 2, "cannot write standard output: file too large", None),
    (["encode", TEXT, "-o", "{out}/out.wav"], None, "null", 2, "cannot write '.*out.wav': file too large", "out.wav"),
    (["encode", TEXT, "-o", "{out}/out.flac"], None, "null", 2, "cannot write '.*out.flac': file too", "out.flac"),
    (["decode", "{root}/message.flac"], None, "full", 2, "cannot write standard output: no space left", None),
    (["encode", "-o", "{out}/out.wav"], b"0" * (1 << 17), "null", 2, "line 1: more than 65536 characters", "out.wav"),
    (["decode", "{root}/message.flac"], None, "gone", 0, None, None),
    (["encode", TEXT, "-o", "-"], None, "gone", 0, None, None),
]


# Short names: a case's standard input may be longer than the environment
# variable in which pytest names the running test may be.
@pytest.mark.parametrize(
    "argv, given, output, status, error, unwritten",
    STREAMS,
    ids=[f"{case[0][0]}-{case[2]}-{n}" for n, case in enumerate(STREAMS)],
)
def test_output_that_fails_or_goes_away(files, tmp_path, argv, given, output, status, error, unwritten):
    command = [sys.executable, "-m", "qelsdk"] + [arg.format(root=files, out=tmp_path) for arg in argv]
    read_end, write_end = os.pipe()
    os.close(read_end)
    targets = {"full": "/dev/full", "null": os.devnull, "limited": tmp_path / "stdout.raw"}
    with open(targets.get(output, os.devnull), "wb") as target:
        done = subprocess.run(
            command,
            input=given,
            stdout=write_end if output == "gone" else target,
            stderr=subprocess.PIPE,
            preexec_fn=_writes_fail_past(1 << 16),
        )
    os.close(write_end)
    lines = done.stderr.decode().splitlines()
    assert done.returncode == status, lines
    if error is None:
        assert lines == []
    else:
        assert len(lines) == 1 and lines[0].startswith("qelsdk") and re.search(error, lines[0]), lines
    assert unwritten is None or not (tmp_path / unwritten).exists()


def test_a_pipe_that_breaks_elsewhere_is_an_error(capsys, files, monkeypatch):
    class Failing:
        def Pool(self, *args, **kwargs):
            raise BrokenPipeError(32, "Broken pipe")

    monkeypatch.setattr(_file_commands.multiprocessing, "get_context", lambda method: Failing())
    status, out, err = run_main(["decode", "-j", "2", "{root}/message.flac", "{root}/noise.wav"], capsys, files)
    assert (status, out, err) == (2, "", "qelsdk decode: error: broken pipe\n")


DECODES = [
    (["decode", "{root}/message.flac"], 0, [TEXT]),
    (["decode", "{root}/noise.wav"], 1, []),
    (["decode", "{root}/noise.wav", "{root}/message.flac"], 0, [TEXT]),
    (["decode", "{root}/message.flac", "{root}/missing.wav"], 2, [TEXT]),
    (["decode", "{root}/message.raw"], 0, [TEXT]),
    (["decode", "--mode", "phone", "{root}/phone.wav"], 0, [TEXT]),
    (["decode", "--format", "f32", "--rate", "48000", "{root}/message.raw"], 0, [TEXT]),
    (["decode", "{root}/damaged.wav"], 1, []),
    (["decode", "--damaged", "{root}/damaged.wav"], 1, [DAMAGED]),
    (["decode", "--damaged", "{root}/damaged.wav", "{root}/message.flac"], 0, [DAMAGED, TEXT]),
]


@pytest.mark.parametrize("argv, status, texts", DECODES)
def test_decode_prints_a_line_per_message_and_exits_by_what_it_found(capsys, files, argv, status, texts):
    got, out, err = run_main(argv, capsys, files)
    assert got == status
    assert [re.search(r"s  ([0-9a-v]{9})  check ", line).group(1) for line in out.splitlines()] == texts
    several = sum(arg.startswith("{root}") for arg in argv) > 1
    assert all(line.startswith(str(files)) == several for line in out.splitlines())
    assert ("error" in err) == (status == 2)


def test_entry_points_pipe_raw_samples_and_decode(tmp_path):
    script = Path(sysconfig.get_path("scripts")) / "qelsdk"
    commands = [[sys.executable, "-m", "qelsdk"]] + ([[str(script)]] if script.exists() else [])
    for command in commands:
        piped = subprocess.run(command + ["encode", TEXT, "-o", "-"], capture_output=True, check=True)
        assert piped.stdout == qelsdk.encode(TEXT).tobytes() and piped.stderr == b""
        path = tmp_path / "piped.wav"
        soundfile.write(path, np.frombuffer(piped.stdout, np.float32), 48000)
        decoded = subprocess.run(command + ["decode", str(path)], capture_output=True, text=True)
        assert decoded.returncode == 0 and TEXT in decoded.stdout


def console_script():
    if not SCRIPT.exists():
        pytest.skip("the qelsdk console script is not installed")
    return [str(SCRIPT)]


def test_ctrl_c_while_the_command_starts_exits_quietly(tmp_path):
    # Ctrl-C arrives while NumPy is being imported.
    numpy = tmp_path / "numpy"
    numpy.mkdir()
    (numpy / "__init__.py").write_text("import os, signal, time\nos.kill(os.getpid(), signal.SIGINT)\ntime.sleep(30)\n")
    started = subprocess.run(
        console_script() + ["--version"],
        capture_output=True,
        timeout=60,
        env=dict(os.environ, PYTHONPATH=str(tmp_path)),
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    assert (started.returncode, started.stderr) == (cli.EXIT_INTERRUPTED, b"")


THREADS = "import os; print(len(os.listdir('/proc/self/task')))"


def test_the_console_script_keeps_blas_to_one_thread_and_import_leaves_numpy_alone(tmp_path):
    env = {k: v for k, v in os.environ.items() if not k.endswith("_NUM_THREADS")}
    # The console script: as few threads as with the pool sized by hand.
    waiting = [sys.executable, "-c", "import sys; sys.stdin.read()"]
    counts = {}
    for name, command, extra in (("script", console_script(), {}), ("by hand", None, {"OPENBLAS_NUM_THREADS": "1"})):
        command = command or [sys.executable, "-c", "from qelsdk.cli import run; run_main()"]
        with subprocess.Popen(waiting, stdin=subprocess.PIPE, stdout=subprocess.PIPE) as feeder:
            decoding = subprocess.Popen(
                command + ["decode", "-"], stdin=feeder.stdout, stdout=subprocess.PIPE, env=dict(env, **extra)
            )
            time.sleep(3)  # imported, waiting for samples
            counts[name] = len(os.listdir(f"/proc/{decoding.pid}/task"))
            feeder.stdin.close()
            decoding.communicate(timeout=60)
    assert counts["script"] == counts["by hand"], counts
    # import qelsdk sets nothing for the caller's NumPy.
    imported = subprocess.run(
        [sys.executable, "-c", "import os, qelsdk; print(sorted(k for k in os.environ if k.endswith('_NUM_THREADS')))"],
        capture_output=True,
        text=True,
        env=env,
        check=True,
    )
    assert imported.stdout.strip() == "[]"
