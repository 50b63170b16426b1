#!/usr/bin/env python3
"""Plays the game's side of the oracle: starts the program, waits for its
ready frame, asks questions about three cards, and prints each reply.

  oracle_client.py PROGRAM [-q QUESTION]... [-c CARD CARD CARD] [--launcher CMD] [--quiet]

PROGRAM is the oracle executable, beside its data files ("system-prompt.txt",
"cards.txt", "models/fortune-qwen3-4b-q4_k_m.gguf"). Each -q asks one question
in the same conversation; without -q, questions are read from the terminal,
one per line, until end of input. A card is a code from 0 to 43 or a name
from cards.txt, optionally followed by " reversed"; without -c, three
different cards are drawn at random for each question, as the game does.
"""
import argparse
import pathlib
import random
import shlex
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import oracle_frames as frames  # noqa: E402

CATALOGUE_SIZE = 22


def load_names(program):
    path = pathlib.Path(program).resolve().parent / "cards.txt"
    try:
        lines = path.read_bytes().split(b"\n")
    except OSError:
        return []
    names = []
    for line in lines:
        if line.endswith(b"\r"):
            line = line[:-1]
        if line:
            names.append(line.decode("utf-8", errors="replace"))
    return names


def card_code(card, names):
    if card.isdigit():
        code = int(card)
        if code >= 2 * CATALOGUE_SIZE:
            raise SystemExit(f"card code {code} is not between 0 and 43")
        return code
    reversed_ = card.lower().endswith(" reversed")
    name = card[: -len(" reversed")] if reversed_ else card
    for index, known in enumerate(names):
        if known.lower() == name.lower():
            return index + (CATALOGUE_SIZE if reversed_ else 0)
    raise SystemExit(f"no card named {name!r} in cards.txt")


def describe(code, names):
    index = code % CATALOGUE_SIZE
    name = names[index] if index < len(names) else f"card {index}"
    return name + (" (reversed)" if code >= CATALOGUE_SIZE else " (upright)")


def draw():
    indexes = random.sample(range(CATALOGUE_SIZE), 3)
    return [i + CATALOGUE_SIZE * random.randint(0, 1) for i in indexes]


def questions(args):
    if args.question:
        yield from args.question
        return
    while True:
        try:
            line = input("Question> ")
        except EOFError:
            return
        if line.strip():
            yield line


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program")
    parser.add_argument("-q", "--question", action="append")
    parser.add_argument("-c", "--cards", nargs=3, metavar="CARD")
    parser.add_argument("--launcher", default="", help="command to run the program with, e.g. wine")
    parser.add_argument("--quiet", action="store_true", help="hide the library's messages on standard error")
    args = parser.parse_args()

    names = load_names(args.program)
    fixed = [card_code(c, names) for c in args.cards] if args.cards else None
    if fixed and len({c % CATALOGUE_SIZE for c in fixed}) < 3:
        raise SystemExit("the three cards must be different")

    command = shlex.split(args.launcher) + [args.program]
    started = time.monotonic()
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL if args.quiet else None)
    try:
        reply = frames.read_reply(child.stdout)
        if reply is None or reply[0] != frames.READY:
            if reply is not None:
                print(f"[{frames.STATUS_NAMES.get(reply[0], reply[0])}] {frames.from_1251(reply[1])}")
            print(f"The oracle did not start; exit code {child.wait()}")
            return 1
        print(f"[ready after {time.monotonic() - started:.2f} s]")
        for question in questions(args):
            cards = fixed or draw()
            print(f"Question: {question}")
            for number, code in enumerate(cards, 1):
                print(f"  {number}. {describe(code, names)}")
            asked = time.monotonic()
            child.stdin.write(frames.request(frames.to_1251(question), cards))
            child.stdin.flush()
            reply = frames.read_reply(child.stdout)
            if reply is None:
                break
            status, text = reply
            name = frames.STATUS_NAMES.get(status, str(status))
            print(f"[{name}, {len(text)} bytes, {time.monotonic() - asked:.2f} s]")
            print(frames.from_1251(text))
            print()
    except (BrokenPipeError, frames.ProtocolError) as error:
        print(f"channel error: {error}")
    finally:
        try:
            child.stdin.close()
        except BrokenPipeError:
            pass
        code = child.wait()
    print(f"[exit code {code}]")
    return 0


if __name__ == "__main__":
    sys.exit(main())
