"""The project's files as a fresh clone has them, in a folder, with this checkout's built environment."""

import shutil
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def clone(folder):
    """`folder` made a copy of the project's tracked files, with .venv linked to this checkout's."""
    files = subprocess.run(["git", "ls-files", "-z", "--cached"], cwd=ROOT,
                           capture_output=True, check=True).stdout.decode().split("\0")
    for name in filter(None, files):
        if (ROOT / name).is_file():
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, folder / name)
    (folder / ".venv").symlink_to(ROOT / ".venv")
    return folder
