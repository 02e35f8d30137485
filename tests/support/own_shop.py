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


def _environment(python, env):
    """`python`'s environment first on PATH, and none of this project's settings."""
    run_env = {k: v for k, v in (env or os.environ).items() if not k.startswith(("DJANGO_", "SHOP_"))}
    run_env["PATH"] = str(Path(python).parent) + os.pathsep + run_env.get("PATH", "")
    run_env.pop("PYTHONPATH", None)
    return run_env


def build(folder, python=sys.executable, text=None, env=None):
    """Writes and runs the page's project in `folder` with `python`'s environment; each command
    with its output and its error output, in order. A failing command raises RuntimeError with its output."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    run_env = _environment(python, env)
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


# Run in the project once the page's sale is done: the ledger's rules (docs/ledger-rules.md), each product's stock, each
# sale's totals and debt, worked out afresh from the stored lines and payments.
LEDGER = """
import json
from decimal import Decimal

from inventarios.models import DetallePago, DetalleVenta, Empresa, Producto, Venta

PLACES = Decimal("0.000001")
rate = Empresa.objects.order_by("pk").values_list("valor_cambiario", flat=True).first()
problems = []
for name, opening in json.loads(OPENINGS).items():
    product = Producto.objects.get(nombre=name)
    taken = sum((line.cantidad for line in DetalleVenta.objects.filter(producto=product).select_related("venta")
                 if line.cantidad > 0 and line.venta.documento != "Nota_Credito" and product.mueve_stock), Decimal(0))
    if product.stock != Decimal(opening) - taken:
        problems.append(f"{name}: stock {product.stock}, where it opened at {opening} and its stored lines take {taken}")
for sale in Venta.objects.order_by("pk"):
    lines = list(DetalleVenta.objects.filter(venta_id=sale.pk))
    total = sum((line.cantidad * line.precio - line.descuento for line in lines), Decimal(0)).quantize(PLACES)
    total_mc = sum((line.cantidad * line.precio_moneda_cambio - (line.descuento / (line.tasa or rate)
                                                                  if line.descuento else 0) for line in lines),
                   Decimal(0)).quantize(PLACES)
    paid = sum((p.monto - p.pagovariante for p in DetallePago.objects.filter(venta_id=sale.pk)), Decimal(0))
    said = f"{sale.documento} {sale.pk}"
    if (sale.total, sale.total_mc) != (total, total_mc):
        problems.append(f"{said}: totals {sale.total} Bs, {sale.total_mc} $, where its lines give {total} Bs, {total_mc} $")
    if sale.deuda != total - paid:
        problems.append(f"{said}: debt {sale.deuda}, where its total less its payments is {total - paid}")
print(json.dumps(problems))
"""
PRODUCT = re.compile(r'Producto\.objects\.create\(nombre="(?P<name>[^"]+)"(?P<rest>.*?)\)\n', re.S)


def openings(text=None):
    """Each product the page's vender.py creates, with the stock it opens at."""
    sale = next(body for kind, path, body, *_ in
                (step for step in steps(text) if step[0] == "file") if path == "vender.py")
    found = {}
    for product in PRODUCT.finditer(sale):
        stock = re.search(r'stock=Decimal\("([^"]+)"\)', product["rest"])
        found[product["name"]] = stock[1] if stock else "0"
    return found


def unbalanced(folder, python=sys.executable, text=None, env=None):
    """What of the ledger's rules the built project's books break once its sale is done: a
    product's stock other than its opening stock less its stored stock-moving lines, a sale's totals
    other than its lines give, a debt other than its total less its payments. Empty when they balance."""
    import json

    code = f"OPENINGS = {json.dumps(json.dumps(openings(text)))}\n{LEDGER}"
    done = subprocess.run(["python", "manage.py", "shell", "-c", code], cwd=folder, env=_environment(python, env),
                          capture_output=True, text=True)
    if done.returncode:
        raise RuntimeError(f"the ledger's check failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])
