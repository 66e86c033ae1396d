"""The package's one native door (python/qelsdk/_native.py): importing
qelsdk loads the receiver library and no other native code of the project
(the engine module and its library are for the engine's own tests and
benchmarks), and its ctypes structures are the library's."""

import ctypes
import json
import subprocess
import sys

import pytest

from qelsdk import _native

# What a program does, each in a fresh interpreter: then it prints what was
# imported and which files were mapped into the process.
PROGRAMS = {
    "import": "import qelsdk",
    "version": "from qelsdk.cli import main; main(['--version'])",
    "devices": "import qelsdk.devices",
}
LOADED = """
import json, sys
modules = sorted(name for name in sys.modules if name.split(".")[0] in ("qelsdk", "_QelSDK"))
with open("/proc/self/maps") as maps:
    files = sorted({line.split()[-1] for line in maps if "/" in line})
print(json.dumps({"modules": modules, "files": files}))
"""


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_the_package_loads_the_receiver_library_alone(program):
    ran = subprocess.run([sys.executable, "-c", program + "\n" + LOADED], capture_output=True, text=True, check=True)
    *printed, last = ran.stdout.splitlines()
    loaded = json.loads(last)
    assert "_QelSDK" not in loaded["modules"] and "qelsdk._engine" not in loaded["modules"]
    ours = [path for path in loaded["files"] if "QelReceiver" in path or "QelCore" in path or "_QelSDK" in path]
    assert len(ours) == 1 and ours[0].rsplit("/", 1)[-1].startswith("libQelReceiver.so"), ours
    if printed:  # the version line tells the engine's version all the same
        assert printed[0].startswith("qelsdk ") and "(engine: QelCoreLib version " in printed[0]


@pytest.mark.parametrize(
    "structure, name",
    [
        (_native.Options, "QELR_Options"),
        (_native.EncodeOptions, "QELR_EncodeOptions"),
        (_native.Event, "QELR_Event"),
    ],
)
def test_the_ctypes_structures_are_laid_out_as_the_library_was_compiled(structure, name):
    layout = _native.FACTS["layouts"][name]
    assert ctypes.sizeof(structure) == layout["size"]
    assert [field for field, _ in structure._fields_] == list(layout["fields"])
    for field, place in layout["fields"].items():
        assert (getattr(structure, field).offset, getattr(structure, field).size) == (place["offset"], place["size"])
