"""The process-wide settings (python/qelsdk/_settings.py): the custom band
that encodings and receivers made afterwards use, and the values refused."""

import pytest

import qelsdk
from qelsdk_support import engine_defaults, summary  # noqa: F401


def test_custom_base_frequency_is_process_wide():
    before = qelsdk.custom_band(44100)
    qelsdk.set_custom_base_frequency(15000, 2)
    begin, end = qelsdk.custom_band(44100)
    # The highest tone, eight steps up, and the largest shift of a message.
    assert (begin, end - begin) == pytest.approx((697 * 44100 / 2048, (8 * 12 + 2 * 4) * 44100 / 2048))
    samples = qelsdk.encode("b45e15000", "custom", 44100)
    # A receiver made after the change hears the new tones; one tuned to the
    # defaults does not.
    assert summary(qelsdk.decode(samples, "custom", 44100)) == [("b45e15000", True)]
    qelsdk.set_custom_base_frequency(12000, 1)
    assert qelsdk.custom_band(44100) == before
    assert qelsdk.decode(samples, "custom", 44100) == []


BAD_ARGUMENTS = [
    (lambda: qelsdk.set_custom_base_frequency(float("nan")), "positive number of Hz"),
    (lambda: qelsdk.set_custom_base_frequency(12000, -2), "-1 or more"),
    (lambda: qelsdk.set_random_notes_level(1e30), "finite number of dB up to 100, not 1e"),
]


@pytest.mark.parametrize("call, message", BAD_ARGUMENTS)
def test_bad_arguments_raise_clear_value_errors(call, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        call()
