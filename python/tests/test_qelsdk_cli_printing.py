"""What the commands print (python/qelsdk/cli/_printing.py): a JSON record
per message with its figures rounded alike, a line or a record for a file
that held no message, and the events as they come."""

import json

import pytest

from qelsdk_support import CASE_TEXT, check_command, command_files


@pytest.fixture(scope="module")
def root(tmp_path_factory):
    return command_files(tmp_path_factory.mktemp("cases"))


def records(out):
    return [json.loads(line) for line in out.splitlines()]


def rounded_alike(record):
    return all(round(value, 4) == value for value in record.values() if isinstance(value, float))


CASES = [
    # name, arguments, standard input (a file of the fixture), exit status,
    # what standard output and standard error must show
    (
        "json: a boolean ok, figures rounded alike",
        ["decode", "--json", "{root}/message.wav"],
        None,
        0,
        lambda out, root: (
            [(r["text"], r["ok"], "check" in r, rounded_alike(r)) for r in records(out)]
            == [(CASE_TEXT, True, False, True)]
        ),
        "",
    ),
    (
        "json: a record for a file that held no message",
        ["decode", "--json", "--every-file", "{root}/noise.wav", "{root}/message.wav"],
        None,
        0,
        lambda out, root: (
            [(r["file"], r["text"], r["ok"]) for r in records(out)]
            == [(f"{root}/noise.wav", None, False), (f"{root}/message.wav", CASE_TEXT, True)]
        ),
        "",
    ),
    (
        "a line for a file that held no message",
        ["decode", "--every-file", "{root}/noise.wav"],
        None,
        1,
        lambda out, root: out == f"{root}/noise.wav: no message\n",
        "",
    ),
    (
        "verbose: the start and every token as they come",
        ["decode", "--verbose", "{root}/message.wav"],
        None,
        0,
        lambda out, root: CASE_TEXT in out,
        # The message starts at 1 s, placed within the fast path's few ms.
        r"^ +(0\.99|1\.00)\ds  start heard\n( +[\d.]+s  token +\d+ of 18: [0-9a-v]\n){18}$",
    ),
]


@pytest.mark.parametrize("name, argv, stdin, status, out, err", CASES, ids=[case[0] for case in CASES])
def test_command(root, name, argv, stdin, status, out, err):
    check_command(root, argv, stdin, status, out, err)
