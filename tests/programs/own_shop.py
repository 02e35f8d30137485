"""Builds the project of docs/own_shop.md ("Your own shop") from the page itself, in FOLDER, with
this Python's environment (make wheels runs it with each wheel's):

    python tests/programs/own_shop.py FOLDER

Prints what the project's commands print; fails when one fails, when the sale does not print
what the page says, or when the books it leaves do not balance (stock, totals and debts).
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from support.own_shop import build, printed_by_the_sale, unbalanced  # noqa: E402  (importable once the path above is set)

if __name__ == "__main__":
    results = build(sys.argv[1])
    for command, out, err in results:
        print(f"$ {command}\n{out}{err}", end="")
    if not results[-1][1].endswith(printed_by_the_sale()):
        sys.exit("own shop: the sale did not print what docs/own_shop.md says")
    problems = unbalanced(sys.argv[1])
    if problems:
        sys.exit("own shop: the books do not balance:\n  " + "\n  ".join(problems))
    print("own shop: stock, totals and debts balance")
