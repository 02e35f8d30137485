"""Builds the project of docs/own_shop.md ("Your own shop") from the page itself, in a folder.

The page's files are the code blocks after a line "File `path`:" (", appended:" adds to the file
that an earlier command made), its commands the lines of the shell blocks after a line "Run:".
tests/programs/own_shop.py builds it from the command line (make wheels does, with each wheel's
environment).
"""

import os
import re
import subprocess
import sys
from pathlib import Path

GUIDE = Path(__file__).resolve().parents[2] / "docs" / "own_shop.md"
BLOCK = re.compile(r"^(?P<intro>[^\n]*)\n\n```(?P<lang>\w*)\n(?P<body>.*?)^```$", re.M | re.S)
FILE = re.compile(r"^File `(?P<path>[^`]+)`(?P<appended>, appended)?:$")


def steps(text=None):
    """The page's steps in order: ("file", path, text, appended) and ("run", command)."""
    found = []
    for block in BLOCK.finditer(text if text is not None else GUIDE.read_text()):
        intro = block["intro"].strip()
        if match := FILE.match(intro):
            found.append(("file", match["path"], block["body"], bool(match["appended"])))
        elif intro == "Run:" and block["lang"] == "sh":
            found += [("run", line) for line in block["body"].splitlines() if line.strip()]
    return found


def shown(intro, text=None):
    """The text block that the page shows after a line `intro` ("It prints:")."""
    for block in BLOCK.finditer(text if text is not None else GUIDE.read_text()):
        if block["lang"] == "text" and block["intro"].strip().endswith(intro):
            return block["body"]
    raise LookupError(intro)


def printed_by_the_sale(text=None):
    return shown("It prints:", text)


def build(folder, python=sys.executable, text=None, env=None):
    """Writes and runs the page's project in `folder` with `python`'s environment; each command
    with its output and its error output, in order. A failing command raises RuntimeError with its output."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    bin_dir = str(Path(python).parent)
    run_env = {k: v for k, v in (env or os.environ).items() if not k.startswith(("DJANGO_", "SHOP_"))}
    run_env["PATH"] = bin_dir + os.pathsep + run_env.get("PATH", "")
    run_env.pop("PYTHONPATH", None)
    outputs = []
    for step in steps(text):
        if step[0] == "file":
            _, path, body, appended = step
            target = folder / path
            target.parent.mkdir(parents=True, exist_ok=True)
            with open(target, "a" if appended else "w") as out:
                out.write(("\n" if appended else "") + body)
        else:
            done = subprocess.run(["/bin/bash", "-c", step[1]], cwd=folder, env=run_env, capture_output=True, text=True)
            if done.returncode:
                raise RuntimeError(f"{step[1]} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
            outputs.append((step[1], done.stdout, done.stderr))
    return outputs
