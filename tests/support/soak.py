"""The soak's calls: every path of the fourteen functions in turn, the resident memory sampled as
they run (tests/programs/soak.py, `make soak`, runs a million; tests/system/test_soak.py a short run)."""

import gc
import os
import time
from collections import Counter


def resident():
    """The process's resident memory in bytes."""
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def soak(calls, warm_up):
    """Runs `calls` calls (the warm-up among them); answers the figures of the run."""
    from support.differential import namespace
    from support.paths import ALL_PATHS, FAKE_NAMES, Replay

    replays = [Replay(function, path) for function, path in ALL_PATHS]
    per_function = Counter()
    samples = []
    started = time.perf_counter()
    with namespace(**FAKE_NAMES):
        step = max((calls - warm_up) // 10, 1)
        for n in range(calls):
            replay = replays[n % len(replays)]
            replay.call()
            per_function[replay.function.__name__] += 1
            if n + 1 == warm_up or (n + 1 > warm_up and (n + 1 - warm_up) % step == 0):
                gc.collect()
                samples.append(resident())
    return dict(calls=calls, warm_up=warm_up, paths=len(replays), seconds=time.perf_counter() - started,
                start=samples[0], end=samples[-1], peak=max(samples), samples=samples, per_function=per_function)


def grown(figures):
    """How far the resident memory went above where the warm-up left it, at the end and at the peak."""
    return figures["end"] - figures["start"], figures["peak"] - figures["start"]
