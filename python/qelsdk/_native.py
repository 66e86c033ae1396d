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
import sys
from ctypes import POINTER, Structure, c_char, c_char_p, c_double, c_float, c_int, c_int64, c_size_t, c_void_p
from pathlib import Path
from typing import Any, Callable, Optional

import numpy as np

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
        "QELR_FeedInt16": ([receiver, c_void_p, c_int64], c_int),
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


# The samples the library reads where they lie, by the dtype of a NumPy array
# of them in the machine's byte order.
IN_PLACE = {np.dtype(np.float32): lib.QELR_FeedFloat, np.dtype(np.int16): lib.QELR_FeedInt16}
_ARRAY = np.ndarray


def _data_offset() -> Optional[int]:
    """Where in a NumPy array's object the address of its first element
    lies: right after the object header, whose address CPython's id() gives
    (NumPy's array structure begins with it). Read from there, the address
    costs an eighth of the array's ctypes attribute and half a reference
    through the buffer protocol, and read-only arrays have one too. Checked
    on an array here; None where it does not hold."""
    header = object.__basicsize__
    if sys.implementation.name != "cpython" or _ARRAY.__basicsize__ < header + ctypes.sizeof(c_void_p):
        return None
    probe = np.arange(2, dtype=np.float32)[1:]
    return header if c_void_p.from_address(id(probe) + header).value == probe.ctypes.data else None


_DATA_OFFSET = _data_offset()
_pointer_at = c_void_p.from_address


def feed(receiver: int, samples: Any, convert: Callable[[Any], np.ndarray]) -> int:
    """Feeds a receiver ``samples``: a one-dimensional C-contiguous NumPy
    array of a dtype of IN_PLACE from where it lies, with nothing copied or
    converted on the way, and anything else as ``convert`` makes it (a
    one-dimensional C-contiguous float32 array). Returns the number of
    events ready, or a QELR_RESULT."""
    function = IN_PLACE.get(samples.dtype) if type(samples) is _ARRAY and samples.ndim == 1 else None
    if function is None or not samples.flags.c_contiguous:
        samples = convert(samples)
        function = lib.QELR_FeedFloat
    first = samples.ctypes.data if _DATA_OFFSET is None else _pointer_at(id(samples) + _DATA_OFFSET)
    return function(receiver, first, samples.size)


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
