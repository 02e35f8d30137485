"""Sixteen threads calling all fourteen functions at once, each on worlds of its own."""

import random
import sys
import threading

from support.differential import namespace
from support.paths import ALL_PATHS, FAKE_NAMES, PATHS, Replay

THREADS = 16
ROUNDS = 8


def test_each_call_in_a_crowd_answers_and_leaves_what_it_does_alone():
    with namespace(**FAKE_NAMES):
        # what each path answers and leaves, one call at a time on a fresh world
        expected = {key: Replay(*key).outcome() for key in ALL_PATHS}
        # every world is built before any thread starts: building one is not safe beside a call
        worlds = [[Replay(*key) for key in ALL_PATHS] for _ in range(THREADS)]
        start = threading.Barrier(THREADS)
        mismatches, failures = [], []

        def work(number, replays):
            order = list(replays)
            random.Random(number).shuffle(order)
            try:
                start.wait()
                for _ in range(ROUNDS):
                    for replay in order:
                        key = (replay.function.__name__, replay.path)
                        if replay.outcome() != expected[key]:
                            mismatches.append((number, key))
            except BaseException as error:  # reported below, with the thread it came from
                failures.append((number, repr(error)))

        interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-4)  # hand the interpreter from thread to thread as often as it can
        try:
            threads = [threading.Thread(target=work, args=(n, replays)) for n, replays in enumerate(worlds)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        finally:
            sys.setswitchinterval(interval)

    assert failures == []
    assert mismatches == []
    assert {name for name, _ in expected} == set(PATHS) and len(PATHS) == 14
