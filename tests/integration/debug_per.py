"""Helpers of the packet-error-rate tests (test_debug_ble_per.py, test_debug_wifi_per.py) on a
debug board (debug_board.py): the statistics the applications show (logged as they set the
label), the co-processor model's record of its command line (`coproc per`, `coproc cli`), lines
the co-processor prints as the test gives them (`coproc send 4`), a long Start, and a setting
chosen with the encoder."""

import re

COPROC_PROMPT = b"\r\n917>: "
PAYLOAD_MAX = 63  # bytes of a Data frame on the command-line channel


def log_since(board, since):
    """The log after `since`, with what the board wrote up to now."""
    board.sim.read_console(0.05)
    return board.text(since)


def statistics(board, tag, since):
    """The last statistics the application showed (logged as it sets the label) after `since`,
    as {name: value}, or None."""
    found = re.findall(r"\[D\]\[%s\] Statistics: ([^\r\n]*)\r\n" % tag, log_since(board, since))
    if not found:
        return None
    words = found[-1].split()
    return {words[i]: int(words[i + 1]) for i in range(0, len(words), 2)}


def shows(board, tag, since, expected, timeout=30):
    """Waits until the statistics shown are `expected` (a dict of some of them)."""
    return board.until(lambda: statistics(board, tag, since),
                       lambda s: s is not None and all(s.get(k) == v for k, v in expected.items()),
                       timeout)


def per(board):
    """`coproc per` as {field: value} with its recorded lines as a list."""
    answer = board.bench("coproc per")
    board.test.assertTrue(answer.startswith("ok "), answer)
    head, _, lines = answer[3:].partition(" lines ")
    words = head.split()
    fields = {words[i]: words[i + 1] for i in range(0, len(words), 2)}
    fields["lines"] = [] if lines == "none" else re.findall(r'"([^"]*)"', lines)
    return fields


def cli(board):
    answer = board.bench("coproc cli")
    board.test.assertTrue(answer.startswith("ok "), answer)
    return answer


def counter(answer, name):
    return int(re.search(r"\b%s (\d+)" % name, answer).group(1))


def printed(board, text):
    """The co-processor prints `text` on its open command line, as Data frames."""
    data = text.encode()
    for at in range(0, len(data), PAYLOAD_MAX):
        piece = data[at:at + PAYLOAD_MAX]
        frame = [0x80 | len(piece)] + list(piece)
        board.test.assertEqual(board.bench("coproc send 4 " +
                                           " ".join("%02X" % b for b in frame)), "ok")


def long_start(board):
    since = board.mark()
    board.test.assertEqual(board.bench("button start hold 600"), "ok")
    board.wait(r"key: InputKeyStart type: InputTypeLong", since)
    return since


def choose(board, tag, moves, name, steps):
    """Focuses the item `moves` encoder steps on, enters it, steps its value (one step at a time,
    each awaited in the application's "<name> set:" lines: a burst of encoder steps loses some),
    leaves it and focuses the first item again. Returns the log since the first step."""
    board.turn(moves, one_step=True)
    board.keys("button ok click", "Ok")
    since = board.mark()
    line = "[I][%s] %s set: " % (tag, name)
    done = 0
    while done < abs(steps):
        board.test.assertEqual(board.bench("encoder %s1" % ("+" if steps > 0 else "-")), "ok")
        done += 1
        board.until(lambda: log_since(board, since).count(line), lambda n: n >= done)
    board.keys("button ok click", "Ok")
    for _ in range(moves):
        board.keys("encoder -1", "Down")
    return log_since(board, since)
