"""Checks that repeated calls leave reference counts and memory where they were."""

import gc
import sys
import tracemalloc


def assert_no_leak(call, objects, rounds=3000, bytes_per_call=2.0, settling=8192):
    """Runs `call` `rounds` times after a warm-up, twice over.

    First the reference counts of `objects` (the records, classes and values a call touches)
    must come back exactly, and so must the number of live objects the collector tracks (a
    kept list, dict, record or frame shows there). Then, traced, the memory the interpreter
    holds may not grow by more than `bytes_per_call` on average over a second run of `rounds`
    calls, once a first run has let the allocator's and the host's buffers settle, and by
    `settling` bytes at most besides (the fake host's log and the interpreter's caches keep
    settling by a few kilobytes for a long while, then stop). A leaked temporary that the
    collector does not track (a text, or a Decimal up to 3.12: 32 bytes or more each) shows there. The two are
    measured apart because starting and stopping the tracing changes the live objects by
    itself. A run that grew more is measured again, twice at most: a leak grows on every run.
    `call` itself catches the error of an error path.
    """
    for _ in range(200):
        call()
    gc.collect()
    counts = [sys.getrefcount(o) for o in objects]
    live = len(gc.get_objects())
    for _ in range(rounds):
        call()
    gc.collect()
    live_after = len(gc.get_objects())
    after = [sys.getrefcount(o) for o in objects]
    leaked = [(o, n, m) for o, n, m in zip(objects, counts, after) if n != m]
    assert not leaked, f"reference counts changed (object, before, after): {leaked[:5]}"
    # A lazily built cache of the host's may go away meanwhile; a leak only ever adds.
    assert live_after <= live, f"live objects went from {live} to {live_after}"

    # A leak grows on every run; the interpreter now and then keeps a large buffer once (seen on
    # 3.13, in the middle of a long suite), so a run that grew is measured again, up to three times.
    limit = rounds * bytes_per_call + settling
    growth = []
    tracemalloc.start()
    try:
        for _ in range(rounds):
            call()
        for _ in range(3):
            gc.collect()
            start = tracemalloc.get_traced_memory()[0]
            for _ in range(rounds):
                call()
            gc.collect()
            growth.append(tracemalloc.get_traced_memory()[0] - start)
            if growth[-1] <= limit:
                return
    finally:
        tracemalloc.stop()
    raise AssertionError(f"memory grew by {growth} bytes over each of three runs of {rounds} calls")
