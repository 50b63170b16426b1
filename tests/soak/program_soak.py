#!/usr/bin/env python3
"""Soak of the real program through its channel, as a game would drive it.

One process on the English fixture model serves --requests requests: short
questions, which get the complete scripted answer, and every tenth (or
--failure-every) a long question, for which a system prompt sized to leave
room only for short ones gives "Question is too long." and a reset. A second process on the cycling
fixture model serves --cycle-requests requests, each answer stopped at the
token limit. Every reply is checked byte for byte. Without a launcher, the
program's resident memory (VmRSS) is read after the warm-up and after every
later request, and may grow by less than 1 MiB.

Configured by the environment, as the end-to-end suite: ORACLE_PROGRAM,
ORACLE_FIXTURES, ORACLE_DATA.

  program_soak.py [--requests N] [--failure-every K] [--cycle-requests N] [--launcher CMD]

With --launcher (e.g. valgrind) the program runs under it and no memory is
read; the system prompt is sized with the plain program first.
"""
import argparse
import os
import pathlib
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import oracle_frames as frames  # noqa: E402

PROGRAM = pathlib.Path(os.environ.get("ORACLE_PROGRAM", ""))
FIXTURES = pathlib.Path(os.environ.get("ORACLE_FIXTURES", "."))
DATA = pathlib.Path(os.environ.get("ORACLE_DATA", "."))
MODEL_NAME = "models/fortune-qwen3-4b-q4_k_m.gguf"
WARM_UP = 100
MAX_GROWTH_KIB = 1024
SHORT_QUESTION = b"Will the harvest be good?"
# 768 bytes of code page 1251, the longest question a request carries.
LONG_QUESTION = ("Ж?!" * 256).encode("cp1251")
TOO_LONG = b"Question is too long."


def expected_text(model):
    return frames.expected_text(FIXTURES, model)


def cards_for(request):
    first = request % 44
    return (first, (first + 1) % 44, (first + 2) % 44)


def words(count):
    return b"hello" + b" hello" * count


class Program:
    """The program in a fresh install folder, started with pipes on its streams."""

    def __init__(self, model, system_prompt, launcher=()):
        self.tmp = tempfile.TemporaryDirectory(prefix="oracle-soak-")
        folder = pathlib.Path(self.tmp.name)
        program = folder / PROGRAM.name
        shutil.copy2(PROGRAM, program)
        (folder / "system-prompt.txt").write_bytes(system_prompt)
        shutil.copy2(DATA / "cards.txt", folder / "cards.txt")
        (folder / "models").mkdir()
        shutil.copy2(FIXTURES / f"{model}.gguf", folder / MODEL_NAME)
        self.proc = subprocess.Popen([*launcher, str(program)], cwd=folder, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.stderr = b""
        self._drain = threading.Thread(target=self._read_stderr, daemon=True)
        self._drain.start()
        ready = self.proc.stdout.read(12)
        if ready != b"FCR1" + bytes(8):
            self.proc.kill()
            self.proc.wait()
            self._drain.join()
            self._close_pipes()
            raise AssertionError(f"no ready frame: {ready!r}\n{self.stderr[-3000:].decode(errors='replace')}")

    def _read_stderr(self):
        self.stderr = self.proc.stderr.read()

    def _close_pipes(self):
        """Closes the pipes and removes the install folder."""
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            stream.close()
        self.tmp.cleanup()

    def ask(self, question, cards):
        self.proc.stdin.write(frames.request(question, cards))
        self.proc.stdin.flush()
        return frames.read_reply(self.proc.stdout)

    def resident_kib(self):
        for line in pathlib.Path(f"/proc/{self.proc.pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        raise AssertionError("no VmRSS")

    def finish(self):
        """Ends the input; returns the exit code, after checking nothing more came."""
        self.proc.stdin.close()
        rest = self.proc.stdout.read()
        code = self.proc.wait()
        self._drain.join()
        self._close_pipes()
        if rest:
            raise AssertionError(f"bytes after the last reply: {rest[:40]!r}")
        return code


def follow_up_fits(count):
    """Whether a short question fits after one exchange, behind `count` words."""
    program = Program("english", words(count))
    try:
        return all(program.ask(SHORT_QUESTION, cards_for(i))[0] == frames.COMPLETE for i in (0, 1))
    finally:
        program.finish()


def tight_system_prompt():
    """A system prompt that leaves room for short follow-ups but not for the
    long question; the margin covers card names of other lengths."""
    low, high = 2000, 3584
    if not follow_up_fits(low):
        raise AssertionError("a short follow-up does not fit behind 2000 words")
    while high - low > 1:
        middle = (low + high) // 2
        low, high = (middle, high) if follow_up_fits(middle) else (low, middle)
    return words(low - 48)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def soak(model, system_prompt, requests, failure_every, expected, launcher, read_memory):
    """Serves `requests` requests through one process; returns its figures."""
    program = Program(model, system_prompt, launcher)
    times = {"follow-up": [], "after a reset": []}
    warm = peak = None
    fresh = True
    counts = {frames.COMPLETE: 0, frames.TRUNCATED: 0, frames.ERROR: 0}
    for i in range(requests):
        failing = failure_every and i % failure_every == failure_every - 1
        start = time.monotonic()
        reply = program.ask(LONG_QUESTION if failing else SHORT_QUESTION, cards_for(i))
        elapsed = time.monotonic() - start
        want = (frames.ERROR, TOO_LONG) if failing else expected
        check(reply == want, f"request {i}: {reply!r:.120} instead of {want!r:.120}")
        counts[reply[0]] += 1
        if not failing:
            times["after a reset" if fresh else "follow-up"].append(elapsed)
        fresh = failing
        if read_memory and i + 1 == WARM_UP:
            warm = peak = program.resident_kib()
        elif read_memory and i + 1 > WARM_UP:
            peak = max(peak, program.resident_kib())
    end = program.resident_kib() if read_memory else None
    code = program.finish()
    check(code == 0, f"exit code {code}\n{program.stderr[-3000:].decode(errors='replace')}")
    summary = ", ".join(f"{n} {frames.STATUS_NAMES[s]}" for s, n in counts.items() if n)
    print(f"[ soak ] {model}: {requests} requests ({summary}), exit code 0")
    for kind, values in times.items():
        if values:
            print(f"[ soak ] {model}: {kind}: median {statistics.median(values) * 1000:.0f} ms "
                  f"over {len(values)}")
    if warm is not None:
        print(f"[ soak ] {model}: VmRSS after {WARM_UP} requests {warm} KiB, peak after {peak} KiB, "
              f"at the end {end} KiB: growth {peak - warm} KiB")
        check(peak - warm < MAX_GROWTH_KIB, f"{model}: VmRSS grew by {peak - warm} KiB")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--requests", type=int, default=1000)
    parser.add_argument("--failure-every", type=int, default=10,
                        help="every K-th English request asks the long question")
    parser.add_argument("--cycle-requests", type=int, default=200)
    parser.add_argument("--launcher", default="", help="a command prefix, e.g. valgrind")
    args = parser.parse_args()
    if not PROGRAM.is_file():
        sys.exit("ORACLE_PROGRAM is not set to the program")
    launcher = shlex.split(args.launcher)
    read_memory = not launcher
    start = time.monotonic()
    prompt = tight_system_prompt()
    print(f"[ soak ] system prompt of {prompt.count(b' ') + 1} words "
          f"(sized in {time.monotonic() - start:.1f} s)")
    if args.requests:
        soak("english", prompt, args.requests, args.failure_every, (frames.COMPLETE, expected_text("english")),
             launcher, read_memory)
    if args.cycle_requests:
        soak("cycle", (DATA / "system-prompt.txt").read_bytes(), args.cycle_requests, 0,
             (frames.TRUNCATED, expected_text("cycle")), launcher, read_memory)
    print(f"[ soak ] done in {time.monotonic() - start:.0f} s")


if __name__ == "__main__":
    try:
        main()
    except AssertionError as failure:
        sys.exit(f"[ soak ] FAILED: {failure}")
