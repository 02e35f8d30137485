"""The shop's modules stand in layers, each importing only from its own layer or those below it,
and no two of them import each other, directly or round a circle: a reader of a layer needs
nothing above it, and a change above never reaches below. Imports inside functions count as
much as those at the top of a module (a deferred import is still a dependency).

Where a record must set off something above it (a change of the company's rate repricing the
catalogue), the app connects it when it is ready (inventarios.apps), and the record knows only
that something follows it.
"""

import ast
from pathlib import Path

import pytest

SHOP = Path(__file__).resolve().parents[2] / "host" / "inventarios"

# Bottom first. A module of a package (hooks.stock) stands with its package unless named itself.
LAYERS = [
    # amounts as staff read them, the forms' validators, statements compiled once, the operation, the
    # refusals' codes and texts
    {"__init__", "money", "validators", "statements", "fields", "operation", "refusals"},
    {"drawer_models"},  # the till's records, beneath the records that import them
    {"models"},
    {"once", "locks"},  # operation keys; every row lock and the one retry
    {"stand_ins", "drawer", "search", "closing"},  # answers the shop gives the module; the drawer; reads
    {"ledger"},
    {"repricing"},
    {"services"},
    {"hooks"},
    {"apps", "till", "books", "shop_day"},
    {"admin", "views", "books_views", "urls", "management"},
]


def layer_of(module, layers=LAYERS):
    """The layer of `module` (its name inside inventarios, dotted), or None for one not placed."""
    parts = module.split(".")
    for size in range(len(parts), 0, -1):
        name = ".".join(parts[:size])
        for number, layer in enumerate(layers):
            if name in layer:
                return number
    return None


def module_name(path):
    """A module's name inside inventarios, dotted; the package itself is `__init__`."""
    parts = list(path.relative_to(SHOP).with_suffix("").parts)
    if parts[-1] == "__init__" and len(parts) > 1:
        parts.pop()
    return ".".join(parts)


def imports_of(path, name):
    """The shop's modules that the module at `path` imports anywhere in it, with their lines."""
    package = name.split(".") if path.name == "__init__.py" and name != "__init__" else name.split(".")[:-1]
    found = []
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if isinstance(node, ast.ImportFrom):
            if node.level:
                base = package[:len(package) - (node.level - 1)] if node.level > 1 else package
                target = ".".join(base + ([node.module] if node.module else []))
            elif node.module and (node.module == "inventarios" or node.module.startswith("inventarios.")):
                target = node.module[len("inventarios."):] if node.module != "inventarios" else ""
            else:
                continue
            for alias in node.names:  # `from . import ledger` imports the module ledger
                candidate = f"{target}.{alias.name}" if target else alias.name
                whole = SHOP.joinpath(*candidate.split("."))
                found.append((candidate if whole.with_suffix(".py").exists() or whole.is_dir() else target,
                              node.lineno))
        elif isinstance(node, ast.Import):
            found += [(alias.name[len("inventarios."):], node.lineno) for alias in node.names
                      if alias.name.startswith("inventarios.")]
    return [(target, line) for target, line in found if target and target != name]


def the_shops_imports():
    graph = {}
    for path in sorted(SHOP.rglob("*.py")):
        if "migrations" in path.relative_to(SHOP).parts:
            continue
        name = module_name(path)
        graph[name] = imports_of(path, name)
    return graph


def faults(graph, layers=LAYERS):
    """Every module not placed in a layer, import running up, and circle, in words."""
    found = []
    for module, targets in sorted(graph.items()):
        targets = sorted(set(targets))
        here = layer_of(module, layers)
        if here is None:
            found.append(f"{module} stands in no layer")
            continue
        for target, line in targets:
            there = layer_of(target, layers)
            if there is not None and there > here:
                found.append(f"{module}:{line} imports {target}, a layer above it")
    edges = {module: sorted({target for target, _ in targets if target in graph}) for module, targets in graph.items()}
    found += [f"circle among {', '.join(group)}: {' -> '.join(path_round(group, edges))}" for group in circles(edges)]
    return found


def circles(edges):
    """Each group of modules that import one another, round a circle (Tarjan's strongly connected
    components of more than one module, or of one that imports itself)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(module):  # Tarjan's strongly connected components
        index[module] = low[module] = len(index)
        stack.append(module)
        on_stack.add(module)
        for target in edges.get(module, ()):
            if target not in index:
                visit(target)
                low[module] = min(low[module], low[target])
            elif target in on_stack:
                low[module] = min(low[module], index[target])
        if low[module] == index[module]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == module:
                    break
            if len(group) > 1 or module in edges.get(module, ()):
                groups.append(sorted(group))

    for module in sorted(edges):
        if module not in index:
            visit(module)
    return groups


def path_round(group, edges):
    """A path from the group's first module back to it, through the group."""
    start, members = group[0], set(group)
    trail, seen = [start], {start}
    while True:
        following = [target for target in edges[trail[-1]] if target in members]
        if start in following and len(trail) > 1 or following == [start]:
            return trail + [start]
        step = next((target for target in following if target not in seen), start)
        if step == start:
            return trail + [start]
        trail.append(step)
        seen.add(step)


def test_the_shops_modules_stand_in_layers_with_no_circle_and_no_import_running_up():
    graph = the_shops_imports()
    assert {"models", "locks", "ledger", "services", "hooks.stock", "views"} <= set(graph)
    assert faults(graph) == []


@pytest.mark.parametrize("graph, fault", [
    ({"a": [("b", 3)], "b": []}, "a:3 imports b, a layer above it"),  # a deferred import counts as much
    ({"b": [("c", 7)], "c": [("b", 2)]}, "circle among b, c: b -> c -> b"),  # in one layer, importing each other
    ({"a": [], "b": [("a", 1)], "z": []}, "z stands in no layer"),
])
def test_an_import_running_up_a_circle_or_a_module_in_no_layer_is_found(graph, fault):
    assert fault in faults(graph, [{"a"}, {"b", "c"}])


def test_imports_inside_functions_and_relative_ones_are_read(tmp_path):
    found = imports_of(SHOP / "hooks" / "stock.py", "hooks.stock")
    assert {"ledger", "locks", "models", "hooks.numbering"} <= {target for target, _ in found}
    source = tmp_path / "deferred.py"
    source.write_text("def later():\n    from .repricing import Repricing\n    from inventarios import ledger\n")
    assert {target for target, _ in imports_of(source, "deferred")} == {"repricing", "ledger"}
