"""Argument conversion of the generated functions: what each kind accepts,
what it refuses, and the exact error texts."""

import enum
import glob
import math
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _QelSDK as qel
from conftest import BUFFER, MESSAGE_SAMPLES, RATE, TEXT

FLT_MAX = 3.4028234663852886e38


class Wrapper:
    """A proxy-style object whose `this` attribute carries the handle."""

    def __init__(self, this):
        self.this = this


class Mode(enum.IntEnum):
    AUDIBLE = 2


def arr():
    return np.zeros(BUFFER, np.float32)


def in_method(name, position, kind):
    return f"in method '{name}', argument {position} of type '{kind}'"


REFUSED = [
    # Argument counts of the generated functions with several arguments.
    (
        "count Configure",
        lambda h: qel.QEL_Configure(2, RATE, BUFFER),
        TypeError,
        "QEL_Configure expected 4 arguments, got 3",
    ),
    (
        "count Encode",
        lambda h: qel.QEL_EncodeDataToAudioBuffer(TEXT, 9, 0, b"", 0, h, h),
        TypeError,
        "QEL_EncodeDataToAudioBuffer expected 6 arguments, got 7",
    ),
    (
        "count PyDecode",
        lambda h: qel.QEL_PyDecodeAudioBuffer(arr(), 1),
        TypeError,
        "QEL_PyDecodeAudioBuffer expected 3 arguments, got 2",
    ),
    # int and int32_t
    (
        "int32 from float",
        lambda h: qel.QEL_Configure(2, 44100, 1.5, h),
        TypeError,
        in_method("QEL_Configure", 3, "int32_t"),
    ),
    (
        "int above range",
        lambda h: qel.QEL_Configure(2**31, RATE, BUFFER, h),
        OverflowError,
        in_method("QEL_Configure", 1, "int"),
    ),
    (
        "int below range",
        lambda h: qel.QEL_SetSynthMode(-(2**31) - 1, h),
        OverflowError,
        in_method("QEL_SetSynthMode", 1, "int"),
    ),
    (
        "int from str",
        lambda h: qel.QEL_SetCustomBaseFreq(1000.0, "1", h),
        TypeError,
        in_method("QEL_SetCustomBaseFreq", 2, "int"),
    ),
    (
        "decode size overflow",
        lambda h: qel.QEL_DecodeAudioBuffer(None, 2**31, h),
        OverflowError,
        in_method("QEL_DecodeAudioBuffer", 2, "int"),
    ),
    (
        "melody size",
        lambda h: qel.QEL_EncodeDataToAudioBuffer(TEXT, 9, 0, b"", None, h),
        TypeError,
        in_method("QEL_EncodeDataToAudioBuffer", 5, "int32_t"),
    ),
    (
        "array size",
        lambda h: qel.QEL_PyDecodeAudioBuffer(arr(), 1.0, h),
        TypeError,
        in_method("QEL_PyDecodeAudioBuffer", 2, "int"),
    ),
    # float
    (
        "float above range",
        lambda h: qel.QEL_SetSynthVolume(1e39, h),
        OverflowError,
        in_method("QEL_SetSynthVolume", 1, "float"),
    ),
    (
        "float just beyond FLT_MAX",
        lambda h: qel.QEL_SetSynthVolume(-math.nextafter(FLT_MAX, math.inf), h),
        OverflowError,
        in_method("QEL_SetSynthVolume", 1, "float"),
    ),
    (
        "float from huge int",
        lambda h: qel.QEL_SetSynthVolume(10**400, h),
        TypeError,
        in_method("QEL_SetSynthVolume", 1, "float"),
    ),
    (
        "float from str",
        lambda h: qel.QEL_Configure(2, "44100", BUFFER, h),
        TypeError,
        in_method("QEL_Configure", 2, "float"),
    ),
    (
        "float from None",
        lambda h: qel.QEL_SetCustomBaseFreq(None, 1, h),
        TypeError,
        in_method("QEL_SetCustomBaseFreq", 1, "float"),
    ),
    # void *
    ("handle from str", lambda h: qel.QEL_GetConfidence("x"), TypeError, in_method("QEL_GetConfidence", 1, "void *")),
    (
        "handle from int",
        lambda h: qel.QEL_Configure(2, RATE, BUFFER, 5),
        TypeError,
        in_method("QEL_Configure", 4, "void *"),
    ),
    (
        "handle from bad this",
        lambda h: qel.QEL_GetDecodedMode(Wrapper("x")),
        TypeError,
        in_method("QEL_GetDecodedMode", 1, "void *"),
    ),
    (
        "handle of PyGetDecodedData",
        lambda h: qel.QEL_PyGetDecodedData(1),
        TypeError,
        in_method("QEL_PyGetDecodedData", 1, "void *"),
    ),
    (
        "handle of PyGetEncoded",
        lambda h: qel.QEL_PyGetEncodedAudioBuffer(arr(), "h"),
        TypeError,
        in_method("QEL_PyGetEncodedAudioBuffer", 2, "void *"),
    ),
    # float * and float const *
    (
        "float* from array",
        lambda h: qel.QEL_DecodeAudioBuffer(arr(), BUFFER, h),
        TypeError,
        in_method("QEL_DecodeAudioBuffer", 1, "float *"),
    ),
    (
        "float* from handle",
        lambda h: qel.QEL_GetEncodedAudioBuffer(h, h),
        TypeError,
        in_method("QEL_GetEncodedAudioBuffer", 1, "float *"),
    ),
    (
        "float* from bytearray",
        lambda h: qel.QEL_GetSpectrum(bytearray(4096), h),
        TypeError,
        in_method("QEL_GetSpectrum", 1, "float *"),
    ),
    (
        "const float* from list",
        lambda h: qel.QEL_SetAudioSignature(1, [0.0], h),
        TypeError,
        in_method("QEL_SetAudioSignature", 2, "float const *"),
    ),
    # char * and char const *
    (
        "char* from bytes",
        lambda h: qel.QEL_GetVersionInfo(b"x" * 20),
        TypeError,
        in_method("QEL_GetVersionInfo", 1, "char *"),
    ),
    (
        "char* from unencodable str",
        lambda h: qel.QEL_GetVersionInfo("\udc80" * 20),
        TypeError,
        in_method("QEL_GetVersionInfo", 1, "char *"),
    ),
    (
        "char* from handle",
        lambda h: qel.QEL_GetDecodedData(h, h),
        TypeError,
        in_method("QEL_GetDecodedData", 1, "char *"),
    ),
    (
        "const char* from bytes",
        lambda h: qel.QEL_EncodeDataToAudioBuffer(TEXT.encode(), 9, 0, b"", 0, h),
        TypeError,
        in_method("QEL_EncodeDataToAudioBuffer", 1, "char const *"),
    ),
    (
        "melody size beyond its bytes",
        lambda h: qel.QEL_EncodeDataToAudioBuffer(TEXT, 9, 2, b"0c7", 95, h),
        ValueError,
        "QEL_EncodeDataToAudioBuffer: melodySize 95 exceeds the 3 bytes of the melody",
    ),
    # Left to right: the first bad argument is reported, the rest not looked at.
    (
        "first bad argument wins",
        lambda h: qel.QEL_Configure(2**40, "x", 1.5, "h"),
        OverflowError,
        in_method("QEL_Configure", 1, "int"),
    ),
]


@pytest.mark.parametrize("call, error, text", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_refused_arguments_raise_the_kinds_error(handle, call, error, text):
    with pytest.raises(error) as raised:
        call(handle)
    assert type(raised.value) is error
    assert str(raised.value) == text


INTERPRETER_REFUSED = [
    ("no-argument function given one", lambda h: qel.QEL_Create(1)),
    ("one-argument function given none", lambda h: qel.QEL_Destroy()),
    ("one-argument function given two", lambda h: qel.QEL_GetConfidence(h, h)),
    ("keywords", lambda h: qel.QEL_Configure(mode=2, samplingRate=RATE, bufferSize=BUFFER, qelingObject=h)),
    ("melody as str", lambda h: qel.QEL_EncodeDataToAudioBuffer(TEXT, 9, 2, "abc", 3, h)),
    ("melody as None", lambda h: qel.QEL_EncodeDataToAudioBuffer(TEXT, 9, 0, None, 0, h)),
]


@pytest.mark.parametrize("call", [c[1] for c in INTERPRETER_REFUSED], ids=[c[0] for c in INTERPRETER_REFUSED])
def test_interpreter_refusals_carry_no_in_method_text(handle, call):
    with pytest.raises(TypeError) as raised:
        call(handle)
    assert "in method" not in str(raised.value)


ACCEPTED = [
    ("int sampling rate", lambda h: qel.QEL_Configure(2, 44100, BUFFER, h), 0),
    ("bool as int", lambda h: qel.QEL_SetSynthMode(True, h), 0),
    ("int subclass", lambda h: qel.QEL_Configure(Mode.AUDIBLE, RATE, BUFFER, h), 0),
    ("int range ends", lambda h: (qel.QEL_SetSynthMode(2**31 - 1, h), qel.QEL_SetSynthMode(-(2**31), h)), (0, 0)),
    ("float at FLT_MAX", lambda h: qel.QEL_SetSynthVolume(-FLT_MAX, h), 0),
    # They reach the C function, which refuses a level that is not finite.
    ("infinite float", lambda h: qel.QEL_SetSynthVolume(float("inf"), h), -1),
    ("NaN float", lambda h: qel.QEL_SetSynthVolume(float("nan"), h), -1),
    ("handle through this", lambda h: qel.QEL_Configure(2, RATE, BUFFER, Wrapper(h)), 0),
    ("handle through nested this", lambda h: qel.QEL_Configure(2, RATE, BUFFER, Wrapper(Wrapper(h))), 0),
    (
        "null handle",
        lambda h: (qel.QEL_Destroy(None), qel.QEL_GetDecodedMode(None), qel.QEL_GetConfidence(None)),
        (None, -1, 0.0),
    ),
    ("null signature", lambda h: qel.QEL_SetAudioSignature(0, None, h), 0),
    ("melody bytes", lambda h: qel.QEL_EncodeDataToAudioBuffer(TEXT, 9, 0, b"", 0, h), MESSAGE_SAMPLES),
    # Without the melody overlay its size is not read.
    ("melody size unread", lambda h: qel.QEL_EncodeDataToAudioBuffer(TEXT, 9, 0, b"", 95, h), MESSAGE_SAMPLES),
    ("melody of its size", lambda h: qel.QEL_EncodeDataToAudioBuffer(TEXT, 9, 2, b"0c7", 3, h), MESSAGE_SAMPLES),
    # None where the C function needs a buffer or text reaches it and gets -1.
    ("null read-out buffer", lambda h: qel.QEL_GetEncodedAudioBuffer(None, h), -1),
    ("null spectrum buffer", lambda h: qel.QEL_GetSpectrum(None, h), -1),
    ("null decode buffer", lambda h: qel.QEL_DecodeAudioBuffer(None, BUFFER, h), -1),
    ("null text to encode", lambda h: qel.QEL_EncodeDataToAudioBuffer(None, 9, 0, b"", 0, h), -1),
    ("null version buffer", lambda h: qel.QEL_GetVersionInfo(None), -1),
    ("null decoded-text buffer", lambda h: qel.QEL_GetDecodedData(None, h), -1),
]


@pytest.mark.parametrize("call, result", [c[1:] for c in ACCEPTED], ids=[c[0] for c in ACCEPTED])
def test_accepted_arguments_reach_the_c_function(handle, call, result):
    assert call(handle) == result


def test_refused_argument_calls_nothing(handle):
    with pytest.raises(TypeError):
        qel.QEL_Configure(7, RATE, 1.5, handle)  # a call would drop the pair
    assert qel.QEL_EncodeDataToAudioBuffer(TEXT, 9, 0, b"", 0, handle) == MESSAGE_SAMPLES


@pytest.mark.parametrize("text", ["", "x", "x" * 9, "x" * 19, "é" * 3])
def test_version_info_into_a_str_returns_19_and_leaves_it_alone(text):
    original = "".join(text)
    assert qel.QEL_GetVersionInfo(text) == 19
    assert text == original


@pytest.mark.parametrize("text", ["", "x", "x" * 8, "x" * 30])
def test_decoded_data_into_a_str_returns_only_the_result(handle, text):
    original = "".join(text)
    assert qel.QEL_GetDecodedData(text, handle) == -1  # no message decoded yet
    assert text == original


def test_result_conversions(handle):
    assert qel.QEL_GetVersion() == "QelCoreLib version 1.0.0 [PyQelSDK]"
    assert type(qel.QEL_GetConfidence(handle)) is float
    assert type(qel.QEL_GetDecodingBeginFreq(handle)) is float
    assert type(qel.QEL_GetDecodedMode(handle)) is int
    assert qel.QEL_Destroy(None) is None


MALLOC_DEBUG = next(
    iter(glob.glob("/lib/*/libc_malloc_debug.so.0") + glob.glob("/usr/lib/*/libc_malloc_debug.so.0")), None
)
SHORT_TEXTS = textwrap.dedent(
    """
    import numpy as np
    import _QelSDK as qel

    h = qel.QEL_Create()
    qel.QEL_Configure(qel.QEL_MODE_AUDIBLE, 44100.0, 1024, h)
    qel.QEL_EncodeDataToAudioBuffer("12345abcv", 9, 0, b"", 0, h)
    silence = [np.zeros(1024, np.float32)] * 20
    message, piece = [], np.zeros(1024, np.float32)
    while qel.QEL_PyGetEncodedAudioBuffer(piece, h) > 0:
        message.append(piece.copy())
    for chunk in silence + message + silence:
        status = qel.QEL_PyDecodeAudioBuffer(chunk, chunk.size, h)
        while status not in (-1, -3):
            status = qel.QEL_PyDecodeAudioBuffer(chunk, 0, h)
        if status == -3:
            break
    results = [qel.QEL_GetVersionInfo(t) for t in ("", "x", "x" * 18)]
    results.append(qel.QEL_GetDecodedData("", h))
    print("results", results)
    """
)


@pytest.mark.skipif(MALLOC_DEBUG is None, reason="needs glibc's malloc checker")
def test_short_str_buffers_are_not_overrun():
    # glibc's checker aborts at the release of a copy written past its end.
    env = dict(os.environ, LD_PRELOAD=MALLOC_DEBUG, MALLOC_CHECK_="3")
    run = subprocess.run([sys.executable, "-c", SHORT_TEXTS], env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[-1] == "results [19, 19, 19, 9]"
