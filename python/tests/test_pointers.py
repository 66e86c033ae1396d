"""Pointer objects made by another module of the same generator: "float *"
and "char *" objects are used in place, other pointer types are refused."""

import numpy as np
import pytest

import _QelSDK as qel
from conftest import BUFFER, MESSAGE_SAMPLES, TEXT


def floats(pointers, pointer, count):
    return np.array([pointers.floatArray_getitem(pointer, i) for i in range(count)], np.float32)


def text(pointers, pointer, count):
    return "".join(pointers.charArray_getitem(pointer, i) for i in range(count))


def test_float_pointer_receives_the_read_out(pointers, encoded):
    buffer = pointers.new_floatArray(BUFFER)
    try:
        assert qel.QEL_GetEncodedAudioBuffer(buffer, encoded) == BUFFER
        qel.QEL_ResetEncodedAudioBuffer(encoded)
        expected = np.zeros(BUFFER, np.float32)
        qel.QEL_PyGetEncodedAudioBuffer(expected, encoded)
        np.testing.assert_array_equal(floats(pointers, buffer, BUFFER), expected)
    finally:
        pointers.delete_floatArray(buffer)


def test_char_pointer_receives_the_texts(pointers, handle):
    buffer = pointers.new_charArray(30)
    try:
        assert qel.QEL_GetVersionInfo(buffer) == 19
        assert text(pointers, buffer, 20) == "QelSound Python SDK\0"
        assert qel.QEL_GetDecodedData(buffer, handle) == -1  # no message: an empty text
        assert pointers.charArray_getitem(buffer, 0) == "\0"
    finally:
        pointers.delete_charArray(buffer)


def test_float_pointer_is_a_signature_and_a_decode_buffer(pointers, handle):
    buffer = pointers.new_floatArray(BUFFER)
    try:
        for i in range(BUFFER):
            pointers.floatArray_setitem(buffer, i, 0.0)
        assert qel.QEL_SetAudioSignature(BUFFER, buffer, handle) == 0
        assert qel.QEL_DecodeAudioBuffer(buffer, BUFFER, handle) == -1
        assert qel.QEL_GetSpectrum(buffer, handle) == 1024
    finally:
        pointers.delete_floatArray(buffer)


def test_pointers_of_the_wrong_type_are_refused(pointers, handle):
    chars = pointers.new_charArray(4 * BUFFER)
    numbers = pointers.new_floatArray(BUFFER)
    try:
        with pytest.raises(TypeError, match=r"argument 1 of type 'float \*'"):
            qel.QEL_GetEncodedAudioBuffer(chars, handle)
        with pytest.raises(TypeError, match=r"argument 1 of type 'char \*'"):
            qel.QEL_GetVersionInfo(numbers)
        with pytest.raises(TypeError, match=r"argument 1 of type 'char const \*'"):
            qel.QEL_EncodeDataToAudioBuffer(numbers, 9, 0, b"", 0, handle)
    finally:
        pointers.delete_charArray(chars)
        pointers.delete_floatArray(numbers)


def test_char_pointer_is_a_text_to_encode(pointers, handle):
    buffer = pointers.new_charArray(10)
    try:
        for i, symbol in enumerate(TEXT + "\0"):
            pointers.charArray_setitem(buffer, i, symbol)
        assert qel.QEL_EncodeDataToAudioBuffer(buffer, 9, 0, b"", 0, handle) == MESSAGE_SAMPLES
    finally:
        pointers.delete_charArray(buffer)


def test_any_pointer_object_passes_as_a_handle(pointers):
    numbers = pointers.new_floatArray(1)
    try:
        assert qel.QEL_SetSynthMode(0, numbers) == 0  # takes the handle, never uses it
    finally:
        pointers.delete_floatArray(numbers)
