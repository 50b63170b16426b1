#!/usr/bin/env python3
"""Measures the oracle against the library's own floor on one model and
prints the table; bench/run.sh builds what this needs and calls it.

  bench.py --folder DIR --floor EXE --tokens EXE [--llama-bin DIR] [--no-server]
           [--runs N] [--shape NAME] [--results DIR] [--command TEXT] [--max-others CORES]

DIR is laid out as a game ships the program: tarot-oracle and its probe
build tarot-oracle-probe beside system-prompt.txt, cards.txt and
models/fortune-qwen3-4b-q4_k_m.gguf. With --llama-bin (llama.cpp's tools,
built from the same pinned source with the same flags) the table also holds
llama-bench's prediction and llama-server's follow-up.

Every request runs to the answer limit: the random model never ends an
answer. Times are medians over the runs. The engine's settings come from
load_floor's ready line.

This file runs the rounds; the other modules of bench/ measure (meter,
program_runs, llama_tools), summarize (summary) and report (table, chart).
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

from llama_tools import llama_bench, server_follow_ups
from log import BenchError, log
from machine import machine
from meter import Meter
from program_runs import count_tokens, read_probe, run_floor, run_program
from summary import Rounds, summarize
from table import print_table, write_results
from workload import MIB, MODEL


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--folder", required=True, type=pathlib.Path)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--tokens", required=True)
    parser.add_argument("--llama-bin", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--shape", default="?")
    parser.add_argument("--results", type=pathlib.Path)
    parser.add_argument("--command", default="")
    parser.add_argument("--no-server", action="store_true", help="leave out llama-server")
    parser.add_argument("--max-others", type=float, default=1.0,
                        help="cores that other processes may use during a measurement")
    return parser.parse_args()


def measure_rounds(args, folder, model, settings, workdir, meter):
    """The rounds: the floor, the program, its probe build and llama-bench in
    turn, so that a change in the machine's load touches all of them alike.
    Returns (floors, programs, probes, benches, llama-bench's command)."""
    floors, programs, probes, benches = [], [], [], []
    bench_command = ""
    for run in range(1, args.runs + 1):
        floors.append(meter.measure(f"round {run}: floor", lambda: run_floor(
            args.floor, model, workdir / f"floor-{run}.log")))
        log(f"round {run}: floor ready after {floors[-1][0]:.3f} s")
        result = meter.measure(f"round {run}: program", lambda: run_program(
            str(folder / "tarot-oracle"), workdir / f"program-{run}.log"))
        programs.append(result)
        log(f"round {run}: program ready {result['ready']:.3f} s, first {result['first']:.2f} s, "
            f"follow-up {result['follow_up']:.2f} s, peak RSS {result['rss'] / MIB:.0f} MiB")
        probed = meter.measure(f"round {run}: probe", lambda: run_program(
            str(folder / "tarot-oracle-probe"), workdir / f"probe-{run}.log"))
        startup, phases = read_probe(workdir / f"probe-{run}.log")
        tokens = count_tokens(args.tokens, folder, probed["answer"], workdir)
        probes.append({"run": probed, "startup": startup, "phases": phases, "tokens": tokens})
        log(f"round {run}: probe first {probed['first']:.2f} s = {phases[0]}; follow-up "
            f"{probed['follow_up']:.2f} s = {phases[1]}; prompt tokens {tokens}")
        if args.llama_bin:
            measured, bench_command = meter.measure(f"round {run}: llama-bench", lambda: llama_bench(
                str(args.llama_bin / "llama-bench"), model, tokens["prompt1"], settings,
                workdir / "llama-bench.log"))
            benches.append(measured)
            log(f"round {run}: llama-bench {measured}")
    if any(any(p["complete"]) for p in programs + [p["run"] for p in probes]) or \
            any(r["answer_tokens"] != settings.answer for p in probes for r in p["phases"]):
        raise BenchError("an answer ended before the token limit; the model must never end one")
    return floors, programs, probes, benches, bench_command


def main():
    args = parse_arguments()
    folder = args.folder.resolve()
    model = str(folder / MODEL)
    workdir = pathlib.Path(tempfile.mkdtemp(prefix="oracle-bench-"))
    cpu, cores, hw_threads = machine()
    load_before = os.getloadavg()[0]
    log(f"{cpu}: {cores} cores, {hw_threads} hardware threads; load average {load_before:.2f}; "
        f"logs in {workdir}")

    # Warm the page cache, so that every start reads the model from memory.
    with open(model, "rb") as f:
        while f.read(64 * MIB):
            pass
    settings = run_floor(args.floor, model, workdir / "floor-warmup.log")[2]

    meter = Meter(args.max_others)
    floors, programs, probes, benches, bench_command = measure_rounds(
        args, folder, model, settings, workdir, meter)
    servers = None
    if args.llama_bin and not args.no_server:
        servers = server_follow_ups(str(args.llama_bin / "llama-server"), folder, args.tokens,
                                    settings, args.runs, workdir, meter)

    summary = summarize(Rounds(
        settings=settings, floors=floors, programs=programs, probes=probes, benches=benches,
        bench_command=bench_command, servers=servers, others=meter.accepted,
        machine=(cpu, cores, hw_threads), load_before=load_before,
        load_after=os.getloadavg()[0], runs=args.runs, shape=args.shape))
    print_table(summary)
    if args.results:
        write_results(summary, args.results, args.shape, args.command)
    shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (BenchError, subprocess.CalledProcessError, OSError) as error:
        log(f"failed: {error}")
        sys.exit(1)
