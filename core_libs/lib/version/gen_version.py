#!/usr/bin/env python3
"""Writes the source that defines this build's version record, from the source tree's git state.

Runs on every build; the file is rewritten only when its content changes, so a build with the
same commit, tree state and day recompiles nothing.

    git_hash         first eight hex digits of HEAD ("00000000" outside a repository)
    git_branch       the checked-out branch ("unknown" on a detached HEAD or outside a repository)
    build_date       today (UTC), or the day of SOURCE_DATE_EPOCH when that is set
    version          $DOLV_VERSION when set and not empty, else the tag on HEAD
                     (git describe --tags --exact-match), else "unknown"
    build_is_dirty   the tree has changes not committed: modified, staged or untracked files
                     (ignored files do not count)
    git_origin       remote.origin.url without any user name or password in it, else "unknown"

Usage: gen_version.py --repo DIR --target N --output FILE
"""

from __future__ import annotations

import argparse
import datetime
import os
import re
import subprocess
import sys

NO_HASH = "00000000"
UNKNOWN = "unknown"


def _git(repo: str, *args: str) -> str | None:
    """stdout of a git command in repo, stripped; None when it fails."""
    try:
        result = subprocess.run(
            # No optional locks: the build must never take the index lock from a developer's git.
            ["git", "--no-optional-locks", "-C", repo, *args],
            capture_output=True, text=True, check=False)
    except OSError:
        return None
    if result.returncode != 0:
        return None
    return result.stdout.strip()


def strip_credentials(url: str) -> str:
    """An address without the user information of a URL ("https://user:secret@host/x")."""
    return re.sub(r"^([A-Za-z][A-Za-z0-9+.-]*://)[^/@]*@", r"\1", url)


def collect(repo: str, environ=None, now: datetime.datetime | None = None) -> dict:
    environ = os.environ if environ is None else environ
    head = _git(repo, "rev-parse", "--verify", "-q", "HEAD")
    status = _git(repo, "status", "--porcelain")
    origin = _git(repo, "config", "--get", "remote.origin.url")

    epoch = environ.get("SOURCE_DATE_EPOCH")
    if epoch:
        day = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
    else:
        day = now or datetime.datetime.now(datetime.timezone.utc)

    return {
        "git_hash": head[:8] if head and len(head) >= 8 else NO_HASH,
        "git_branch": _git(repo, "symbolic-ref", "--short", "-q", "HEAD") or UNKNOWN,
        "build_date": day.strftime("%Y-%m-%d"),
        "version": (environ.get("DOLV_VERSION")
                    or _git(repo, "describe", "--tags", "--exact-match", "HEAD") or UNKNOWN),
        "build_is_dirty": bool(status),
        "git_origin": strip_credentials(origin) if origin else UNKNOWN,
    }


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


def render(values: dict, target: int) -> str:
    return "\n".join([
        "// Generated at build time by core_libs/lib/version/gen_version.py. Do not edit.",
        '#include "version.h"',
        "",
        "const Version version = {",
        "    .magic = VERSION_RECORD_MAGIC,",
        "    .major = VERSION_RECORD_MAJOR,",
        "    .minor = VERSION_RECORD_MINOR,",
        f"    .git_hash = {c_string(values['git_hash'])},",
        f"    .git_branch = {c_string(values['git_branch'])},",
        f"    .build_date = {c_string(values['build_date'])},",
        f"    .version = {c_string(values['version'])},",
        f"    .target = {target},",
        f"    .build_is_dirty = {'true' if values['build_is_dirty'] else 'false'},",
        '    .firmware_origin = "Official",',
        f"    .git_origin = {c_string(values['git_origin'])},",
        "};",
        "",
    ])


def write_if_changed(path: str, text: str) -> bool:
    try:
        with open(path, encoding="utf-8") as file:
            if file.read() == text:
                return False
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(temporary, path)
    return True


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repo", required=True, help="the source tree")
    parser.add_argument("--target", required=True, type=int, help="hardware target number")
    parser.add_argument("--output", required=True, help="the C++ source to write")
    args = parser.parse_args(argv)
    if not 0 <= args.target <= 255:
        print(f"gen_version: error: target {args.target} does not fit in a byte", file=sys.stderr)
        return 1
    write_if_changed(args.output, render(collect(args.repo), args.target))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
