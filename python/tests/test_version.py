"""One version number, the source's VERSION file: the libraries' version
texts (from the header the build writes), the package's metadata and
``__version__``, and the npm package all carry it."""

import importlib.metadata
import json
from pathlib import Path

import qelsdk

ROOT = Path(__file__).resolve().parents[2]


def test_every_part_carries_the_version_of_the_source():
    version = (ROOT / "VERSION").read_text().strip()
    assert qelsdk.__version__ == version
    assert importlib.metadata.version("qelsdk") == version
    assert qelsdk.ENGINE_VERSION == f"QelCoreLib version {version} [PyQelSDK]"
    assert json.loads((ROOT / "web" / "package.json").read_text())["version"] == version
