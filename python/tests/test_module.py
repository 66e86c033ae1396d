"""The module's surface: callables, constants, pointer objects, the shared
type table, exported symbols and the import without NumPy."""

import pathlib
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

import _QelSDK as qel

CALLABLES = [
    "SWIG_PyInstanceMethod_New",
    "QEL_Create",
    "QEL_Destroy",
    "QEL_GetVersion",
    "QEL_GetVersionInfo",
    "QEL_Configure",
    "QEL_SetAudioSignature",
    "QEL_EncodeDataToAudioBuffer",
    "QEL_GetEncodedAudioBuffer",
    "QEL_ResetEncodedAudioBuffer",
    "QEL_DecodeAudioBuffer",
    "QEL_GetDecodedData",
    "QEL_GetConfidence",
    "QEL_GetConfidenceError",
    "QEL_GetConfidenceNoise",
    "QEL_GetReceivedQelsVolume",
    "QEL_GetDecodedMode",
    "QEL_SetCustomBaseFreq",
    "QEL_GetDecodingBeginFreq",
    "QEL_GetDecodingEndFreq",
    "QEL_SetSynthMode",
    "QEL_SetSynthVolume",
    "QEL_GetSpectrum",
    "QEL_PyDecodeAudioBuffer",
    "QEL_PyGetDecodedData",
    "QEL_PyGetEncodedAudioBuffer",
]
CONSTANTS = [
    ("QEL_MODE_AUDIBLE", 2),
    ("QEL_MODE_NONAUDIBLE", 3),
    ("QEL_MODE_COMPRESSION", 4),
    ("QEL_MODE_ALL", 5),
    ("QEL_MODE_CUSTOM", 6),
]
HEADER = pathlib.Path(__file__).resolve().parents[2] / "src" / "QelCoreLib_api.h"


def test_module_holds_the_callables_then_the_constants_in_table_order():
    public = [name for name in vars(qel) if not name.startswith("__")]
    assert public == CALLABLES + [name for name, _ in CONSTANTS]
    assert [(name, getattr(qel, name)) for name, _ in CONSTANTS] == CONSTANTS
    assert all(type(getattr(qel, name)) is int for name, _ in CONSTANTS)
    assert qel.__doc__ is None


def test_instance_method_wrapper_binds_self():
    class Holder:
        me = qel.SWIG_PyInstanceMethod_New(lambda self: self)

    holder = Holder()
    assert holder.me() is holder


def test_handle_is_a_non_owning_void_pointer_object():
    h = qel.QEL_Create()
    try:
        assert type(h).__name__ == "SwigPyObject"
        assert type(h).__doc__ == "Swig object carries a C/C++ instance pointer"
        assert repr(h) == f"<Swig Object of type 'void *' at {id(h):#x}>"
        assert int(h) != 0 and int(h) != id(h)
        assert not h.own()
        for method in ("disown", "acquire", "own", "append", "next", "__repr__"):
            assert callable(getattr(h, method))
        other = qel.QEL_Create()
        assert h == h and h != other and not (h != h)
        with pytest.raises(TypeError):
            h < other  # noqa: B015 - the comparison itself must raise
        qel.QEL_Destroy(other)
    finally:
        qel.QEL_Destroy(h)


def test_module_joins_the_process_wide_type_table():
    runtime = sys.modules["swig_runtime_data4"]
    assert type(runtime.type_pointer_capsule).__name__ == "PyCapsule"


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs binutils' nm")
def test_only_the_init_function_and_the_qel_functions_are_exported():
    out = subprocess.run(
        ["nm", "-D", "--defined-only", qel.__file__], check=True, capture_output=True, text=True
    ).stdout
    exported = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
    declared = set(re.findall(r"QEL_EXPORT [^(]*?\b(QEL_\w+)\(", HEADER.read_text()))
    array_functions = {"QEL_PyDecodeAudioBuffer", "QEL_PyGetDecodedData", "QEL_PyGetEncodedAudioBuffer"}
    assert len(declared) == 22
    assert exported == declared | array_functions | {"PyInit__QelSDK"}


BLOCK_NUMPY = textwrap.dedent(
    """
    import sys

    class BlockNumPy:
        def find_spec(self, name, path=None, target=None):
            if name == "numpy" or name.startswith("numpy."):
                raise ModuleNotFoundError(f"No module named {name!r} (blocked)")
            return None

    sys.meta_path.insert(0, BlockNumPy())
    try:
        import _QelSDK
    except ImportError as error:
        print(type(error).__name__ + ": " + str(error))
        print("_QelSDK" in sys.modules)
    """
)


def test_import_without_numpy_fails_with_the_classic_text():
    run = subprocess.run([sys.executable, "-c", BLOCK_NUMPY], capture_output=True, text=True, timeout=120)
    assert run.stdout.splitlines() == ["ImportError: numpy.core.multiarray failed to import", "False"]
    # The cause comes first, with its traceback, on standard error.
    assert "Traceback" in run.stderr
    assert "(blocked)" in run.stderr
