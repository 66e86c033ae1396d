"""The robustness report's machinery on one trial of two conditions."""

import importlib.util
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "bench" / "robustness.py"


@pytest.fixture(scope="module")
def robustness():
    sys.path.insert(0, str(SCRIPT.parent))  # its sibling modules, as when run as a script
    module_spec = importlib.util.spec_from_file_location("robustness", SCRIPT)
    module = importlib.util.module_from_spec(module_spec)
    sys.modules["robustness"] = module  # its dataclasses look themselves up there
    module_spec.loader.exec_module(module)
    missing = module.missing_tools()
    if missing:
        pytest.skip(f"the robustness report needs {' and '.join(missing)}, which is not installed")
    return module


def test_one_trial_of_two_conditions(robustness, tmp_path):
    conditions = ["clean", "MP3 128 kbit/s"]
    records, hour = robustness.run(
        conditions, trials=1, rates=[48000], variants=["nominal", "fast-nominal"], workers=1, progress=False
    )
    assert hour == []
    # Every receiving mode at the nominal clock, the fast path beside for the
    # modes it serves.
    assert len(records) == 2 * (len(robustness.RECEIVERS) + len(robustness.FAST_MODES))
    assert all(r["ok"] and r["wrong"] == 0 for r in records), [r for r in records if not r["ok"]]
    assert all(abs(r["start_ms"]) < 30 for r in records)  # the codec adds its own delay
    text = robustness.report(records, conditions, [48000], trials=1, seconds=1.0)
    assert "| MP3 128 kbit/s | **1** |" in text and "| **all conditions** | 2/2 |" in text
    pytest.importorskip("matplotlib")
    robustness.plot(records, conditions, [48000], tmp_path / "plot.png")
    assert (tmp_path / "plot.png").stat().st_size > 1000


def test_a_wandering_clock_bends_a_tone_along_its_ratio(robustness):
    import numpy as np

    rate, tone = 48000, 5000.0
    clock = robustness.WanderingClock(depth=0.01, period=2.0, phase=0.3)
    sent = np.sin(2 * np.pi * tone * np.arange(4 * rate) / rate)
    heard = clock.resample(sent, rate)
    # The recording at time t holds what the sender had played by then, at
    # the clock ratio 1 + depth sin(2 pi t / period + phase).
    t = np.arange(heard.size) / rate
    ratio = np.gradient(clock.played(t), t)
    assert np.allclose(ratio, 1 + 0.01 * np.sin(np.pi * t + 0.3), atol=1e-6)
    inner = slice(rate // 10, heard.size - rate // 10)  # clear of the resampler's edges
    assert np.max(np.abs(heard - np.sin(2 * np.pi * tone * clock.played(t)))[inner]) < 1e-3
    assert abs(heard.size - sent.size) < 0.01 * sent.size
    assert clock.played(np.array([clock.recorded_at(2 * rate, rate) / rate]))[0] == pytest.approx(2.0, abs=1e-6)


def test_one_trial_on_a_telephone_line(robustness, tmp_path):
    conditions = ["clean", "G.711 µ-law", "white noise 10 dB + band-pass 300–3400 Hz", "MP3 128 kbit/s"]
    records, _ = robustness.run(conditions, trials=1, rates=[8000], variants=["nominal"], workers=1, progress=False)
    # The phone mode alone, under the conditions a line has.
    assert sorted((r["mode"], r["condition"]) for r in records) == sorted(("phone", c) for c in conditions[:3])
    assert all(r["ok"] and r["wrong"] == 0 for r in records), [r for r in records if not r["ok"]]
    text = robustness.report(records, conditions, [8000], trials=1, seconds=1.0)
    assert "| G.711 µ-law | **1** |" in text and "MP3" not in text
