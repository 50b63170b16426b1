#!/usr/bin/env python3
"""How answers hold up beside a busy game: one request (a short question, an
answer to the token limit) idle and then beside busy-loop processes that stand in for
the game's threads, for each build of the program given, side by side; prints
loaded/idle for each. bench/run.sh --contention builds what this needs and
calls it.

  contention.py --program NAME=DIR [--program NAME=DIR ...] --floor EXE
                [--processors 8,4,2] [--runs N] [--wine WINE_ENV_SH] [--timeout S]
                [--max-others CORES] [--results FILE]

Each DIR is laid out as a game ships the program (bench/run.sh does it):
tarot-oracle (tarot-oracle.exe with --wine) beside system-prompt.txt,
cards.txt and models/fortune-qwen3-4b-q4_k_m.gguf. FLOOR is the native
load_floor, which reports the engine's settings: the thread count T it picks
and the answer limit.

For P processors, everything runs on processors 0..P-1 and sees a machine of
P hardware threads (a private mount of /sys/devices/system/cpu/online, which
is what the C and C++ runtimes and Wine count; needs root), so T follows
the engine's rule, and P - T + 2 busy processes run beside the program: two
runnable threads more than processors. Each run waits for a quiet machine.
A request that takes longer than the timeout counts as the timeout (shown
with ">").
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tools"))
import oracle_frames as frames  # noqa: E402
from log import BenchError, log  # noqa: E402
from meter import Meter  # noqa: E402
from settings import floor_settings  # noqa: E402
from workload import FIRST, MODEL  # noqa: E402


class Machine:
    """A smaller machine inside this one: processors 0..count-1, reported as
    all there is."""

    def __init__(self, count, workdir):
        self.count = count
        self.online = pathlib.Path(workdir) / f"online-{count}"
        self.online.write_text(f"0-{count - 1}\n" if count > 1 else "0\n")

    def command(self, argv):
        script = 'mount --bind "$0" /sys/devices/system/cpu/online && exec "$@"'
        return ["unshare", "-m", "sh", "-c", script, str(self.online),
                "taskset", "-c", f"0-{self.count - 1}", *argv]


def start_busy(machine, count):
    loop = [sys.executable, "-c", "while True: pass"]
    return [subprocess.Popen(machine.command(loop)) for _ in range(count)]


def stop(processes):
    for p in processes:
        p.kill()
    for p in processes:
        p.wait()


def one_request(machine, argv, busy, timeout, stderr_path):
    """Seconds from sending the request to its reply, with `busy` busy
    processes running meanwhile; `timeout` when there is no reply by then."""
    with open(stderr_path, "wb") as err:
        # A process group of its own, so that a timeout ends Wine's processes
        # too; the same session, so that the scheduler weighs the program's
        # threads and the busy ones alike, as beside a game that started it.
        child = subprocess.Popen(machine.command(argv), stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=err, process_group=0)
        loops = []
        try:
            reply = frames.read_reply(child.stdout)
            if reply is None or reply[0] != frames.READY:
                raise BenchError(f"the program did not start: {reply!r}; see {stderr_path}")
            loops = start_busy(machine, busy)
            time.sleep(0.5 if busy else 0)
            child.stdin.write(frames.request(frames.to_1251(FIRST[0]), FIRST[1]))
            child.stdin.flush()
            started = time.monotonic()
            # The reply is read on this thread; a timer kills the program when
            # it takes too long, which ends the read.
            watchdog = subprocess.Popen(["sh", "-c", f"sleep {timeout}; kill -9 -{child.pid}"])
            try:
                reply = frames.read_reply(child.stdout)
            except frames.ProtocolError:
                reply = None
            finally:
                watchdog.kill()
                watchdog.wait()
            elapsed = time.monotonic() - started
        finally:
            stop(loops)
            child.stdin.close()  # the end of input ends the program
            try:
                child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                pass
            try:
                os.killpg(child.pid, 9)
            except ProcessLookupError:
                pass
            child.wait()
    if reply is None:
        if elapsed >= timeout:
            return float(timeout), False
        raise BenchError(f"the program closed its output; see {stderr_path}")
    if reply[0] not in (frames.COMPLETE, frames.TRUNCATED):
        raise BenchError(f"the program answered {frames.STATUS_NAMES.get(reply[0], reply[0])}")
    return elapsed, True


def fair_share(processors, threads, busy):
    """loaded/idle if every runnable thread got an equal share of the
    processors and the program's threads lost nothing else: T threads run on
    T processors idle, and beside the busy processes each gets P / (T + busy)
    of one."""
    return max(1.0, (threads + busy) / processors)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", action="append", required=True, help="NAME=DIR")
    parser.add_argument("--floor", required=True)
    parser.add_argument("--processors", default="8,4,2")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--wine", help="tools/wine-env.sh, to run the Windows builds")
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("--max-others", type=float, default=1.0)
    parser.add_argument("--results", help="append the table as Markdown to this file")
    args = parser.parse_args()

    programs = [tuple(p.split("=", 1)) for p in args.program]
    exe = "tarot-oracle.exe" if args.wine else "tarot-oracle"
    launcher = ["bash", args.wine, "run"] if args.wine else []
    counts = [int(c) for c in args.processors.split(",")]
    if max(counts) > os.cpu_count():
        raise BenchError(f"this machine has {os.cpu_count()} processors")

    rows = []
    meter = Meter(args.max_others)
    with tempfile.TemporaryDirectory(prefix="contention-") as workdir:
        for count in counts:
            machine = Machine(count, workdir)
            settings = floor_settings(
                machine.command([args.floor, os.path.join(programs[0][1], MODEL)]))
            threads = settings.threads
            busy = count - threads + 2
            times = {(name, b): [] for name, _ in programs for b in (0, busy)}
            for run in range(args.runs):
                # Alternate the builds' order from run to run.
                order = programs if run % 2 == 0 else programs[::-1]
                for b in (0, busy):
                    for name, folder in order:
                        meter.wait_quiet()
                        seconds, answered = one_request(
                            machine, [*launcher, os.path.join(folder, exe)], b, args.timeout,
                            os.path.join(workdir, "stderr.txt"))
                        times[(name, b)].append((seconds, answered))
                        log(f"{count} processors, T={threads}, {name}, {b} busy: "
                            f"{seconds:.1f} s{'' if answered else ' (timed out)'}")
            for name, _ in programs:
                idle = statistics.median(s for s, _ in times[(name, 0)])
                loaded_runs = times[(name, busy)]
                loaded = statistics.median(s for s, _ in loaded_runs)
                cut = not all(ok for _, ok in loaded_runs)
                rows.append((count, threads, busy, name, idle, loaded, cut))

    kind = "Windows build under Wine" if args.wine else "native"
    lines = [f"One request, {settings.answer}-token answer ({kind}); medians of {args.runs} "
             "run(s).", "",
             "| processors | T | busy processes | library | idle | loaded | loaded/idle | fair share |",
             "|---|---|---|---|---|---|---|---|"]
    for count, threads, busy, name, idle, loaded, cut in rows:
        more = ">" if cut else ""
        lines.append(f"| {count} | {threads} | {busy} | {name} | {idle:.1f} s | {more}{loaded:.1f} s "
                     f"| {more}{loaded / idle:.2f} | {fair_share(count, threads, busy):.2f} |")
    table = "\n".join(lines)
    print(table)
    if args.results:
        with open(args.results, "a") as out:
            out.write(table + "\n\n")


if __name__ == "__main__":
    try:
        main()
    except (BenchError, frames.ProtocolError, subprocess.CalledProcessError) as error:
        log(str(error))
        sys.exit(1)
