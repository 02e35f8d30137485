"""Median time per call of every function on in-memory records, module against rendering."""

import argparse
import statistics
import sys
import timeit

from scenarios import NAMESPACE_FAKES, SCENARIOS

import sender_control
import sender_control_ref
from differential import namespace


def median_per_call(call, number, repeat):
    times = timeit.repeat(call, number=number, repeat=repeat)
    return statistics.median(times) / number


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--number", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args(argv)

    rows = []
    with namespace(**{k: v for k, v in NAMESPACE_FAKES.items() if v is not None}):
        for name, scenario in SCENARIOS.items():
            native = median_per_call(scenario(sender_control), args.number, args.repeat)
            plain = median_per_call(scenario(sender_control_ref), args.number, args.repeat)
            rows.append((name, native, plain))

    print("| Function | module (µs/call) | plain Python (µs/call) | speed-up |")
    print("|---|---:|---:|---:|")
    for name, native, plain in rows:
        print(f"| `{name}` | {native * 1e6:.2f} | {plain * 1e6:.2f} | {plain / native:.2f}× |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
