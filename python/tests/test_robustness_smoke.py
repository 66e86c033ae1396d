"""The robustness report's machinery on one trial of two conditions."""

import importlib.util
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "bench" / "robustness.py"


@pytest.fixture(scope="module")
def robustness():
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
    records = robustness.run(conditions, trials=1, rates=[48000], variants=["1", "fast1"], workers=1, progress=False)
    # Five receiving modes with one engine, the audible fast path beside.
    assert len(records) == 2 * (len(robustness.RECEIVERS) + 1)
    assert all(r["ok"] and r["wrong"] == 0 for r in records), [r for r in records if not r["ok"]]
    assert all(abs(r["start_ms"]) < 30 for r in records)  # the codec adds its own delay
    text = robustness.report(records, conditions, [48000], trials=1, seconds=1.0)
    assert "| MP3 128 kbit/s | **1** |" in text and "| **all conditions** | 2/2 |" in text
    pytest.importorskip("matplotlib")
    robustness.plot(records, conditions, [48000], tmp_path / "plot.png")
    assert (tmp_path / "plot.png").stat().st_size > 1000
