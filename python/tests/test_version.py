"""One version number, the source's VERSION file: the libraries' version
texts (from the header the build writes), the package's metadata and
``__version__``, and the npm package all carry it."""

import importlib.metadata
import json
from pathlib import Path

import qelsdk
from qelsdk import _engine, _native

ROOT = Path(__file__).resolve().parents[2]


def test_every_part_carries_the_version_of_the_source():
    version = (ROOT / "VERSION").read_text().strip()
    assert qelsdk.__version__ == version
    assert importlib.metadata.version("qelsdk") == version
    # The receiver library tells the version of the engine inside it, the
    # engine module's.
    assert qelsdk.ENGINE_VERSION == f"QelCoreLib version {version} [PyQelSDK]"
    assert _engine.lib.QEL_GetVersion().decode() == qelsdk.ENGINE_VERSION
    assert json.loads((ROOT / "web" / "package.json").read_text())["version"] == version


def test_the_receiver_library_numbers_its_version_as_its_header_says():
    major, minor, patch = (int(part) for part in (ROOT / "VERSION").read_text().strip().split("."))
    assert _native.lib.QELR_VersionNumber() == major * 10000 + minor * 100 + patch
    assert _native.lib.QELR_GetVersion().decode() == f"QelReceiver version {major}.{minor}.{patch}"
