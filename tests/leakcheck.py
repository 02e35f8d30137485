"""Checks that repeated calls leave reference counts and memory where they were."""

import gc
import sys
import tracemalloc


def assert_no_leak(call, objects, rounds=3000, bytes_per_call=2.0):
    """Runs `call` `rounds` times after a warm-up.

    The reference counts of `objects` (the records, classes and values a call touches) must
    come back exactly, and the memory the interpreter holds may not grow by more than
    `bytes_per_call` on average: a leaked temporary (a Decimal, a text, a tuple) shows there.
    `call` itself catches the error of an error path.
    """
    for _ in range(200):
        call()
    gc.collect()
    counts = [sys.getrefcount(o) for o in objects]
    tracemalloc.start()
    try:
        for _ in range(50):
            call()
        gc.collect()
        start = tracemalloc.get_traced_memory()[0]
        for _ in range(rounds):
            call()
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - start
    finally:
        tracemalloc.stop()
    assert [sys.getrefcount(o) for o in objects] == counts
    assert grown <= rounds * bytes_per_call, f"memory grew by {grown} bytes over {rounds} calls"
