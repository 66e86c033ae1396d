"""The three array functions: in-place use, copies, size checks and the
read-out report printed to C's standard output."""

import io
import sys

import numpy as np
import pytest

import _QelSDK as qel
from conftest import BUFFER, MESSAGE_SAMPLES, read_message

LINE = "QEL_PyGetEncodedAudioBuffer: result={}\n"


def first_piece(h):
    qel.QEL_ResetEncodedAudioBuffer(h)
    out = np.zeros(BUFFER, np.float32)
    assert qel.QEL_PyGetEncodedAudioBuffer(out, h) == BUFFER
    return out


def test_read_out_fills_a_float32_array_in_place_and_prints_each_count(encoded, capfd):
    samples = read_message(encoded)
    assert samples.size == MESSAGE_SAMPLES and np.any(samples)
    assert capfd.readouterr().out == LINE.format(BUFFER) * (MESSAGE_SAMPLES // BUFFER) + LINE.format(0)
    np.testing.assert_array_equal(first_piece(encoded), samples[:BUFFER])


def test_read_out_prints_through_c_stdout_not_sys_stdout(encoded, capfd, monkeypatch):
    python_stdout = io.StringIO()
    monkeypatch.setattr(sys, "stdout", python_stdout)
    qel.QEL_PyGetEncodedAudioBuffer(np.zeros(BUFFER, np.float32), encoded)
    assert python_stdout.getvalue() == ""
    assert capfd.readouterr().out == LINE.format(BUFFER)


def test_read_out_leaves_the_array_beyond_the_count_alone(encoded):
    out = np.full(2 * BUFFER, 7.0, np.float32)
    assert qel.QEL_PyGetEncodedAudioBuffer(out, encoded) == BUFFER
    np.testing.assert_array_equal(out[:BUFFER], first_piece(encoded))
    assert np.all(out[BUFFER:] == 7.0)


def read_only(a):
    a.setflags(write=False)
    return a


NOT_WRITTEN = [
    ("list", lambda: [0.0] * BUFFER),
    ("float64 array", lambda: np.zeros(BUFFER, np.float64)),
    ("strided view", lambda: np.zeros(2 * BUFFER, np.float32)[::2]),
    ("read-only float32 array", lambda: read_only(np.zeros(BUFFER, np.float32))),
]


@pytest.mark.parametrize("make", [c[1] for c in NOT_WRITTEN], ids=[c[0] for c in NOT_WRITTEN])
def test_read_out_into_anything_else_goes_to_a_copy(encoded, capfd, make):
    target = make()
    before = np.array(target, dtype=np.float64, copy=True)
    assert qel.QEL_PyGetEncodedAudioBuffer(target, encoded) == BUFFER
    assert capfd.readouterr().out == LINE.format(BUFFER)
    np.testing.assert_array_equal(np.asarray(target, dtype=np.float64), before)
    # The piece was still taken: the next read is the second piece.
    second = np.zeros(BUFFER, np.float32)
    assert qel.QEL_PyGetEncodedAudioBuffer(second, encoded) == BUFFER
    np.testing.assert_array_equal(second, read_message_from_start(encoded)[BUFFER : 2 * BUFFER])


def read_message_from_start(h):
    qel.QEL_ResetEncodedAudioBuffer(h)
    return read_message(h)


@pytest.mark.parametrize("size", [0, 1, BUFFER - 1])
def test_read_out_refuses_an_array_below_the_buffer_size(encoded, capfd, size):
    with pytest.raises(ValueError, match="configured buffer size is 1024"):
        qel.QEL_PyGetEncodedAudioBuffer(np.zeros(size, np.float32), encoded)
    assert capfd.readouterr().out == ""
    # Nothing was read: the next piece is still the first one.
    out = np.zeros(BUFFER, np.float32)
    assert qel.QEL_PyGetEncodedAudioBuffer(out, encoded) == BUFFER
    np.testing.assert_array_equal(out, first_piece(encoded))


def test_read_out_without_an_encoder_writes_nothing_and_reports_minus_one(bare_handle, capfd):
    assert qel.QEL_PyGetEncodedAudioBuffer(np.zeros(0, np.float32), bare_handle) == -1
    assert qel.QEL_PyGetEncodedAudioBuffer([], None) == -1
    assert capfd.readouterr().out == LINE.format(-1) * 2


@pytest.mark.parametrize(
    "function", [qel.QEL_PyGetEncodedAudioBuffer, lambda obj, h: qel.QEL_PyDecodeAudioBuffer(obj, 0, h)]
)
def test_unconvertible_objects_raise_numpys_error_and_call_nothing(handle, capfd, function):
    with pytest.raises(ValueError, match="could not convert"):
        function(["not a number"] * BUFFER, handle)
    with pytest.raises(TypeError):
        function(object(), handle)
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("size", [BUFFER + 1, 2**31 - 1])
def test_decode_refuses_a_size_beyond_the_array(handle, size):
    with pytest.raises(ValueError, match=f"size {size} exceeds the 1024 samples"):
        qel.QEL_PyDecodeAudioBuffer(np.zeros(BUFFER, np.float32), size, handle)


@pytest.mark.parametrize("size", [-1, -(2**31)])
def test_decode_with_a_negative_size_answers_as_size_zero(handle, bare_handle, size):
    ones = np.ones(BUFFER, np.float32)
    assert qel.QEL_PyDecodeAudioBuffer(ones, size, handle) == qel.QEL_PyDecodeAudioBuffer(ones, 0, handle)
    assert qel.QEL_PyDecodeAudioBuffer(ones, size, bare_handle) == qel.QEL_DecodeAudioBuffer(None, 0, bare_handle)


def test_decode_reads_any_shape_and_read_only_arrays(handle):
    block = read_only(np.zeros((4, BUFFER // 4), np.float32))
    assert qel.QEL_PyDecodeAudioBuffer(block, BUFFER, handle) == -1


def test_decoded_data_is_an_int_and_a_str(handle):
    assert qel.QEL_PyGetDecodedData(handle) == (-1, "")
    assert qel.QEL_PyGetDecodedData(None) == (-1, "")
