"""Median time per call of every function on in-memory records, module against rendering.

The module and the rendering are timed in alternation, one batch each in turn, so that a
machine that gets busier or quieter during the run moves both the same way.
"""

import argparse
import statistics
import sys
import timeit

from scenarios import NAMESPACE_FAKES, SCENARIOS

import sender_control
import sender_control_ref
from support.differential import namespace


def medians(calls, number, repeat):
    """The median time per call of each call, over `repeat` alternating batches of `number` calls."""
    times = [[] for _ in calls]
    for _ in range(repeat):
        for spent, call in zip(times, calls):
            spent.append(timeit.timeit(call, number=number) / number)
    return [statistics.median(spent) for spent in times]


def measure(names, number, repeat):
    """(name, module seconds per call, rendering seconds per call) for each function named."""
    rows = []
    with namespace(**NAMESPACE_FAKES):
        for name in names:
            scenario = SCENARIOS[name]
            native, plain = medians([scenario(sender_control), scenario(sender_control_ref)], number, repeat)
            rows.append((name, native, plain))
    return rows


def table(rows):
    lines = ["| Function | module (µs/call) | plain Python (µs/call) | speed-up |", "|---|---:|---:|---:|"]
    for name, native, plain in rows:
        lines.append(f"| `{name}` | {native * 1e6:.2f} | {plain * 1e6:.2f} | {plain / native:.2f}× |")
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("functions", nargs="*", help="the functions to time (all when none is named)")
    parser.add_argument("--number", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args(argv)
    print(table(measure(args.functions or list(SCENARIOS), args.number, args.repeat)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
