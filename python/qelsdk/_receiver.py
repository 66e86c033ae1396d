"""The receiver library's C functions (receiver/QelReceiver.h), called
through ctypes.

The library ``libQelReceiver.so`` is installed in the package; in a build
tree it lies beside the engine module. ``CDLL`` releases the interpreter lock
during every call, so receivers on separate threads work on separate cores.
Setting ``QELSDK_RECEIVER_LIBRARY`` to its path uses that library instead.
"""

from __future__ import annotations

import ctypes
import json
import os
from ctypes import POINTER, Structure, c_char, c_char_p, c_double, c_float, c_int, c_int64, c_size_t, c_void_p
from pathlib import Path

from ._engine import declare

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
    here = Path(__file__).parent
    candidates = [here / LIBRARY]
    try:
        import _QelSDK

        candidates.append(Path(_QelSDK.__file__).parent / LIBRARY)
    except ImportError:  # pragma: no cover - depends on the install
        pass
    for candidate in candidates:
        if candidate.is_file():
            return str(candidate)
    raise ImportError(f"qelsdk needs {LIBRARY}, which 'pip install .' builds and installs with the package")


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
        "QELR_ResultText": ([c_int], c_char_p),
        "QELR_GetVersion": ([], c_char_p),
        "QELR_VersionNumber": ([], c_int),
        "QELR_ModeName": ([c_int], c_char_p),
        "QELR_ModeFromName": ([c_char_p], c_int),
        "QELR_Facts": ([], c_char_p),
    }
    return declare(lib, signatures)


lib = _declare(ctypes.CDLL(_library_path()))
# The library's constants, mode table, rates, limits and structure layouts.
FACTS: dict = json.loads(lib.QELR_Facts())

# QELR_RESULT values.
OK = FACTS["results"]["ok"]
ERROR_BAND = FACTS["results"]["band"]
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
