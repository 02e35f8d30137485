"""The short form of the soak (`make soak` runs a million calls): memory stays flat over every path."""

import pytest

from support.checks import resident_memory_tells
from support.paths import PATHS
from support.soak import grown, soak


@pytest.mark.skipif(not resident_memory_tells(), reason="the sanitizer holds freed memory back")
def test_twenty_thousand_calls_over_every_path_keep_the_resident_memory_flat():
    figures = soak(20_000, 5_000)
    assert set(figures["per_function"]) == set(PATHS) and len(PATHS) == 14
    end, peak = grown(figures)
    assert max(end, peak) <= 1024 * 1024, figures["samples"]
