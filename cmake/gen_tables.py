#!/usr/bin/env python3
"""Generates the firmware's start-up tables from the module manifests.

Every module that contributes services, applications, start hooks or command-line commands keeps
a manifest (TOML) beside its CMakeLists.txt:

    # Rows this module adds to the generated tables.
    [[service]]
    name = "StorageSrv"
    appid = "storage"
    entry = "storage_srv"
    stack_size = 8192

    [[app]]
    table = "debug_apps"        # apps, system_apps, debug_apps or settings_apps
    name = "StorageBenchmark"
    appid = "storage_benchmark"
    entry = "storage_benchmark"
    stack_size = 4096
    flags = []                  # optional: "InsomniaSafe"

    [[on_system_start]]
    function = "cli_on_system_start"

    [[cli_command]]
    name = "storage"
    callback = "storage_command"
    stack_size = 2048
    flags = []                  # optional: "ParallelSafe", "InsomniaSafe", "DontAttachStdio",
                                # "UseShellThread", "External"

The order of every table comes from one order file (tables.order), which lists each row's key
(name; function for start hooks) under its table's [section]. A table holds the declared rows in
that order; a row missing from the order file or declared twice is an error.

Usage: gen_tables.py --order FILE --output FILE [--autorun NAME] [--source-root DIR] MANIFEST...
"""

from __future__ import annotations

import argparse
import dataclasses
import os
import re
import sys
import tomllib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generated_output import write_generated  # noqa: E402


class TablesError(Exception):
    """One or more problems in the manifests or the order file; the message lists them all."""

    def __init__(self, problems: list[str]):
        super().__init__("\n".join(problems))
        self.problems = problems


@dataclasses.dataclass(frozen=True)
class Table:
    section: str  # section of the order file
    symbol: str  # C++ name of the array
    kind: str  # "application", "hook" or "command"


TABLES = [
    Table("services", "GLIMMET_SERVICES", "application"),
    Table("apps", "GLIMMET_APPS", "application"),
    Table("system_apps", "GLIMMET_SYSTEM_APPS", "application"),
    Table("debug_apps", "GLIMMET_DEBUG_APPS", "application"),
    Table("settings_apps", "GLIMMET_SETTINGS_APPS", "application"),
    Table("on_system_start", "GLIMMET_ON_SYSTEM_START", "hook"),
    Table("cli_commands", "GLIMMET_CLI_COMMANDS", "command"),
]
TABLES_BY_SECTION = {t.section: t for t in TABLES}
APP_TABLES = [t.section for t in TABLES if t.kind == "application" and t.section != "services"]

APPLICATION_FLAGS = {"InsomniaSafe": 1}
COMMAND_FLAGS = {
    "ParallelSafe": 1,
    "InsomniaSafe": 2,
    "DontAttachStdio": 4,
    "UseShellThread": 8,
    "External": 16,
}

# Manifest sections: (required keys, optional keys).
SECTIONS = {
    "service": ({"name", "appid", "entry", "stack_size"}, {"flags"}),
    "app": ({"table", "name", "appid", "entry", "stack_size"}, {"flags"}),
    "on_system_start": ({"function"}, set()),
    "cli_command": ({"name", "callback", "stack_size"}, {"flags"}),
}

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")


@dataclasses.dataclass(frozen=True)
class Row:
    table: str  # order file section
    key: str
    fields: dict
    origin: str  # manifest path and row number, for messages and comments


def parse_order(text: str, path: str) -> dict[str, list[str]]:
    """Reads an order file: [section] headers, one row key per line, '#' comments."""
    order: dict[str, list[str]] = {}
    problems = []
    current = None
    for number, raw in enumerate(text.splitlines(), start=1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        where = f"{path}:{number}"
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1].strip()
            if current not in TABLES_BY_SECTION:
                problems.append(f"{where}: unknown table [{current}]"
                                f" (known: {', '.join(TABLES_BY_SECTION)})")
            elif current in order:
                problems.append(f"{where}: table [{current}] appears twice")
            order.setdefault(current, [])
            continue
        if current is None:
            problems.append(f"{where}: row '{line}' before any [table] header")
            continue
        if line in order[current]:
            problems.append(f"{where}: row '{line}' listed twice under [{current}]")
            continue
        order[current].append(line)
    for table in TABLES:
        if table.section not in order:
            problems.append(f"{path}: table [{table.section}] is missing (it may be empty)")
    if problems:
        raise TablesError(problems)
    return order


def _check_identifier(value, what, where, problems):
    if not isinstance(value, str) or not IDENTIFIER.match(value):
        problems.append(f"{where}: {what} must be a C identifier, got {value!r}")


def _check_text(value, what, where, problems):
    if not isinstance(value, str) or not value:
        problems.append(f"{where}: {what} must be a non-empty string, got {value!r}")


def _check_stack(value, where, problems):
    if isinstance(value, bool) or not isinstance(value, int) or value <= 0:
        problems.append(f"{where}: stack_size must be a positive number of bytes, got {value!r}")


def _flags_value(value, known, where, problems):
    if not isinstance(value, list) or not all(isinstance(f, str) for f in value):
        problems.append(f"{where}: flags must be a list of names, got {value!r}")
        return 0
    result = 0
    for flag in value:
        if flag not in known:
            problems.append(f"{where}: unknown flag '{flag}' (known: {', '.join(known)})")
        else:
            result |= known[flag]
    return result


def parse_manifest(text: str, path: str) -> list[Row]:
    """Reads one module manifest into rows, checking every field."""
    try:
        data = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        raise TablesError([f"{path}: not a valid manifest: {error}"]) from None
    problems = []
    rows = []
    for section, entries in data.items():
        if section not in SECTIONS:
            problems.append(f"{path}: unknown section '{section}'"
                            f" (known: {', '.join('[[' + s + ']]' for s in SECTIONS)})")
            continue
        if not isinstance(entries, list):
            problems.append(f"{path}: '{section}' must be written as [[{section}]] rows")
            continue
        required, optional = SECTIONS[section]
        for index, entry in enumerate(entries, start=1):
            where = f"{path}: [[{section}]] #{index}"
            if not isinstance(entry, dict):
                problems.append(f"{where}: must be a [[{section}]] row of keys")
                continue
            missing = sorted(required - entry.keys())
            unknown = sorted(entry.keys() - required - optional)
            if missing:
                problems.append(f"{where}: missing {', '.join(missing)}")
            if unknown:
                problems.append(f"{where}: unknown key {', '.join(unknown)}")
            if missing or unknown:
                continue
            row = _make_row(section, entry, where, problems)
            if row is not None:
                rows.append(row)
    if problems:
        raise TablesError(problems)
    return rows


def _make_row(section, entry, where, problems):
    before = len(problems)
    if section == "on_system_start":
        _check_identifier(entry["function"], "function", where, problems)
        if len(problems) > before:
            return None
        return Row("on_system_start", entry["function"], {"function": entry["function"]}, where)

    _check_text(entry["name"], "name", where, problems)
    _check_stack(entry["stack_size"], where, problems)
    if section == "cli_command":
        _check_identifier(entry["callback"], "callback", where, problems)
        flags = _flags_value(entry.get("flags", []), COMMAND_FLAGS, where, problems)
        if len(problems) > before:
            return None
        return Row("cli_commands", entry["name"], {
            "callback": entry["callback"],
            "name": entry["name"],
            "stack_size": entry["stack_size"],
            "flags": flags,
        }, where)

    _check_text(entry["appid"], "appid", where, problems)
    _check_identifier(entry["entry"], "entry", where, problems)
    flags = _flags_value(entry.get("flags", []), APPLICATION_FLAGS, where, problems)
    table = "services"
    if section == "app":
        table = entry["table"]
        if table not in APP_TABLES:
            problems.append(f"{where}: table must be one of {', '.join(APP_TABLES)},"
                            f" got {table!r}")
    if len(problems) > before:
        return None
    return Row(table, entry["name"], {
        "app": entry["entry"],
        "name": entry["name"],
        "appid": entry["appid"],
        "stack_size": entry["stack_size"],
        "flags": flags,
    }, where)


def build_tables(order: dict[str, list[str]], rows: list[Row]) -> dict[str, list[Row]]:
    """Places the declared rows into their tables in the order file's order."""
    problems = []
    seen: dict[tuple[str, str], Row] = {}
    for row in rows:
        previous = seen.get((row.table, row.key))
        if previous is not None:
            problems.append(f"{row.origin}: row '{row.key}' of [{row.table}] is declared twice"
                            f" (first at {previous.origin})")
            continue
        seen[(row.table, row.key)] = row
        if row.key not in order[row.table]:
            problems.append(f"{row.origin}: row '{row.key}' is not listed under [{row.table}]"
                            f" in the order file; add it there at its place in the table")
    if problems:
        raise TablesError(problems)
    return {
        table.section: [seen[(table.section, key)]
                        for key in order[table.section] if (table.section, key) in seen]
        for table in TABLES
    }


def check_autorun(autorun: str, tables: dict[str, list[Row]]):
    """The loader starts the autorun application by display name or id, as any other."""
    if not autorun:
        return
    for section in APP_TABLES:
        for row in tables[section]:
            if autorun in (row.fields["name"], row.fields["appid"]):
                return
    raise TablesError([f"autorun application '{autorun}' is not the name or id of an"
                       f" application in the build ({', '.join(APP_TABLES)})"])


def c_string(text: str) -> str:
    out = []
    for char in text:
        if char in '"\\':
            out.append("\\" + char)
        elif " " <= char <= "~":
            out.append(char)
        else:
            out.extend(f"\\{byte:03o}" for byte in char.encode("utf-8"))
    return '"' + "".join(out) + '"'


def render(tables: dict[str, list[Row]], autorun: str, header: str) -> str:
    """The C++ source that defines the tables."""
    lines = [
        "// Generated at build time by cmake/gen_tables.py from the module manifests and",
        "// tables.order. Do not edit: change a module's manifest or the order file instead.",
        f'#include "{header}"',
        "",
    ]

    declarations = []
    declared = set()

    def declare(name, signature):
        if name not in declared:
            declared.add(name)
            declarations.append(signature.format(name=name))

    for table in TABLES:
        for row in tables[table.section]:
            if table.kind == "application":
                declare(row.fields["app"], "int32_t {name}(void* context);")
            elif table.kind == "hook":
                declare(row.fields["function"], "void {name}(void);")
            else:
                declare(row.fields["callback"],
                        "void {name}(PipeSide* pipe, TovuString* args, void* context);")
    if declarations:
        lines.append("// Entry functions named by the rows, defined by their modules.")
        lines.extend(declarations)
        lines.append("")

    for table in TABLES:
        rows = tables[table.section]
        element = {
            "application": "GlimmetInternalApplication",
            "hook": "GlimmetInternalOnStartHook",
            "command": "GlimmetInternalCommandApplication",
        }[table.kind]
        if not rows:
            # A zero-length array (GNU extension): the table exists, its count is 0.
            lines.append(f"const {element} {table.symbol}[] = {{}};")
        else:
            lines.append(f"const {element} {table.symbol}[] = {{")
            for row in rows:
                lines.append(f"    // {row.origin}")
                lines.append(f"    {_render_row(table, row)},")
            lines.append("};")
        lines.append(f"const size_t {table.symbol}_COUNT = {len(rows)};")
        lines.append("")

    lines.append(f"const char* const GLIMMET_AUTORUN_APP_NAME = {c_string(autorun)};")
    return "\n".join(lines) + "\n"


def _render_row(table: Table, row: Row) -> str:
    f = row.fields
    if table.kind == "hook":
        return f["function"]
    if table.kind == "command":
        return (f"{{.callback = {f['callback']}, .name = {c_string(f['name'])},"
                f" .stack_size = {f['stack_size']},"
                f" .flags = static_cast<CliCommandFlag>({f['flags']})}}")
    flags = ("GlimmetInternalApplicationFlagDefault" if f["flags"] == 0 else
             f"static_cast<GlimmetInternalApplicationFlag>({f['flags']})")
    return (f"{{.app = {f['app']}, .name = {c_string(f['name'])},"
            f" .appid = {c_string(f['appid'])}, .stack_size = {f['stack_size']},"
            f" .flags = {flags}}}")


def _read(path: str) -> str:
    try:
        with open(path, encoding="utf-8") as file:
            return file.read()
    except OSError as error:
        raise TablesError([f"{path}: cannot read: {error.strerror}"]) from None


def generate(order_path: str, manifest_paths: list[str], autorun: str = "",
             source_root: str | None = None, header: str = "glimmet_tables.h") -> str:
    def shown(path):
        if source_root:
            relative = os.path.relpath(path, source_root)
            if not relative.startswith(".."):
                return relative
        return path

    problems = []
    order = None
    try:
        order = parse_order(_read(order_path), shown(order_path))
    except TablesError as error:
        problems.extend(error.problems)
    rows = []
    for path in manifest_paths:
        try:
            rows.extend(parse_manifest(_read(path), shown(path)))
        except TablesError as error:
            problems.extend(error.problems)
    if problems:
        raise TablesError(problems)
    tables = build_tables(order, rows)
    check_autorun(autorun, tables)
    return render(tables, autorun, header)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--order", required=True, help="the order file (tables.order)")
    parser.add_argument("--output", required=True, help="the C++ source to write")
    parser.add_argument("--autorun", default="", help="application started at boot by name")
    parser.add_argument("--source-root", help="paths in messages are shown relative to it")
    parser.add_argument("manifests", nargs="*", help="module manifests")
    args = parser.parse_args(argv)
    return write_generated(
        "gen_tables", args.output,
        lambda: generate(args.order, args.manifests, args.autorun, args.source_root), TablesError)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
