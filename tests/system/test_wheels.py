"""The wheels that make wheels builds: one per supported CPython, each holding only the extension,
its type stub and the app of its system checks, declaring the Django versions tested, the
extension exporting only its initialisation entry."""

import os
import re
import zipfile
from pathlib import Path

import pytest

from support.checks import exported_symbols

ROOT = Path(__file__).resolve().parents[2]
WHEELS = os.environ.get("SENDER_CONTROL_WHEELS")
FOUND = sorted(Path(WHEELS).glob("*.whl")) if WHEELS else []
NAME = re.compile(r"sender_control-(?P<version>[^-]+)-cp3(?P<minor>\d+)-cp3(?P=minor)-manylinux_\d+_\d+_x86_64\.whl")

CHECKS = sorted(str(path.relative_to(ROOT)) for path in (ROOT / "sender_control_checks").glob("*.py"))

pytestmark = pytest.mark.skipif(not WHEELS, reason="make wheels builds the wheels and runs these tests")


def supported_minors():
    text = (ROOT / "pyproject.toml").read_text()
    return re.findall(r'"Programming Language :: Python :: 3\.(\d+)"', text)


def test_one_manylinux_wheel_for_each_supported_version():
    minors = [NAME.fullmatch(wheel.name).group("minor") for wheel in FOUND if NAME.fullmatch(wheel.name)]
    assert len(minors) == len(FOUND), [wheel.name for wheel in FOUND]
    assert len(set(minors)) == len(minors)
    assert set(minors) <= set(supported_minors())
    if os.environ.get("CI") == "true":
        assert sorted(minors, key=int) == supported_minors()


@pytest.mark.parametrize("wheel", FOUND, ids=[wheel.name for wheel in FOUND])
def test_a_wheel_holds_only_the_extension_its_type_stub_and_its_checks(wheel):
    match = NAME.fullmatch(wheel.name)
    assert match, wheel.name
    metadata = f"sender_control-{match['version']}.dist-info/"
    with zipfile.ZipFile(wheel) as archive:
        files = [name for name in archive.namelist() if not name.endswith("/")]
        stubs = {name: archive.read(name) for name in ("sender_control.pyi", "sender_control-stubs/__init__.pyi")}
        checks = {name: archive.read(name) for name in files if name.startswith("sender_control_checks/")}
        declared = archive.read(metadata + "METADATA").decode()
    ours = sorted(name for name in files if not name.startswith(metadata))
    assert ours == sorted([f"sender_control.cpython-3{match['minor']}-x86_64-linux-gnu.so", *stubs, *checks])
    assert sorted(name for name in files if name.startswith(metadata)) == [
        metadata + "METADATA", metadata + "RECORD", metadata + "WHEEL", metadata + "licenses/LICENSE"]
    assert set(stubs.values()) == {(ROOT / "sender_control.pyi").read_bytes()}
    assert checks == {name: (ROOT / name).read_bytes() for name in CHECKS}
    assert "Requires-Dist: Django!=6.0.*,<6.2,>=5.2" in declared.splitlines()
    assert "License-Expression: MIT" in declared.splitlines()


@pytest.mark.parametrize("wheel", FOUND, ids=[wheel.name for wheel in FOUND])
def test_the_extension_of_a_wheel_exports_only_its_initialisation_entry(wheel, tmp_path):
    with zipfile.ZipFile(wheel) as archive:
        (extension,) = [name for name in archive.namelist() if name.endswith(".so")]
        path = archive.extract(extension, tmp_path)
    assert exported_symbols(path) == ["PyInit_sender_control"]
