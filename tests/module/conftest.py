"""The C++ module on the fake host: no test here touches a database, so none sets one up."""

import pytest

from support import fakehost
from support.differential import namespace


@pytest.fixture(scope="session")
def django_db_setup():
    # Stands in for pytest-django's own, for this folder only: a test here that asks for the
    # database fails at once instead of creating one.
    pytest.fail("a test of the module on the fake host asked for a database; it belongs in tests/shop")


@pytest.fixture
def world():
    return fakehost.World()


@pytest.fixture
def fixed_clock():
    """The module's and the rendering's clock names answer a fixed instant."""
    with namespace(timezone=fakehost.FakeTimezone, datetime=fakehost.FakeDateTimeModule):
        yield
