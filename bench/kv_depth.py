#!/usr/bin/env python3
"""Generation and prompt speed of the project's llama.cpp (the pinned source
with tools/llama/llama-patches.patch) against the pinned source as published, side
by side, with llama.cpp's own llama-bench: tg at depth 0 and at a
follow-up's depth, and the prompt at both. bench/run.sh --kv-depth builds
both and calls it.

  kv_depth.py --patched DIR --unpatched DIR --model GGUF --floor EXE
              [--runs N] [--depth D] [--prompt P] [--gen G] [--shape NAME]
              [--results DIR] [--command TEXT]

DIR holds llama-bench of each build. Rounds alternate which build runs
first; the table holds medians, and each ratio is the median of the rounds'
paired ratios. The thread count and the batch size are the engine's
(load_floor reports them).
"""
import argparse
import datetime
import pathlib
import statistics
import subprocess
import sys

from llama_tools import llama_bench_command, run_llama_bench, shown_command
from log import BenchError, log
from settings import floor_settings


def bench_command(binary, args, settings):
    """llama-bench of one build on the measures, with the engine's settings."""
    return llama_bench_command(binary, args.model, args.prompt, args.gen, (0, args.depth),
                               settings)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--patched", type=pathlib.Path, required=True)
    parser.add_argument("--unpatched", type=pathlib.Path, required=True)
    parser.add_argument("--model", type=pathlib.Path, required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--depth", type=int, default=975)
    parser.add_argument("--prompt", type=int, default=463)
    parser.add_argument("--gen", type=int, default=64)
    parser.add_argument("--shape", default="0.6b")
    parser.add_argument("--results", type=pathlib.Path)
    parser.add_argument("--command", default="")
    args = parser.parse_args()

    settings = floor_settings([args.floor, str(args.model)])
    builds = {"patched": args.patched / "llama-bench", "unpatched": args.unpatched / "llama-bench"}
    rounds = []
    for run in range(args.runs):
        order = list(builds) if run % 2 == 0 else list(reversed(builds))
        measured = {}
        for name in order:
            measured[name] = run_llama_bench(bench_command(builds[name], args, settings))
            log(f"round {run + 1}/{args.runs}, {name}: " + ", ".join(
                f"{key}: {value:.2f}" for key, value in sorted(measured[name].items())))
        rounds.append(measured)

    measures = [
        (f"tg{args.gen} at depth 0", (0, args.gen, 0), "≥ 0.98 (no slower)", 0.98),
        (f"tg{args.gen} at depth {args.depth}", (0, args.gen, args.depth), "≥ 2 (aim 2.5)", 2.0),
        (f"pp{args.prompt} at depth 0", (args.prompt, 0, 0), "≥ 0.98 (no slower)", 0.98),
        (f"pp{args.prompt} at depth {args.depth}", (args.prompt, 0, args.depth), "", None),
    ]
    lines = ["| measure (t/s) | patched | unpatched | ratio | goal |", "|---|---|---|---|---|"]
    for label, key, goal, floor in measures:
        patched = [r["patched"][key] for r in rounds]
        unpatched = [r["unpatched"][key] for r in rounds]
        ratios = [p / u for p, u in zip(patched, unpatched)]
        r = statistics.median(ratios)
        spread = f" ({min(ratios):.2f}–{max(ratios):.2f})" if len(ratios) > 1 else ""
        mark = "" if floor is None else (" ✓" if r >= floor else " ✗")
        lines.append(f"| {label} | {statistics.median(patched):.2f} | "
                     f"{statistics.median(unpatched):.2f} | {r:.2f}{spread} | {goal}{mark} |")
    shown = shown_command(bench_command("llama-bench", args, settings))
    notes = [
        f"{datetime.date.today()}, `{args.command}`" if args.command else str(datetime.date.today()),
        "",
        *lines,
        "",
        f"- Model: Qwen3 {args.shape} shape, random weights, Q4_K_M mix; F16 KV cache.",
        f"- Both builds: the pinned source with the same AVX-only flags, `{shown}`; "
        f"{args.runs} rounds, alternating which build runs first; medians, and the ratio is the "
        "median of the rounds' paired ratios (their range in brackets).",
    ]
    text = "\n".join(notes) + "\n"
    print(text)
    if args.results:
        args.results.mkdir(parents=True, exist_ok=True)
        (args.results / f"kv-depth-{args.shape}.md").write_text(text)


if __name__ == "__main__":
    try:
        main()
    except (BenchError, subprocess.CalledProcessError, OSError) as error:
        log(f"failed: {error}")
        sys.exit(1)
