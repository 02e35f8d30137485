"""Every benchmark scenario still runs, on both implementations, so `make bench` cannot rot."""

import os
import sys

import pytest

import sender_control
import sender_control_ref
from differential import namespace
from fakehost import exact

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "benchmarks"))

from scenarios import NAMESPACE_FAKES, SCENARIOS  # noqa: E402


@pytest.mark.parametrize("name", list(SCENARIOS))
def test_a_scenario_repeats_and_both_implementations_agree(name):
    # Each call must leave the world as it found it, or the timed calls would measure a moving target.
    with namespace(**NAMESPACE_FAKES):
        native, plain = SCENARIOS[name](sender_control), SCENARIOS[name](sender_control_ref)
        first = [exact(native()), exact(plain())]
        again = [exact(native()), exact(plain())]
    assert first[0] == first[1] == again[0] == again[1]
