"""`make bench`: every benchmark in one run, the module beside the plain-Python rendering.

    python benchmarks/run.py                      # everything (about 20 minutes)
    python benchmarks/run.py --only functions,instructions
    python benchmarks/run.py --only scale --backends postgres
    python benchmarks/run.py --quick              # small sizes, for a check in a minute or two

Each part that needs a database runs in its own process, on a fresh database named
bench_perf_* that it drops again; PostgreSQL is left out when its server does not answer.
The database parts run with DEBUG off, as a shop runs, so that no query is kept in memory.
"""

import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from shopdb import BACKENDS, reachable  # noqa: E402  (importable once the path above is set)

PARTS = ("functions", "instructions", "flows", "scale", "set_rate")


def run(script, *arguments):
    environment = dict(os.environ, SHOP_DEBUG="0", DJANGO_SETTINGS_MODULE="shop.settings",
                       PYTHONPATH=os.pathsep.join([HERE, os.path.join(HERE, "..", "host")]))
    subprocess.run([sys.executable, os.path.join(HERE, script), *map(str, arguments)], check=True,
                   env=environment)


def section(title, header):
    print(f"\n### {title}\n", flush=True)
    if header:
        print(header + "\n" + "|".join(["", *["---"] * (header.count("|") - 1), ""]), flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", default=",".join(PARTS), help=f"comma-separated parts: {', '.join(PARTS)}")
    parser.add_argument("--backends", default=",".join(BACKENDS))
    parser.add_argument("--quick", action="store_true", help="small sizes and few repetitions")
    args = parser.parse_args(argv)
    parts = args.only.split(",")
    unknown = set(parts) - set(PARTS)
    if unknown:
        parser.error(f"unknown parts: {', '.join(sorted(unknown))}")
    backends = [b for b in args.backends.split(",") if reachable(b)]
    quick = args.quick
    started = time.perf_counter()

    if "functions" in parts:
        section("Median time per call on in-memory records", "")
        run("bench_functions.py", "--number", 200 if quick else 2000, "--repeat", 3 if quick else 7)
    if "instructions" in parts:
        section("Instructions per call (callgrind) and the module's own share", "")
        run("instruction_share.py", "--calls", 30 if quick else 300)
    if "flows" in parts:
        section("Flows end to end through the shop's hooks (median ms per flow)",
                "| database | flow | module | plain Python | speed-up |")
        for backend in backends:
            run("bench_flows.py", backend, "--rounds", 3 if quick else 30)
    if "scale" in parts:
        section("facturaN as the stored sales grow (median ms per numbered sale)",
                "| database | existing sales | module | plain Python | sales maxima read from an index |")
        sizes = [1000, 10000] if quick else [1000, 10000, 100000, 1000000]
        for backend in backends:
            run("bench_scale.py", backend, *sizes, "--sales", 3 if quick else 20)
    if "set_rate" in parts:
        section("set_rate over the catalogue (seconds; the tills' longest waits on the servers)",
                "| database | products | price-list entries | seconds | records/s | read | price (module) "
                "| lock and check | write (longest batch) | floor | sale wait | line wait "
                "| till's sale: longest (median, sales) | held ≤ 0.2 s | load |")
        sizes = [500] if quick else [10000, 100000]
        for backend in backends:
            run("bench_set_rate.py", backend, *sizes, *([] if backend == "sqlite" else ["--selling"]))
    print(f"\n(benchmarks ran in {time.perf_counter() - started:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
