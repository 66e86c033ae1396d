"""qelsdk send and listen through a real sound server: a PulseAudio daemon
started here with a null sink, in a private runtime directory. What send
plays into the sink, listen records from the sink's monitor."""

import ctypes.util
import datetime
import importlib.util
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import time

import pytest

from qelsdk_support import interruptible

TEXT = "11ve50und"
QELSDK = [sys.executable, "-m", "qelsdk"]


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


@pytest.fixture(scope="module")
def sound_server(tmp_path_factory):
    """The environment under which PortAudio (through ALSA's pulse plugin)
    plays into and records from the test's own server."""
    missing = [
        name
        for name, found in [
            ("pulseaudio", shutil.which("pulseaudio")),
            ("pactl", shutil.which("pactl")),
            ("the Python package sounddevice", importlib.util.find_spec("sounddevice")),
            ("the PortAudio library", ctypes.util.find_library("portaudio")),
        ]
        if not found
    ]
    if missing:
        pytest.skip(f"no sound server can start here: {', '.join(missing)} missing")
    root = tmp_path_factory.mktemp("pulse")
    socket = root / "native"
    env = dict(
        os.environ,
        HOME=str(root),
        XDG_RUNTIME_DIR=str(root),
        PULSE_RUNTIME_PATH=str(root / "runtime"),
        PULSE_SERVER=f"unix:{socket}",
    )
    log = open(root / "pulseaudio.log", "w")
    server = subprocess.Popen(
        [
            "pulseaudio",
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--disallow-exit",
            "--log-target=stderr",
            "-L",
            f"module-native-protocol-unix socket={socket} auth-anonymous=1",
            "-L",
            "module-null-sink sink_name=qeltest rate=48000",
        ],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=log,
        stderr=log,
    )

    def answers():
        return subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0

    try:
        if not wait_for(answers, 15):
            server.kill()
            tail = (root / "pulseaudio.log").read_text().strip().splitlines()[-3:]
            pytest.skip(f"PulseAudio did not start here: {' / '.join(tail)}")
        subprocess.run(["pactl", "set-default-source", "qeltest.monitor"], env=env, check=True)
        # A null sink's monitor delivers audio only while something plays
        # into the sink: a stream of silence keeps it running, as a room
        # keeps a microphone busy.
        room = subprocess.Popen(
            ["pacat", "--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=1", "/dev/zero"],
            env=env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        try:
            yield env
        finally:
            room.kill()
            room.wait()
    finally:
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
        log.close()


def read_line(stream, seconds):
    """The next line of a child's pipe, or '' after ``seconds``."""
    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.readline() if ready else ""


@pytest.mark.parametrize("mode", ["audible", "nonaudible"])
def test_listen_hears_what_send_plays(sound_server, mode):
    listener = subprocess.Popen(
        QELSDK + ["listen", "--mode", mode, "--seconds", "30", "--count", "1", "--json"],
        env=sound_server,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        # listen says so on stderr once the device delivers audio.
        assert "listening on the default input" in read_line(listener.stderr, 20)
        sent = subprocess.run(
            QELSDK + ["send", TEXT, "--mode", mode], env=sound_server, capture_output=True, text=True, timeout=60
        )
        assert sent.returncode == 0, sent.stderr
        out, err = listener.communicate(timeout=60)
    finally:
        listener.kill()
    assert listener.returncode == 0, err
    record = json.loads(out.splitlines()[0])
    assert (record["text"], record["ok"], record["mode"]) == (TEXT, True, mode)


def test_send_reads_standard_input_at_a_chosen_volume_and_listen_tells_when(sound_server):
    listener = subprocess.Popen(
        QELSDK + ["listen", "--mode", "audible", "--seconds", "30", "--count", "1", "--json"],
        env=sound_server,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        assert "listening on the default input" in read_line(listener.stderr, 20)
        before = datetime.datetime.now().astimezone()
        sent = subprocess.run(
            QELSDK + ["send", "--volume", "0.25"], input=TEXT + "\n", env=sound_server, capture_output=True, text=True
        )
        after = datetime.datetime.now().astimezone()
        assert sent.returncode == 0, sent.stderr
        out, err = listener.communicate(timeout=60)
    finally:
        listener.kill()
    record = json.loads(out.splitlines()[0])
    assert (record["text"], record["ok"]) == (TEXT, True)
    # A quarter of the level is 12 dB down, 24 dB of volume below the 14.8
    # dB a message at the encoder's level reads on the audible fast path.
    assert record["volume_db"] == pytest.approx(14.8 - 24.0, abs=1.5)
    heard = datetime.datetime.fromisoformat(record["clock"])
    assert before <= heard <= after


DEVICE_ERRORS = [
    (["send", TEXT, "--device", "no such card"], "'no such card' names no output device; output devices: "),
    (["listen", "--device", "99"], "there is no input device 99; input devices: "),
]


@pytest.mark.parametrize("argv, error", DEVICE_ERRORS)
def test_devices_are_listed_and_a_missing_one_is_named(sound_server, argv, error):
    listed = subprocess.run(QELSDK + ["devices"], env=sound_server, capture_output=True, text=True, timeout=30)
    assert listed.returncode == 0 and "(default input" in listed.stdout and "default output)" in listed.stdout
    refused = subprocess.run(QELSDK + argv, env=sound_server, capture_output=True, text=True, timeout=30)
    assert refused.returncode == 2 and refused.stderr.count("\n") == 1
    assert error in refused.stderr and "'" + listed.stdout.split()[1] in refused.stderr


def test_quiet_listen_prints_nothing_and_ctrl_c_ends_send_with_130(sound_server):
    quiet = subprocess.run(
        QELSDK + ["listen", "--quiet", "--seconds", "1"], env=sound_server, capture_output=True, timeout=30
    )
    assert (quiet.returncode, quiet.stdout, quiet.stderr) == (1, b"", b"")
    sending = interruptible(QELSDK + ["send", TEXT], env=sound_server, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(1.5)  # playing by now
    sending.send_signal(signal.SIGINT)
    out, err = sending.communicate(timeout=30)
    assert (sending.returncode, out, err) == (130, b"", b"")


def test_without_any_device_the_error_is_a_sentence(tmp_path):
    # A sound server that is not there: PortAudio finds no device at all.
    env = dict(os.environ, PULSE_SERVER=f"unix:{tmp_path / 'none'}", XDG_RUNTIME_DIR=str(tmp_path), HOME=str(tmp_path))
    probe = "import sys, sounddevice; sys.exit(any(d['max_input_channels'] for d in sounddevice.query_devices()))"
    if subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True).returncode != 0:
        pytest.skip("this machine has sound devices of its own")
    listened = subprocess.run(QELSDK + ["listen", "--seconds", "1"], env=env, capture_output=True, text=True)
    assert listened.returncode == 2
    assert listened.stderr.splitlines() == [
        "qelsdk listen: error: there is no default input device; "
        "PortAudio finds no input device at all (no sound card, or no sound server running)"
    ]


def test_device_commands_name_the_missing_extra():
    # As if sounddevice were not installed.
    blocked = "import sys; sys.modules['sounddevice'] = None; from qelsdk import cli; sys.exit(cli.main(sys.argv[1:]))"
    for command in (["send", TEXT], ["listen", "--seconds", "1"]):
        result = subprocess.run([sys.executable, "-c", blocked] + command, capture_output=True, text=True)
        assert result.returncode == 2
        assert result.stderr.count("\n") == 1 and "pip install 'qelsdk[devices]'" in result.stderr


def test_sound_server_names_choose_the_sink_and_source(sound_server):
    # Another sink becomes the default, and its monitor the default source:
    # only the names given reach the test's sink.
    loaded = subprocess.run(
        ["pactl", "load-module", "module-null-sink", "sink_name=qelother"],
        env=sound_server,
        capture_output=True,
        text=True,
        check=True,
    )
    try:
        for command in (["set-default-sink", "qelother"], ["set-default-source", "qelother.monitor"]):
            subprocess.run(["pactl"] + command, env=sound_server, check=True)
        listener = subprocess.Popen(
            QELSDK + ["listen", "--device", "qeltest.monitor", "--seconds", "30", "--count", "1", "--json"],
            env=sound_server,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        try:
            assert "listening on device qeltest.monitor" in read_line(listener.stderr, 20)
            sent = subprocess.run(
                QELSDK + ["send", TEXT, "--device", "qeltest"], env=sound_server, capture_output=True, text=True
            )
            assert sent.returncode == 0, sent.stderr
            out, err = listener.communicate(timeout=60)
        finally:
            listener.kill()
        assert json.loads(out.splitlines()[0])["text"] == TEXT, err
    finally:
        subprocess.run(["pactl", "set-default-sink", "qeltest"], env=sound_server)
        subprocess.run(["pactl", "set-default-source", "qeltest.monitor"], env=sound_server)
        subprocess.run(["pactl", "unload-module", loaded.stdout.strip()], env=sound_server)
