"""Instructions per call of every function, module against rendering, counted by callgrind.

One process per implementation runs every function's scenario under
`valgrind --tool=callgrind --dump-before=getppid`: a call of `os.getppid()` (which nothing else
in the run makes) closes the counts so far into a part of their own, so each function's timed
calls land in one part, free of the interpreter's start-up, of Django's import and of the
building of the scenarios. An empty loop of as many calls is counted the same way and taken
off, so what remains is what the calls themselves cost. Counted by shared object, the module's
own share is what its shared object executed, against the interpreter's and the host's code.
Instruction counts do not move with the load of the machine, as wall times do.
"""

import argparse
import collections
import glob
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

RUNNER = """
import sys
sys.path[:0] = {paths!r}
import os
os.environ.setdefault("DJANGO_SETTINGS_MODULE", "shop.settings")
import django
django.setup()
from scenarios import NAMESPACE_FAKES, SCENARIOS
from support.differential import namespace
import {implementation} as implementation
mark = os.getppid

def run(call, count):
    call()
    mark()
    for _ in range(count):
        call()
    mark()

with namespace(**NAMESPACE_FAKES):
    run(lambda: None, {count})
    for name in {names!r}:
        run(SCENARIOS[name](implementation), {count})
"""


def self_cost_by_object(paths):
    """Instructions executed in each shared object (self cost, calls excluded), for each part.

    The parts of one run share one table of compressed names, defined where a name first
    appears in any part, so the parts are read in their order.
    """
    names = {}
    parts = []
    for path in paths:
        totals = collections.Counter()
        current = None
        skip_next = False
        with open(path) as f:
            for line in f:
                if line.startswith(("ob=", "cob=")):
                    ref, _, name = line.partition("=")[2].strip().partition(" ")
                    if name:
                        names[ref] = name
                    if line.startswith("ob="):
                        current = names.get(ref, ref)
                elif line.startswith("calls="):
                    skip_next = True
                elif line[:1].isdigit() or line[:1] in "+-*":
                    if skip_next:
                        skip_next = False
                        continue
                    fields = line.split()
                    if len(fields) >= 2 and current is not None:
                        totals[current] += int(fields[1])
        parts.append(totals)
    return parts


def part_number(path):
    return int(path.rsplit(".", 1)[1])


def measure(implementation, names, count, python=sys.executable):
    """For each function: its instructions per call and the counts by shared object."""
    paths = [HERE, os.path.join(ROOT, "tests"), os.path.join(ROOT, "reference"), os.path.join(ROOT, "host")]
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        script = RUNNER.format(paths=paths, implementation=implementation, names=list(names), count=count)
        subprocess.run(["valgrind", "--tool=callgrind", "--dump-before=getppid", f"--callgrind-out-file={out}",
                        python, "-c", script], check=True, capture_output=True)
        dumped = sorted(glob.glob(out + ".*"), key=part_number)
        parts = self_cost_by_object(dumped)
    # Parts alternate: what came before a function's timed calls, then the timed calls themselves.
    timed = parts[1::2]
    if len(timed) != len(names) + 1:
        raise RuntimeError(f"expected {len(names) + 1} timed parts, callgrind wrote {len(timed)}")
    loop, timed = timed[0], timed[1:]
    results = {}
    for name, counts in zip(names, timed):
        calls = collections.Counter(counts)
        calls.subtract(loop)
        results[name] = calls
    return results


def is_module(obj):
    return os.path.basename(obj).startswith("sender_control")


def rows(names, count):
    native = measure("sender_control", names, count)
    plain = measure("sender_control_ref", names, count)
    for name in names:
        native_total = sum(native[name].values())
        plain_total = sum(plain[name].values())
        own = sum(v for obj, v in native[name].items() if is_module(obj))
        yield name, native_total / count, plain_total / count, own / native_total


def table(results):
    lines = ["| Function | module (instructions/call) | plain Python (instructions/call) | ratio | "
             "in the module's own code |", "|---|---:|---:|---:|---:|"]
    for name, native, plain, share in results:
        lines.append(f"| `{name}` | {native:,.0f} | {plain:,.0f} | {plain / native:.2f}× | {share:.1%} |")
    return "\n".join(lines)


def main(argv=None):
    from scenarios import SCENARIOS

    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("functions", nargs="*", help="the functions to count (all when none is named)")
    parser.add_argument("--calls", type=int, default=300)
    args = parser.parse_args(argv)
    print(table(rows(args.functions or list(SCENARIOS), args.calls)))


if __name__ == "__main__":
    main()
