"""The facts qelsdk restates from the engine (python/qelsdk/_plan.py) agree
with the engine's header and, where its functions show them, with the
engine itself."""

import re
from pathlib import Path

import numpy as np
import pytest

import qelsdk
from qelsdk import _native, _plan, _receiving, _settings
from qelsdk._engine import Engine, lib

ROOT = Path(__file__).resolve().parents[2]


def _header_constants(header: Path, prefix: str) -> dict:
    """Every `#define NAME value` and enumerator `NAME = value` of a header."""
    text = header.read_text()
    constants = {}
    for name, value in re.findall(rf'^#define ({prefix}_[A-Z_]+) ("[^"]*"|\(?-?[\d.]+\)?)$', text, re.MULTILINE):
        number = value.strip("()")
        constants[name] = value.strip('"') if value.startswith('"') else float(number) if "." in number else int(number)
    for name, value in re.findall(rf"\b({prefix}_[A-Z_]+) = (-?\d+)", text):
        constants[name] = int(value)
    return constants


HEADER_CONSTANTS = {
    **_header_constants(ROOT / "src" / "QelCoreLib_api.h", "QEL"),
    **_header_constants(ROOT / "receiver" / "QelReceiver.h", "QELR"),
}


@pytest.mark.parametrize(
    "name, value",
    [
        ("QEL_ALPHABET", _plan.ALPHABET),
        ("QEL_MESSAGE_SYMBOLS", _plan.SYMBOLS),
        ("QEL_DECODE_NEED_MORE_AUDIO", _plan.DECODE_NEED_MORE_AUDIO),
        ("QEL_DECODE_START_FOUND", _plan.DECODE_START_FOUND),
        ("QEL_DECODE_MESSAGE_COMPLETE", _plan.DECODE_MESSAGE_COMPLETE),
        ("QEL_CHECK_AGREES", _plan.CHECK_AGREES),
        *[(f"QEL_MODE_{mode.upper()}", number) for mode, number in _plan.ENGINE_MODES.items()],
        *[(f"QEL_HEARD_{mode.upper()}", number) for number, mode in enumerate(_plan.HEARD_MODES)],
        ("QELR_ALPHABET", _plan.ALPHABET),
        ("QELR_MESSAGE_SYMBOLS", _plan.SYMBOLS),
        ("QELR_MAX_DRIFT", _receiving.MAX_DRIFT),
        ("QELR_MAX_RANDOM_NOTES_DB", _settings.MAX_RANDOM_NOTES_DB),
        *[(f"QELR_MODE_{mode.upper()}", number) for mode, number in _plan.MODES.items()],
    ],
)
def test_package_constants_match_the_header(name, value):
    assert HEADER_CONSTANTS[name] == value


@pytest.mark.parametrize("rate", _plan.RATES)
def test_geometry_matches_the_engine(rate):
    geometry = _plan.Geometry.for_rate(rate)
    with Engine(_plan.MODES["audible"], rate, buffer_size=rate * 10) as engine:
        spectrum = np.zeros(4096, np.float32)
        assert lib.QEL_GetSpectrum(spectrum.ctypes.data, engine.handle) == geometry.window // 2
        text = "123456789"
        count = lib.QEL_EncodeDataToAudioBuffer(text.encode(), len(text), 0, None, 0, engine.handle)
        assert count == geometry.message == 20 * geometry.token


def test_only_the_receiver_library_has_the_phone_mode():
    assert "QEL_MODE_PHONE" not in HEADER_CONSTANTS
    assert set(_plan.MODES) - set(_plan.ENGINE_MODES) == {"phone"}
    with pytest.raises(ValueError, match="refused mode 7"):
        Engine(_plan.MODES["phone"], 48000, buffer_size=1024)


@pytest.mark.parametrize("band, lowest", _plan.LOWEST_INPUT_RATES.items())
def test_each_band_is_heard_from_the_lowest_input_rate_the_facts_give(band, lowest):
    assert qelsdk.listened_bands(band, lowest) == [band]
    if lowest > _plan.INPUT_RATES[0]:
        assert qelsdk.listened_bands(band, lowest - 1) == []
        with pytest.raises(ValueError, match=f"the {band} band needs {lowest} Hz"):
            qelsdk.Receiver(band, lowest - 1)


@pytest.mark.parametrize("row", _native.FACTS["modes"], ids=lambda row: row["name"])
def test_every_mode_of_the_librarys_table_is_named_alike_in_the_package(row):
    name = row["name"]
    assert _plan.MODES[name] == row["number"]
    for spelling in (name, name.upper(), f"{name[:3]}-{name[3:]}", f"_{name.title()}_"):
        assert _plan.check_mode(spelling) == name
    assert _plan.mode_name(row["number"]) == name
    with pytest.raises(ValueError, match="unknown mode"):
        _plan.check_mode(name + "\0")
