"""Writing a build-time generator's output: whole or not at all.

A generator hands over a function that makes the text (or the bytes of a binary file); when it
raises the generator's error, each problem is printed and an older output is removed, so that it
is never used as if it were current. Otherwise the output is replaced in one step (a temporary
file renamed)."""
from __future__ import annotations

import os
import sys
from typing import Callable


def write_generated(tool: str, output: str, make: Callable[[], str | bytes],
                    error_type: type[Exception]) -> int:
    """Runs `make` and writes its text (UTF-8) or bytes to `output`; 0, or 1 after reporting the
    problems that `error_type` carries (its `problems` list, else its message)."""
    try:
        text = make()
    except error_type as error:
        for problem in getattr(error, "problems", None) or [str(error)]:
            print(f"{tool}: error: {problem}", file=sys.stderr)
        if os.path.exists(output):
            os.remove(output)
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    temporary = output + ".tmp"
    if isinstance(text, bytes):
        with open(temporary, "wb") as file:
            file.write(text)
    else:
        with open(temporary, "w", encoding="utf-8") as file:
            file.write(text)
    os.replace(temporary, output)
    return 0
