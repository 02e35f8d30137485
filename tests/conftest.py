import os
import shutil
import subprocess
import traceback

import hypothesis
import pytest

import fakehost
from differential import namespace

# One Hypothesis profile for every test. No deadline: an example's time says nothing on a
# loaded machine or a 2-core CI runner. A failure prints the blob that replays its example
# (@reproduce_failure); the examples are drawn at random, so a failure that does not replay
# prints its seed as well.
hypothesis.settings.register_profile("shop", deadline=None, print_blob=True, derandomize=False)
hypothesis.settings.load_profile("shop")


def pytest_report_header(config):
    from django.db import connection

    import sender_control

    return [
        f"shop database: {connection.vendor} ({os.environ.get('SHOP_DB', 'sqlite')})",
        f"sender_control: {sender_control.__file__}",
    ]


@pytest.fixture
def world():
    return fakehost.World()


@pytest.fixture
def fixed_clock():
    """The module's and the rendering's clock names answer a fixed instant."""
    with namespace(timezone=fakehost.FakeTimezone, datetime=fakehost.FakeDateTimeModule):
        yield


def trace_entries(error):
    """The trace entries of an error, outermost first: (name, file, line)."""
    return [(f.name, f.filename, f.lineno) for f in traceback.extract_tb(error.__traceback__)]


def trace_entry(error):
    """The innermost trace entry of an error: (name, file)."""
    return trace_entries(error)[-1][:2]


def assert_traced(error, function):
    """The error left the module with one entry naming the function and the module's own place."""
    ours = [entry for entry in trace_entries(error) if entry[0].startswith("sender_control.")]
    assert [entry[0] for entry in ours] == [f"sender_control.{function}"]
    name, filename, line = ours[0]
    assert filename.startswith("src/") and filename.endswith(".cpp") and line > 0


def exported_symbols(shared_object):
    """The names a shared object's dynamic symbol table defines, as binutils' nm reads them."""
    nm = shutil.which("nm")
    assert nm, "binutils' nm reads the shared object's dynamic symbol table"
    out = subprocess.run([nm, "-D", "--defined-only", shared_object], capture_output=True, text=True, check=True)
    return [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]


def resident_memory_tells():
    """Whether the process's resident memory shows what it keeps: not under AddressSanitizer
    (make sanitize), which holds freed memory back in its quarantine to catch late uses."""
    with open("/proc/self/maps") as maps:
        return "libasan" not in maps.read()


from shop_fixtures import cash, company, dollars  # noqa: E402,F401  (database fixtures for every test file)


def pytest_configure(config):
    # `make sanitize` must really run the instrumented build, not the installed one.
    expected = os.environ.get("SENDER_CONTROL_EXPECT")
    if expected:
        import sender_control

        assert os.path.abspath(sender_control.__file__).startswith(expected), sender_control.__file__
