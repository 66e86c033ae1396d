"""qelsdk send and listen through a real sound server: a PulseAudio daemon
started here with a null sink, in a private runtime directory. What send
plays into the sink, listen records from the sink's monitor."""

import ctypes.util
import importlib.util
import json
import os
import select
import shutil
import subprocess
import sys
import time

import pytest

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
    assert (record["text"], record["check"], record["mode"]) == (TEXT, "ok", mode)


def test_device_commands_name_the_missing_extra():
    # As if sounddevice were not installed.
    blocked = "import sys; sys.modules['sounddevice'] = None; from qelsdk import cli; sys.exit(cli.main(sys.argv[1:]))"
    for command in (["send", TEXT], ["listen", "--seconds", "1"]):
        result = subprocess.run([sys.executable, "-c", blocked] + command, capture_output=True, text=True)
        assert result.returncode == 2
        assert result.stderr.count("\n") == 1 and "pip install 'qelsdk[devices]'" in result.stderr
