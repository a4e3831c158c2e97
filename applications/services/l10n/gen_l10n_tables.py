#!/usr/bin/env python3
"""Generates the localisation service's built-in string tables from their sources.

Each source (TOML) holds the texts of one application id, one [[key]] row per key in key order:

    # Texts of the GUI's widget modules.
    app_id = "gui"          # the name clients open the context with
    symbol = "GUI"          # the tables are L10N_GUI_EN_US_TABLE and L10N_GUI_RU_RU_TABLE

    [[key]]                 # key 0
    en-US = "%d m"
    ru-RU = "%d м"          # optional: a key without it falls back to en-US

A source of a table that lives on the card names its folder there instead of an application id:

    card = "/ext/apps_assets/settings/l10n"   # the folder clients open the context on
    plain = true            # optional: its texts are plain text, never formatted


Every key has an en-US text. A text of a plain table is taken as it stands ('%' is an ordinary
character); any other text is a printf template: its conversions must be well formed,
must not write through a pointer (%n), and a translation must take exactly the arguments of the
en-US text (same count and kinds, in order), so that a client's arguments fit every locale.

The generated source defines one table per application id and locale, and L10N_APP_LIST with
one row per table: the sources in the order given on the command line, each with its locales in
the order of L10nLocale. For each card table it defines the firmware's reference, a row of
L10N_CARD_LIST: the folder, the en-US texts and each key's signature (the kinds of its
arguments, one letter each: see SIGNATURE_LETTERS), against which the service checks the files
it reads. With --card-dir, the card tables' files are written below that folder at their card
paths ("<folder>/<locale>": each text followed by one 0 byte); --list-card-paths prints those
paths, one a line.

Usage: gen_l10n_tables.py --output FILE [--card-dir DIR] SOURCE...
       gen_l10n_tables.py --list-card-paths SOURCE...
"""

from __future__ import annotations

import argparse
import os
import re
import sys
import tomllib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "cmake"))
from generated_output import write_generated  # noqa: E402

# The locales in the order of L10nLocale: ISO name and enumerator.
LOCALES = [("en-US", "L10nLocaleEnUs"), ("ru-RU", "L10nLocaleRuRu")]
MAX_CONVERSIONS = 16
# The letters of a signature, one per argument kind (L10N_ARG_LETTERS of l10n_i.h).
SIGNATURE_LETTERS = {"int": "i", "long": "l", "long long": "q", "intmax_t": "j", "size_t": "z",
                     "ptrdiff_t": "t", "double": "f", "long double": "F", "string": "s",
                     "pointer": "p"}
CARD_FOLDER = re.compile(r"/ext/[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)*\Z")

SYMBOL = re.compile(r"[A-Z][A-Z0-9_]*\Z")
CONVERSION = re.compile(
    r"%(?P<flags>[-+ #0]*)(?P<width>\*|[0-9]+)?(?:\.(?P<precision>\*|[0-9]*))?"
    r"(?P<length>hh|h|ll|l|j|z|t|L)?(?P<conversion>.?)", re.DOTALL)


class L10nTablesError(Exception):
    """Problems in the sources; the message lists them all."""

    def __init__(self, problems: list[str]):
        super().__init__("\n".join(problems))
        self.problems = problems


def conversions(template: str) -> list[str]:
    """The kinds of the arguments a template takes, in order. Raises ValueError for a
    conversion that is malformed, unknown or writes through its argument (%n)."""
    kinds: list[str] = []
    position = 0
    while True:
        position = template.find("%", position)
        if position < 0:
            return kinds
        if template.startswith("%%", position):
            position += 2
            continue
        match = CONVERSION.match(template, position)
        written = match.group(0)
        conversion = match.group("conversion")
        length = match.group("length") or ""
        for part in ("width", "precision"):
            if match.group(part) == "*":
                kinds.append("int")
        if conversion in "diuoxX" and conversion:
            kind = {"": "int", "hh": "int", "h": "int", "l": "long", "ll": "long long",
                    "j": "intmax_t", "z": "size_t", "t": "ptrdiff_t"}.get(length)
        elif conversion in "fFeEgGaA" and conversion:
            kind = {"": "double", "l": "double", "L": "long double"}.get(length)
        elif conversion == "c":
            kind = "int" if not length else None
        elif conversion == "s":
            kind = "string" if not length else None
        elif conversion == "p":
            kind = "pointer" if not length else None
        elif conversion == "n":
            raise ValueError(f"'{written}' writes through its argument")
        else:
            kind = None
        if kind is None:
            raise ValueError(f"'{written}' is not a conversion this system formats")
        kinds.append(kind)
        if len(kinds) > MAX_CONVERSIONS:
            raise ValueError(f"more than {MAX_CONVERSIONS} conversions")
        position = match.end()


def parse_source(text: str, path: str) -> dict:
    try:
        data = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        raise L10nTablesError([f"{path}: not a valid string table source: {error}"]) from None
    problems = []
    unknown = sorted(data.keys() - {"app_id", "card", "plain", "symbol", "key"})
    if unknown:
        problems.append(f"{path}: unknown key {', '.join(unknown)}")
    app_id = data.get("app_id")
    card = data.get("card")
    if "card" in data:
        if "app_id" in data:
            problems.append(f"{path}: a table has an app_id (built in) or a card folder, not both")
        if (not isinstance(card, str) or not CARD_FOLDER.match(card)
                or any(part in (".", "..") for part in card.split("/"))):
            problems.append(f"{path}: card must be a folder path below /ext/, got {card!r}")
    elif not isinstance(app_id, str) or not app_id:
        problems.append(f"{path}: app_id must be a non-empty string, got {app_id!r}")
    plain = data.get("plain", False)
    if not isinstance(plain, bool):
        problems.append(f"{path}: plain must be true or false, got {plain!r}")
        plain = False
    if plain and "card" not in data:
        problems.append(f"{path}: only a card table can be plain")
    symbol = data.get("symbol")
    if not isinstance(symbol, str) or not SYMBOL.match(symbol):
        problems.append(f"{path}: symbol must be upper-case letters, digits and '_',"
                        f" got {symbol!r}")
    keys = data.get("key")
    if not isinstance(keys, list) or not keys:
        problems.append(f"{path}: the texts must be written as [[key]] rows (at least one)")
        keys = []
    names = [name for name, _ in LOCALES]
    texts = {name: [] for name in names}
    signatures = []
    for index, row in enumerate(keys):
        where = f"{path}: key {index}"
        if not isinstance(row, dict):
            problems.append(f"{where}: must be a [[key]] row")
            continue
        unknown = sorted(row.keys() - set(names))
        if unknown:
            problems.append(f"{where}: unknown locale {', '.join(unknown)}"
                            f" (known: {', '.join(names)})")
        for name in names:
            value = row.get(name, "")
            if not isinstance(value, str):
                problems.append(f"{where}: {name} must be a string, got {value!r}")
                value = ""
            if "\0" in value:
                problems.append(f"{where}: {name} holds a NUL character")
            texts[name].append(value)
        english = texts["en-US"][-1]
        if not english:
            problems.append(f"{where}: en-US text is missing (every key has one)")
            continue
        if plain:
            signatures.append("")
            continue
        try:
            reference = conversions(english)
        except ValueError as error:
            problems.append(f"{where}: en-US: {error}")
            continue
        signatures.append("".join(SIGNATURE_LETTERS[kind] for kind in reference))
        for name in names[1:]:
            translation = texts[name][-1]
            if not translation:
                continue
            try:
                kinds = conversions(translation)
            except ValueError as error:
                problems.append(f"{where}: {name}: {error}")
                continue
            if kinds != reference:
                problems.append(f"{where}: {name} takes ({', '.join(kinds)}) but en-US takes"
                                f" ({', '.join(reference)})")
    if problems:
        raise L10nTablesError(problems)
    return {"app_id": app_id, "card": card, "plain": plain, "symbol": symbol, "texts": texts,
            "signatures": signatures, "origin": path}


def c_string(text: str) -> str:
    out = []
    for char in text:
        if char in '"\\':
            out.append("\\" + char)
        elif char == "\n":
            out.append("\\n")
        elif " " <= char <= "~":
            out.append(char)
        else:
            out.extend(f"\\{byte:03o}" for byte in char.encode("utf-8"))
    return '"' + "".join(out) + '"'


def render_table(lines: list[str], source: dict, name: str, table: str, storage: str) -> None:
    entries = table.lower() + "_entries"
    texts = source["texts"][name]
    lines.append(f"// {source['origin']}, {name}")
    lines.append(f"static const char* const {entries}[] = {{")
    for key, text in enumerate(texts):
        lines.append(f"    /* {key} */ {c_string(text)},")
    lines.append("};")
    lines.append(f"{storage}const L10nTable {table} = {{.entries = {entries},"
                 f" .entry_cnt = {len(texts)}, .is_owned = false}};")
    lines.append("")


def render(sources: list[dict]) -> str:
    lines = [
        "// Generated at build time by gen_l10n_tables.py from the string table sources.",
        "// Do not edit: change the sources in tables/ instead.",
        '#include "l10n_i.h"',
        "",
    ]
    rows = []
    card_rows = []
    for source in sources:
        if source["card"] is not None:
            # The card table's reference: its en-US texts and its keys' signatures.
            table = f"l10n_{source['symbol'].lower()}_en_us_reference"
            render_table(lines, source, "en-US", table, "static ")
            signatures = table + "_signatures"
            lines.append(f"static const char* const {signatures}[] = {{")
            for key, signature in enumerate(source["signatures"]):
                lines.append(f"    /* {key} */ {c_string(signature)},")
            lines.append("};")
            lines.append("")
            plain = "true" if source["plain"] else "false"
            card_rows.append(f"    {{.directory = {c_string(source['card'])},"
                             f" .en_us = &{table}, .signatures = {signatures}, .plain = {plain}}},")
            continue
        for name, enumerator in LOCALES:
            table = f"L10N_{source['symbol']}_{name.replace('-', '_').upper()}_TABLE"
            render_table(lines, source, name, table, "")
            rows.append(f"    {{.app_id = {c_string(source['app_id'])},"
                        f" .locale = {enumerator}, .table = &{table}}},")
    lines.append("const L10nAppTable L10N_APP_LIST[] = {")
    lines.extend(rows)
    lines.append("};")
    lines.append(f"const size_t L10N_APP_LIST_COUNT = {len(rows)};")
    lines.append("")
    # An array needs one element: an empty list has a row that its count leaves out.
    lines.append("const L10nCardTable L10N_CARD_LIST[] = {")
    lines.extend(card_rows or ["    {.directory = nullptr, .en_us = nullptr, .signatures = nullptr, .plain = false},"])
    lines.append("};")
    lines.append(f"const size_t L10N_CARD_LIST_COUNT = {len(card_rows)};")
    return "\n".join(lines) + "\n"


def card_files(sources: list[dict]) -> dict[str, bytes]:
    """The card tables' files: {card path: bytes}."""
    files = {}
    for source in sources:
        if source["card"] is None:
            continue
        for name, _ in LOCALES:
            files[f"{source['card']}/{name}"] = b"".join(
                text.encode("utf-8") + b"\0" for text in source["texts"][name])
    return files


def load(paths: list[str], source_root: str | None = None) -> list[dict]:
    """The parsed sources; L10nTablesError lists every problem of all of them."""
    def shown(path):
        if source_root:
            relative = os.path.relpath(path, source_root)
            if not relative.startswith(".."):
                return relative
        return path

    problems = []
    sources = []
    for path in paths:
        try:
            with open(path, encoding="utf-8") as file:
                text = file.read()
        except (OSError, UnicodeDecodeError) as error:
            problems.append(f"{shown(path)}: cannot read: {error}")
            continue
        try:
            sources.append(parse_source(text, shown(path)))
        except L10nTablesError as error:
            problems.extend(error.problems)
    seen: dict[str, str] = {}
    for source in sources:
        for what in ("app_id", "card", "symbol"):
            if source[what] is None:
                continue
            previous = seen.get(what + ":" + source[what])
            if previous is not None:
                problems.append(f"{source['origin']}: {what} '{source[what]}' is also the one"
                                f" of {previous}")
            seen[what + ":" + source[what]] = source["origin"]
    if not paths:
        problems.append("no string table sources given")
    if problems:
        raise L10nTablesError(problems)
    return sources


def generate(paths: list[str], source_root: str | None = None) -> str:
    return render(load(paths, source_root))


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", help="the C++ source to write")
    parser.add_argument("--card-dir", help="the folder below which the card tables are written")
    parser.add_argument("--list-card-paths", action="store_true",
                        help="print the card tables' paths and stop")
    parser.add_argument("--source-root", help="paths in messages are shown relative to it")
    parser.add_argument("sources", nargs="*", help="string table sources, in table order")
    args = parser.parse_args(argv)
    if args.list_card_paths:
        try:
            sources = load(args.sources, args.source_root)
        except L10nTablesError as error:
            for problem in error.problems:
                print(f"gen_l10n_tables: error: {problem}", file=sys.stderr)
            return 1
        for path in card_files(sources):
            print(path)
        return 0
    if not args.output:
        parser.error("--output is required")
    if args.card_dir:
        try:
            files = card_files(load(args.sources, args.source_root))
        except L10nTablesError:
            files = {}  # reported below, with the C++ output removed
        for path, data in files.items():
            status = write_generated("gen_l10n_tables", args.card_dir + path, lambda d=data: d,
                                     L10nTablesError)
            if status != 0:
                return status
    return write_generated("gen_l10n_tables", args.output,
                           lambda: generate(args.sources, args.source_root),
                           L10nTablesError)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
