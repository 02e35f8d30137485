"""The contract page's tables, made from the contract: `python -m sender_control_checks.document`."""

from .contract import LINK, RECORDS, TABLES, USER


def _names(functions):
    return ", ".join(f"`{name}`" for name in functions) or "—"


def _kind(field):
    if field.kind != LINK:
        return field.kind
    return f"link to {field.to if field.to == USER else f'`{field.to}`'}" if field.to else "link"


def record_tables():
    lines = []
    for record in RECORDS:
        lines += [f"### `{record.name}`", ""]
        passed = f" Its class is passed to {_names(record.passed_to)}." if record.passed_to else ""
        lines += [f"{record.what[0].upper()}{record.what[1:]}; in the reference shop the model "
                  f"`inventarios.{record.model}`.{passed}", ""]
        if record.note:
            lines += [record.note, ""]
        lines += ["| Field | Kind | Read by | Written by |", "|---|---|---|---|"]
        for field in record.fields:
            kind = _kind(field) + (f", at least {field.holds} characters" if field.holds else "")
            lines.append(f"| `{field.name}` | {kind} | {_names(field.reads)} | {_names(field.writes)} |")
        lines.append("")
    return "\n".join(lines)


def table_tables():
    lines = ["| Table | Written or read | Columns | In the reference shop |", "|---|---|---|---|"]
    for table in TABLES:
        columns = ", ".join(f"`{column}`" for column in table.columns)
        verb = "written" if table.written else "read"
        lines.append(f"| `{table.name}` | {verb}: {table.what} | {columns} | `inventarios.{table.model}` |")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    print(record_tables())
    print(table_tables())
