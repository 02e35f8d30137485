"""Many calls spread over every path of the fourteen functions; the resident memory must stay flat.

    python tests/support/soak.py [--calls 1000000] [--warm-up 100000] [--bound-kib 1024]

The paths of tests/support/paths.py are called in turn, each on its own world put back before
every call, so every path runs the same way each time. After the warm-up the process's resident
memory is sampled every tenth of the run; it may not end, nor peak, more than the bound above
where it stood when the warm-up ended. Prints the figures and exits 1 when it grew further.
"""

import argparse
import gc
import os
import sys
import time
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=1_000_000)
    parser.add_argument("--warm-up", type=int, default=100_000)
    parser.add_argument("--bound-kib", type=int, default=1024)
    options = parser.parse_args()
    sys.path[:0] = [str(ROOT / "host"), str(ROOT / "reference"), str(ROOT / "tests")]
    os.environ.setdefault("DJANGO_SETTINGS_MODULE", "shop.settings")
    import django

    django.setup()
    figures = soak(options.calls, options.warm_up)
    end, peak = grown(figures)
    kib = 1024
    print(f"{figures['calls']} calls over {figures['paths']} paths of {len(figures['per_function'])} functions "
          f"in {figures['seconds']:.1f} s")
    print("calls per function: " + ", ".join(f"{name} {count}" for name, count in figures["per_function"].items()))
    print(f"resident memory after the {figures['warm_up']}-call warm-up: {figures['start'] / kib:.0f} KiB; "
          f"at the end: {figures['end'] / kib:.0f} KiB ({end / kib:+.0f} KiB); peak {peak / kib:+.0f} KiB")
    print("samples (KiB): " + " ".join(f"{sample / kib:.0f}" for sample in figures["samples"]))
    if max(end, peak) > options.bound_kib * kib:
        print(f"resident memory grew by more than {options.bound_kib} KiB", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
