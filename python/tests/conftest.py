"""Shared fixtures for the _QelSDK tests."""

import importlib.util
import shutil
import subprocess
import sys
import sysconfig
import textwrap

import numpy as np
import pytest

import _QelSDK as qel

RATE = 44100.0
BUFFER = 1024
MESSAGE_SAMPLES = 92160  # 20 tokens of 4608 samples at 44100 Hz
TEXT = "12345abcv"


@pytest.fixture(autouse=True)
def default_process_settings():
    """Puts the engine's process-wide settings back after every test."""
    yield
    qel.QEL_SetSynthMode(0, None)
    qel.QEL_SetSynthVolume(0.0, None)
    qel.QEL_SetCustomBaseFreq(12000.0, 1, None)


@pytest.fixture
def handle():
    """An engine configured for the audible mode at 44100 Hz, 1024-sample buffers."""
    h = qel.QEL_Create()
    assert qel.QEL_Configure(qel.QEL_MODE_AUDIBLE, RATE, BUFFER, h) == 0
    yield h
    qel.QEL_Destroy(h)


@pytest.fixture
def bare_handle():
    """An engine that was created but never configured."""
    h = qel.QEL_Create()
    yield h
    qel.QEL_Destroy(h)


@pytest.fixture
def encoded(handle):
    """The audible engine with TEXT encoded and not yet read out."""
    assert qel.QEL_EncodeDataToAudioBuffer(TEXT, 9, 0, b"", 0, handle) == MESSAGE_SAMPLES
    return handle


def read_message(h, piece=BUFFER):
    """Every sample of the encoded message, read through the in-place path."""
    pieces = []
    while True:
        out = np.zeros(piece, np.float32)
        n = qel.QEL_PyGetEncodedAudioBuffer(out, h)
        if n <= 0:
            return np.concatenate(pieces) if pieces else np.zeros(0, np.float32)
        pieces.append(out[:n])


POINTER_MODULE = "qelptr"
POINTER_INTERFACE = textwrap.dedent(
    """
    %module qelptr
    // char * crosses as a pointer object here, not as a str.
    %typemap(in) char * = SWIGTYPE *;
    %typemap(freearg) char * "";
    %typemap(out) char * = SWIGTYPE *;
    %include <carrays.i>
    %array_functions(float, floatArray);
    %array_functions(char, charArray);
    """
)


@pytest.fixture(scope="session")
def pointers(tmp_path_factory):
    """A second SWIG module of the same generator that makes "float *" and
    "char *" pointer objects, as other modules of a process would."""
    if shutil.which("swig") is None:
        pytest.fail("swig is needed to build the pointer helper module")
    out = tmp_path_factory.mktemp("qelptr")
    (out / "qelptr.i").write_text(POINTER_INTERFACE)
    wrapper = out / "qelptr_wrap.c"
    subprocess.run(["swig", "-python", "-noproxy", "-o", str(wrapper), str(out / "qelptr.i")], check=True)
    library = out / (POINTER_MODULE + sysconfig.get_config_var("EXT_SUFFIX"))
    compiler = sysconfig.get_config_var("CC").split()[0] or "cc"
    subprocess.run(
        [
            compiler,
            "-shared",
            "-fPIC",
            "-O0",
            "-I" + sysconfig.get_paths()["include"],
            str(wrapper),
            "-o",
            str(library),
        ],
        check=True,
    )
    module_spec = importlib.util.spec_from_file_location(POINTER_MODULE, library)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    sys.modules[POINTER_MODULE] = module
    return module
