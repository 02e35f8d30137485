"""Many calls spread over every path of the fourteen functions; the resident memory must stay flat.

    python tests/programs/soak.py [--calls 1000000] [--warm-up 100000] [--bound-kib 1024]

The paths of tests/support/paths.py are called in turn, each on its own world put back before
every call, so every path runs the same way each time. After the warm-up the process's resident
memory is sampled every tenth of the run; it may not end, nor peak, more than the bound above
where it stood when the warm-up ended. Prints the figures and exits 1 when it grew further.
"""

import argparse
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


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
    from support.soak import grown, soak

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
