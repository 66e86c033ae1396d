"""The receiver library's C functions (receiver/QelReceiver.h), called
through ctypes: the one native library the package loads.

The library ``libQelReceiver.so`` is installed in the package; setting
``QELSDK_RECEIVER_LIBRARY`` to its path uses that library instead (a C build
tree's, ``build/receiver/``). ``CDLL`` releases the interpreter lock during
every call, so receivers on separate threads work on separate cores.
"""

from __future__ import annotations

import ctypes
import json
import os
from ctypes import POINTER, Structure, c_char, c_char_p, c_double, c_float, c_int, c_int64, c_size_t, c_void_p
from pathlib import Path

LIBRARY = "libQelReceiver.so"


class Options(Structure):
    _fields_ = [
        ("size", c_size_t),
        ("max_drift", c_double),
        ("fast", c_int),
        ("custom_base", c_float),
        ("custom_separation", c_int),
        ("report_heard", c_int),
    ]


class EncodeOptions(Structure):
    _fields_ = [
        ("size", c_size_t),
        ("melody", c_char_p),
        ("random_notes", c_int),
        ("random_notes_db", c_float),
        ("signature", POINTER(c_float)),
        ("signature_size", c_int64),
        ("custom_base", c_float),
        ("custom_separation", c_int),
    ]


class Event(Structure):
    _fields_ = [
        ("kind", c_int),
        ("at", c_int64),
        ("start", c_int64),
        ("position", c_int),
        ("token", c_int),
        ("text", c_char * 10),
        ("ok", c_int),
        ("confidence", c_float),
        ("error_confidence", c_float),
        ("noise_db", c_float),
        ("volume_db", c_float),
        ("mode", c_int),
        ("drift", c_double),
        ("engine", c_int),
    ]


def _library_path() -> str:
    override = os.environ.get("QELSDK_RECEIVER_LIBRARY")
    if override:
        return override
    installed = Path(__file__).parent / LIBRARY
    if installed.is_file():
        return str(installed)
    raise ImportError(
        f"qelsdk needs {LIBRARY}, which 'pip install .' builds and installs with the package "
        "(or QELSDK_RECEIVER_LIBRARY naming one)"
    )


def declare(lib: ctypes.CDLL, signatures: dict) -> ctypes.CDLL:
    """`lib` with each function's argument and result types set from
    ``{name: ([argument types], result type)}``."""
    for name, (args, result) in signatures.items():
        function = getattr(lib, name)
        function.argtypes = args
        function.restype = result
    return lib


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    receiver = c_void_p
    signatures = {
        "QELR_DefaultOptions": ([POINTER(Options), c_size_t], c_int),
        "QELR_DefaultEncodeOptions": ([POINTER(EncodeOptions), c_size_t], c_int),
        "QELR_Create": ([c_int, c_int, POINTER(Options), POINTER(c_int)], receiver),
        "QELR_Destroy": ([receiver], None),
        "QELR_FeedFloat": ([receiver, c_void_p, c_int64], c_int),
        "QELR_NextEvent": ([receiver, POINTER(Event), c_size_t], c_int),
        "QELR_Flush": ([receiver], c_int),
        "QELR_Reset": ([receiver], c_int),
        "QELR_Position": ([receiver], c_int64),
        "QELR_Encode": ([c_char_p, c_int, c_int, POINTER(EncodeOptions), c_void_p, c_int64], c_int64),
        "QELR_Band": ([c_int, c_int, POINTER(Options), POINTER(c_float), POINTER(c_float)], c_int),
        "QELR_EngineRate": ([c_int], c_int),
        "QELR_ListenedBands": ([c_int, c_int, POINTER(Options), POINTER(c_int), c_int], c_int),
        "QELR_ResultText": ([c_int], c_char_p),
        "QELR_GetVersion": ([], c_char_p),
        "QELR_VersionNumber": ([], c_int),
        "QELR_EngineVersion": ([], c_char_p),
        "QELR_ModeName": ([c_int], c_char_p),
        "QELR_ModeFromName": ([c_char_p], c_int),
        "QELR_Facts": ([], c_char_p),
    }
    return declare(lib, signatures)


lib = _declare(ctypes.CDLL(_library_path()))
# The library's constants, mode table, rates, limits and structure layouts.
FACTS: dict = json.loads(lib.QELR_Facts())
# The version of the library ("1.0.0"; the package's, built from one version
# number) and the version text of the engine inside it.
VERSION: str = lib.QELR_GetVersion().decode("ascii").rsplit(" ", 1)[-1]
ENGINE_VERSION: str = lib.QELR_EngineVersion().decode("ascii")

# QELR_RESULT values.
OK = FACTS["results"]["ok"]
ERROR_BAND = FACTS["results"]["band"]
ERROR_RATE = FACTS["results"]["rate"]
ERROR_MEMORY = FACTS["results"]["memory"]
# QELR_EVENT_KIND values.
EVENT_START, EVENT_TOKEN, EVENT_MESSAGE, EVENT_HEARD = (
    FACTS["events"][kind] for kind in ("start", "token", "message", "heard")
)


def result_text(result: int) -> str:
    return lib.QELR_ResultText(result).decode("ascii")


def default_options() -> Options:
    options = Options()
    lib.QELR_DefaultOptions(ctypes.byref(options), ctypes.sizeof(options))
    return options


def default_encode_options() -> EncodeOptions:
    options = EncodeOptions()
    lib.QELR_DefaultEncodeOptions(ctypes.byref(options), ctypes.sizeof(options))
    return options


def default_drift() -> float:
    """How far a receiver's search reaches by default: sender clocks within
    1 - drift and 1 + drift."""
    return float(default_options().max_drift)
