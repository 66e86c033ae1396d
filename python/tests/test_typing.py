"""The package's type hints as a type checker reads them in a user's code:
the uses of the README pass, a mode name that does not exist does not (as
the TypeScript declarations refuse one)."""

import typing

import pytest

import qelsdk
from qelsdk._native import FACTS

USE = """
import qelsdk

samples = qelsdk.encode("123456789", mode="audible", rate=48000)
for message in qelsdk.decode(samples, mode="all", rate=48000):
    heard: str = message.mode
with qelsdk.Receiver(mode="phone", rate=8000) as receiver:
    receiver.feed(samples)
"""
MISTAKES = """
import qelsdk

qelsdk.encode("123456789", mode="loud")
qelsdk.Receiver(mode="audio")
"""


def test_the_mode_names_of_the_hints_are_the_librarys_mode_table():
    assert typing.get_args(qelsdk.Mode) == tuple(row["name"] for row in FACTS["modes"])
    assert set(typing.get_args(qelsdk.HeardMode)) == {band for row in FACTS["modes"] for band in row["heard"]}


def test_a_type_checker_refuses_a_mode_that_does_not_exist(tmp_path):
    api = pytest.importorskip("mypy.api")
    for name, code in (("use.py", USE), ("mistakes.py", MISTAKES)):
        (tmp_path / name).write_text(code)
    out, _, status = api.run(["--no-incremental", "--cache-dir", str(tmp_path / "cache"), str(tmp_path / "use.py")])
    assert status == 0, out
    out, _, status = api.run(
        ["--no-incremental", "--cache-dir", str(tmp_path / "cache"), str(tmp_path / "mistakes.py")]
    )
    assert status == 1 and out.count("error: Argument") == 2 and "'loud'" in out and "'audio'" in out, out


def test_the_package_ships_its_type_hints():
    from importlib.resources import files

    assert files("qelsdk").joinpath("py.typed").is_file()
