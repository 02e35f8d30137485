"""Share of a call's instructions spent in the module's own code, counted by callgrind.

Each function's scenario runs twice under `valgrind --tool=callgrind`, with a small and a
larger number of calls; the difference between the two runs, counted by shared object, is
what the extra calls cost, free of the interpreter's start-up and of Django's import.
"""

import argparse
import collections
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

RUNNER = """
import sys
sys.path[:0] = {paths!r}
import os
os.environ.setdefault("DJANGO_SETTINGS_MODULE", "shop.settings")
import django
django.setup()
from scenarios import NAMESPACE_FAKES, SCENARIOS
from differential import namespace
import sender_control
with namespace(**{{k: v for k, v in NAMESPACE_FAKES.items() if v is not None}}):
    call = SCENARIOS[{name!r}](sender_control)
    for _ in range({count}):
        call()
"""


def self_cost_by_object(path):
    """Instructions executed in each shared object (self cost, calls excluded)."""
    names = {}
    totals = collections.Counter()
    current = None
    skip_next = False
    with open(path) as f:
        for line in f:
            if line.startswith("ob="):
                ref, _, name = line[3:].strip().partition(" ")
                if name:
                    names[ref] = name
                current = names.get(ref, ref)
            elif line.startswith("calls="):
                skip_next = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                if skip_next:
                    skip_next = False
                    continue
                parts = line.split()
                if len(parts) >= 2 and current is not None:
                    totals[current] += int(parts[1])
    return totals


def measure(name, count, python):
    paths = [os.path.join(HERE), os.path.join(HERE, "..", "tests"), os.path.join(HERE, "..", "reference"),
             os.path.join(HERE, "..", "host")]
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        script = RUNNER.format(paths=paths, name=name, count=count)
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", python, "-c", script],
                       check=True, capture_output=True)
        return self_cost_by_object(out)


def share(name, python, small=200, large=1200):
    low, high = measure(name, small, python), measure(name, large, python)
    extra = {obj: high[obj] - low.get(obj, 0) for obj in high}
    calls = large - small
    total = sum(v for v in extra.values() if v > 0)
    ours = sum(v for obj, v in extra.items() if "sender_control" in os.path.basename(obj))
    return ours / total, total / calls


def main(argv=None):
    from scenarios import SCENARIOS

    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("functions", nargs="*")
    args = parser.parse_args(argv)
    print("| Function | instructions per call | in the module's own code |")
    print("|---|---:|---:|")
    for name in args.functions or SCENARIOS:
        fraction, per_call = share(name, sys.executable)
        print(f"| `{name}` | {per_call:,.0f} | {fraction:.1%} |")


if __name__ == "__main__":
    main()
