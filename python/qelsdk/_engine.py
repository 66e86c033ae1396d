"""The engine's exported C functions, called through ctypes, for the
package's tests and benchmarks of the engine itself: no module of the
package imports this one (sending and receiving go through the receiver
library, see _native.py, which also tells the engine's version).

The extension module ``_QelSDK`` carries the whole engine and exports its
``QEL_`` functions; loading its shared object through ctypes, found without
importing the module, hands them to us without going through the module's
Python glue (whose sample read-out prints a line to C stdout on every call).
Calls through ``CDLL`` release the interpreter lock while the engine works:
handles are independent and may be used on separate threads at once.

Setting ``QELSDK_LIBRARY`` to the path of ``libQelCoreLib.so`` uses that
library instead, which lets the package run against a C build tree.
"""

from __future__ import annotations

import ctypes
import importlib.util
import os
import weakref
from ctypes import c_char_p, c_float, c_int, c_int32, c_void_p

from ._native import declare


def _library_path() -> str:
    override = os.environ.get("QELSDK_LIBRARY")
    if override:
        return override
    module = importlib.util.find_spec("_QelSDK")
    if module is None or module.origin is None:  # pragma: no cover - depends on the install
        raise ImportError(
            "qelsdk's engine functions need the engine module _QelSDK, which is built and installed "
            "by 'pip install .' from the QelCoreLib source tree"
        )
    return module.origin


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    signatures = {
        "QEL_Create": ([], c_void_p),
        "QEL_Destroy": ([c_void_p], None),
        "QEL_GetVersion": ([], c_char_p),
        "QEL_Configure": ([c_int, c_float, c_int32, c_void_p], c_int32),
        "QEL_SetAudioSignature": ([c_int32, c_void_p, c_void_p], c_int32),
        "QEL_EncodeDataToAudioBuffer": ([c_char_p, c_int32, c_int32, c_char_p, c_int32, c_void_p], c_int32),
        "QEL_GetEncodedAudioBuffer": ([c_void_p, c_void_p], c_int32),
        "QEL_DecodeAudioBuffer": ([c_void_p, c_int, c_void_p], c_int32),
        "QEL_GetDecodedData": ([c_char_p, c_void_p], c_int32),
        "QEL_GetConfidence": ([c_void_p], c_float),
        "QEL_GetConfidenceError": ([c_void_p], c_float),
        "QEL_GetConfidenceNoise": ([c_void_p], c_float),
        "QEL_GetReceivedQelsVolume": ([c_void_p], c_float),
        "QEL_GetDecodedMode": ([c_void_p], c_int32),
        "QEL_GetSpectrum": ([c_void_p, c_void_p], c_int32),
        "QEL_SetCustomBaseFreq": ([c_float, c_int, c_void_p], c_int32),
        "QEL_GetDecodingBeginFreq": ([c_void_p], c_float),
        "QEL_GetDecodingEndFreq": ([c_void_p], c_float),
        "QEL_SetSynthVolume": ([c_float, c_void_p], c_int32),
    }
    return declare(lib, signatures)


lib = _declare(ctypes.CDLL(_library_path()))


class Engine:
    """One configured engine handle, destroyed by ``close()`` or, failing
    that, when the object is garbage collected."""

    def __init__(self, qel_mode: int, rate: float, buffer_size: int) -> None:
        handle = lib.QEL_Create()
        if not handle:
            raise MemoryError("the engine could not be allocated")
        self.handle: int = handle
        self._finalizer = weakref.finalize(self, lib.QEL_Destroy, handle)
        if lib.QEL_Configure(qel_mode, rate, buffer_size, handle) != 0:
            self.close()
            raise ValueError(f"the engine refused mode {qel_mode} at {rate} Hz")

    def close(self) -> None:
        self._finalizer()

    @property
    def closed(self) -> bool:
        return not self._finalizer.alive

    def __enter__(self) -> "Engine":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
