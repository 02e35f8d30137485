"""What the tests read of the built module from outside: the trace entries of its errors, the
symbols its shared object exports, and whether the process's resident memory can be trusted."""

import shutil
import subprocess
import traceback


def trace_entries(error):
    """The trace entries of an error, outermost first: (name, file, line)."""
    return [(f.name, f.filename, f.lineno) for f in traceback.extract_tb(error.__traceback__)]


def trace_entry(error):
    """The innermost trace entry of an error: (name, file)."""
    return trace_entries(error)[-1][:2]


def assert_traced(error, function):
    """The error left the module with one entry naming the function and the module's own place."""
    ours = [entry for entry in trace_entries(error) if entry[0].startswith("sender_control.")]
    assert [entry[0] for entry in ours] == [f"sender_control.{function}"]
    name, filename, line = ours[0]
    assert filename.startswith("src/") and filename.endswith(".cpp") and line > 0


def exported_symbols(shared_object):
    """The names a shared object's dynamic symbol table defines, as binutils' nm reads them."""
    nm = shutil.which("nm")
    assert nm, "binutils' nm reads the shared object's dynamic symbol table"
    out = subprocess.run([nm, "-D", "--defined-only", shared_object], capture_output=True, text=True, check=True)
    return [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]


def resident_memory_tells():
    """Whether the process's resident memory shows what it keeps: not under AddressSanitizer
    (make sanitize), which holds freed memory back in its quarantine to catch late uses."""
    with open("/proc/self/maps") as maps:
        return "libasan" not in maps.read()
