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

Every request runs to the 512-token limit: the random model never ends an
answer. Times are medians over the runs.
"""
import argparse
import datetime
import json
import os
import pathlib
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tools"))
import oracle_frames as frames  # noqa: E402

MODEL = "models/fortune-qwen3-4b-q4_k_m.gguf"
ANSWER_TOKENS = 512
CONTEXT = 4096
BATCH = 256
MIB = 1 << 20

# One conversation: a first request and its follow-up (ASCII, so code page
# 1251 changes nothing).
FIRST = ("Will I find the lost map of the old lighthouse before the first snow falls?", (0, 23, 17))
FOLLOW_UP = ("And my brother, who sailed away last spring: will he come home to us?", (5, 30, 12))


class BenchError(Exception):
    pass


def log(message):
    print(f"bench: {message}", file=sys.stderr, flush=True)


class Meter:
    """Keeps measurements apart from other work on a shared machine: each
    runs only once other processes have left the processor nearly idle, and
    runs again (up to `tries` times) when they took more than `limit` cores
    on average while it ran. Counts the CPU time of the whole machine, less
    this script's own and that of its children."""

    def __init__(self, limit, tries=3, wait=900):
        self.limit, self.tries, self.wait = limit, tries, wait
        self.tick = os.sysconf("SC_CLK_TCK")
        self.accepted = []  # other processes' cores during each accepted measurement

    def _snapshot(self, pids):
        fields = pathlib.Path("/proc/stat").read_text().split("\n", 1)[0].split()[1:]
        ticks = [int(f) for f in fields]
        busy = (sum(ticks[:8]) - ticks[3] - ticks[4]) / self.tick  # all but idle and iowait
        ours = 0.0
        for who in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN):
            usage = resource.getrusage(who)
            ours += usage.ru_utime + usage.ru_stime
        for pid in pids:
            try:
                stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
            except OSError:
                continue
            after_name = stat.rsplit(")", 1)[1].split()
            ours += (int(after_name[11]) + int(after_name[12])) / self.tick
        return time.monotonic(), busy, ours

    def _others(self, a, b):
        return max(0.0, ((b[1] - a[1]) - (b[2] - a[2])) / max(b[0] - a[0], 1e-6))

    def _wait_quiet(self, pids):
        deadline = time.monotonic() + self.wait
        said = False
        while True:
            a = self._snapshot(pids)
            time.sleep(3)
            others = self._others(a, self._snapshot(pids))
            if others <= self.limit:
                return
            if time.monotonic() > deadline:
                log(f"the machine stayed busy ({others:.1f} cores used by others); measuring anyway")
                return
            if not said:
                log(f"waiting for other processes to quieten ({others:.1f} cores busy)")
                said = True

    def measure(self, label, run, pids=()):
        """Returns run() measured on a quiet machine. `pids` are live processes
        of this benchmark (a server) whose CPU time is ours, not others'."""
        for attempt in range(1, self.tries + 1):
            self._wait_quiet(pids)
            a = self._snapshot(pids)
            result = run()
            others = self._others(a, self._snapshot(pids))
            if others <= self.limit or attempt == self.tries:
                if others > self.limit:
                    log(f"{label}: kept although others used {others:.1f} cores meanwhile")
                self.accepted.append(others)
                return result
            log(f"{label}: other processes used {others:.1f} cores meanwhile; measuring again")


def memory_map(pid):
    """The resident memory of process `pid` now, in bytes, by kind of mapping:
    model (the mapped model file), anonymous (the library's buffers: the
    key/value cache and the compute buffer), heap, and other (code, stacks)."""
    kinds = {"model": 0, "anonymous": 0, "heap": 0, "other": 0}
    kind = "other"
    for line in pathlib.Path(f"/proc/{pid}/smaps").read_text().splitlines():
        fields = line.split()
        if fields and "-" in fields[0] and not fields[0].endswith(":"):
            name = fields[5] if len(fields) > 5 else ""
            kind = ("model" if name.endswith(".gguf") else "heap" if name == "[heap]"
                    else "anonymous" if not name else "other")
        elif fields and fields[0] == "Rss:":
            kinds[kind] += int(fields[1]) * 1024
    return kinds


def wait_rss(child):
    """Waits for `child` and returns (exit code, peak resident set in bytes)."""
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    return child.returncode, usage.ru_maxrss * 1024


# ---- the floor and the program ----------------------------------------------------------------

def run_floor(floor, model, stderr_path):
    """One start of the floor: returns (seconds to its ready line, peak RSS, threads, sizes,
    memory map)."""
    with open(stderr_path, "wb") as err:
        started = time.monotonic()
        child = subprocess.Popen([floor, model], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=err)
        ready = child.stdout.readline().decode()
        elapsed = time.monotonic() - started
        sizes = child.stdout.readline().decode()
        memory = memory_map(child.pid) if sizes else None
        child.stdin.close()
        child.stdout.close()
        code, rss = wait_rss(child)
    if code != 0 or not ready.startswith("ready threads="):
        raise BenchError(f"load_floor failed (exit code {code}); see {stderr_path}")
    fields = dict(item.split("=") for item in sizes.split()[1:])
    return (elapsed, rss, int(ready.split("=")[1]), {k: int(v) for k, v in fields.items()},
            memory)


def ask(child, question, cards):
    started = time.monotonic()
    child.stdin.write(frames.request(frames.to_1251(question), cards))
    child.stdin.flush()
    reply = frames.read_reply(child.stdout)
    elapsed = time.monotonic() - started
    if reply is None:
        raise BenchError("the program closed its output")
    status, text = reply
    if status not in (frames.COMPLETE, frames.TRUNCATED):
        raise BenchError(f"the program answered {frames.STATUS_NAMES.get(status, status)}: "
                         f"{frames.from_1251(text)}")
    return elapsed, status, frames.from_1251(text)


def run_program(program, stderr_path):
    """One conversation: start-up, a first request, a follow-up. Returns a dict."""
    with open(stderr_path, "wb") as err:
        started = time.monotonic()
        child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=err)
        try:
            reply = frames.read_reply(child.stdout)
            ready = time.monotonic() - started
            if reply is None or reply[0] != frames.READY:
                raise BenchError(f"the program did not start: {reply!r}; see {stderr_path}")
            first = ask(child, *FIRST)
            follow_up = ask(child, *FOLLOW_UP)
            memory = memory_map(child.pid)
        finally:
            child.stdin.close()
        code, rss = wait_rss(child)
    if code != 0:
        raise BenchError(f"the program exited with code {code}; see {stderr_path}")
    return {"ready": ready, "first": first[0], "follow_up": follow_up[0], "rss": rss,
            "memory": memory,
            "complete": [first[1] == frames.COMPLETE, follow_up[1] == frames.COMPLETE],
            "answer": first[2]}


def read_probe(stderr_path):
    """The probe's lines: (start-up dict, [request dicts])."""
    startup, requests = {}, []
    for line in pathlib.Path(stderr_path).read_text(errors="replace").splitlines():
        if line.startswith("oracle-probe "):
            fields = {k: float(v) for k, v in (item.split("=") for item in line.split()[1:])}
            if "request" in fields:
                requests.append(fields)
            else:
                startup = fields
    if len(requests) != 2:
        raise BenchError(f"the probe reported {len(requests)} requests; see {stderr_path}")
    return startup, requests


def count_tokens(tokens_exe, folder, answer, workdir):
    """The engine's prompts for the conversation, given the first answer."""
    answer_file = pathlib.Path(workdir) / "answer.txt"
    answer_file.write_text(answer, encoding="utf-8")
    command = [tokens_exe, str(folder), str(answer_file), FIRST[0], *map(str, FIRST[1]),
               FOLLOW_UP[0], *map(str, FOLLOW_UP[1]), str(workdir)]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return {k: int(v) for k, v in (item.split("=") for item in out.split())}


# ---- llama.cpp's own tools --------------------------------------------------------------------

def llama_bench(binary, model, prompt, threads, log_path):
    """One repetition of pp `prompt` and tg512 at depths 0 and `prompt`:
    {(n_prompt, n_gen, depth): t/s}."""
    command = [binary, "-m", model, "-p", str(prompt), "-n", str(ANSWER_TOKENS),
               "-d", f"0,{prompt}", "-b", str(BATCH), "-ub", str(BATCH), "-t", str(threads),
               "-ngl", "0", "-r", "1", "-o", "json"]
    with open(log_path, "ab") as err:
        out = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=err).stdout
    results = {}
    for test in json.loads(out):
        results[(test["n_prompt"], test["n_gen"], test["n_depth"])] = test["avg_ts"]
    return results, " ".join(["llama-bench"] + command[1:2] + ["MODEL"] + command[3:])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def post(url, body):
    request = urllib.request.Request(url, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=3600) as response:
        return json.loads(response.read())


def server_follow_ups(binary, folder, tokens_exe, threads, runs, workdir, meter):
    """llama-server with prompt caching on the same conversations, as raw
    prompts in the program's format. Returns [(seconds, prompt tokens it
    decoded)] for the follow-ups."""
    port = free_port()
    command = [binary, "-m", str(folder / MODEL), "-c", str(CONTEXT), "-b", str(BATCH),
               "-ub", str(BATCH), "-t", str(threads), "-tb", str(threads), "-ngl", "0",
               "-np", "1", "--host", "127.0.0.1", "--port", str(port)]
    log(" ".join(command))
    sampling = {"n_predict": ANSWER_TOKENS, "cache_prompt": True, "top_k": 40, "top_p": 0.8,
                "temperature": 0.65, "min_p": 0.0,
                "samplers": ["top_k", "top_p", "temperature"], "stream": False}
    base = f"http://127.0.0.1:{port}"
    with open(pathlib.Path(workdir) / "llama-server.log", "wb") as err:
        server = subprocess.Popen(command, stdout=err, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + 600
            while True:
                try:
                    with urllib.request.urlopen(base + "/health", timeout=5) as response:
                        if response.status == 200:
                            break
                except OSError:
                    pass
                if server.poll() is not None or time.monotonic() > deadline:
                    raise BenchError("llama-server did not start; see llama-server.log")
                time.sleep(0.2)
            results = []
            for run in range(runs):
                count_tokens(tokens_exe, folder, "", workdir)
                prompt1 = (pathlib.Path(workdir) / "prompt1.txt").read_text(encoding="utf-8")
                answer = post(base + "/completion", {"prompt": prompt1, **sampling})["content"]
                count_tokens(tokens_exe, folder, answer, workdir)
                prompt2 = (pathlib.Path(workdir) / "prompt2.txt").read_text(encoding="utf-8")

                def follow_up():
                    started = time.monotonic()
                    reply = post(base + "/completion", {"prompt": prompt2, **sampling})
                    return time.monotonic() - started, reply

                elapsed, reply = meter.measure(f"llama-server run {run + 1}", follow_up,
                                               [server.pid])
                results.append((elapsed, reply["timings"]["prompt_n"]))
                log(f"llama-server run {run + 1}: follow-up {elapsed:.2f} s, "
                    f"{reply['timings']['prompt_n']} prompt tokens decoded")
            return results
        finally:
            server.send_signal(signal.SIGINT)
            try:
                server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()


# ---- the report -------------------------------------------------------------------------------

def machine():
    model = "unknown processor"
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    cores = set()
    core, package = None, None
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines() + [""]:
        if line.startswith("physical id"):
            package = line.split(":")[1].strip()
        elif line.startswith("core id"):
            core = line.split(":")[1].strip()
        elif not line.strip():
            if core is not None:
                cores.add((package, core))
            core, package = None, None
    return model, len(cores) or os.cpu_count(), os.cpu_count()


def ratio(a, b):
    return a / b if b else float("nan")


def fmt_s(seconds):
    return f"{seconds:.2f} s"


def bar_chart_svg(bars):
    """A horizontal bar chart of program/reference ratios with each goal marked."""
    width, left, row, top = 640, 250, 26, 30
    scale_max = max([1.25] + [min(b[1], 3.0) * 1.05 for b in bars if b[1] == b[1]])
    x = lambda v: left + (width - left - 20) * min(v, scale_max) / scale_max  # noqa: E731
    height = top + row * len(bars) + 30
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'font-family="sans-serif" font-size="12">',
             f'<text x="{left}" y="18">program / reference (1.0 = equal; tick = goal)</text>',
             f'<line x1="{x(1)}" y1="{top - 6}" x2="{x(1)}" y2="{height - 24}" stroke="#888" '
             f'stroke-dasharray="3,3"/>']
    for i, (label, value, goal, met) in enumerate(bars):
        y = top + i * row
        colour = "#4a8" if met else "#d64"
        parts.append(f'<text x="{left - 8}" y="{y + 15}" text-anchor="end">{label}</text>')
        if value == value:
            parts.append(f'<rect x="{left}" y="{y + 3}" width="{x(value) - left:.1f}" height="16" '
                         f'fill="{colour}"/>')
            parts.append(f'<text x="{x(value) + 4:.1f}" y="{y + 15}">{value:.3f}</text>')
        if goal is not None:
            parts.append(f'<line x1="{x(goal):.1f}" y1="{y}" x2="{x(goal):.1f}" y2="{y + 22}" '
                         f'stroke="#000" stroke-width="2"/>')
    parts.append(f'<text x="{left}" y="{height - 8}">0</text>')
    parts.append(f'<text x="{x(1) - 8:.1f}" y="{height - 8}">1.0</text>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def main():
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
    args = parser.parse_args()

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
    run_floor(args.floor, model, workdir / "floor-warmup.log")

    # Rounds: the floor, the program, its probe build and llama-bench in
    # turn, so that a change in the machine's load touches all of them alike.
    meter = Meter(args.max_others)
    floors, programs, probes, benches = [], [], [], []
    n1 = None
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
        n1 = tokens["prompt1"]
        if args.llama_bin:
            measured, bench_command = meter.measure(f"round {run}: llama-bench", lambda: llama_bench(
                str(args.llama_bin / "llama-bench"), model, n1, floors[0][2],
                workdir / "llama-bench.log"))
            benches.append(measured)
            log(f"round {run}: llama-bench {measured}")
    threads, sizes = floors[0][2], floors[0][3]
    if any(any(p["complete"]) for p in programs + [p["run"] for p in probes]) or \
            any(r["answer_tokens"] != ANSWER_TOKENS for p in probes for r in p["phases"]):
        raise BenchError("an answer ended before the token limit; the model must never end one")

    bench, servers = None, None
    if args.llama_bin:
        bench = {key: statistics.median(b[key] for b in benches) for key in benches[0]}
    if args.llama_bin and not args.no_server:
        servers = server_follow_ups(str(args.llama_bin / "llama-server"), folder, args.tokens,
                                    threads, args.runs, workdir, meter)
    load_after = os.getloadavg()[0]

    med = lambda key: statistics.median(p[key] for p in programs)  # noqa: E731
    ready, first, follow_up = med("ready"), med("first"), med("follow_up")
    rss = statistics.median(p["rss"] for p in programs)
    floor_ready = statistics.median(f[0] for f in floors)
    floor_rss = statistics.median(f[1] for f in floors)
    budget = sizes["weights"] + sizes["kv_cache"]
    phase = lambda i, key: statistics.median(p["phases"][i][key] for p in probes)  # noqa: E731
    gen_probe = ANSWER_TOKENS / (phase(0, "answer_ms") / 1000)
    pp_probe = n1 / (phase(0, "prompt_ms") / 1000)
    # Each probe run's follow-up: the prompt tokens it decoded, and the new
    # ones that its own first answer left to decode.
    decoded = [int(p["phases"][1]["prompt_tokens"]) for p in probes]
    kept = [int(p["phases"][1]["kept"]) for p in probes]
    new = [p["tokens"]["prompt2"] - p["tokens"]["shared"] for p in probes]
    held = [p["tokens"]["shared"] for p in probes]
    length2 = [p["tokens"]["prompt2"] for p in probes]
    same = lambda values: "/".join(str(v) for v in sorted(set(values)))  # noqa: E731

    rows, bars = [], []

    def row(measure, program, reference, r, goal, met=None):
        mark = "" if met is None else (" ✓" if met else " ✗")
        rows.append((measure, program, reference, "" if r is None else f"{r:.3f}",
                     goal + mark if goal else ""))

    r = ratio(ready, floor_ready)
    row("Start-up: spawn to ready frame", fmt_s(ready),
        f"{fmt_s(floor_ready)} (load_floor: load + context)", r, "≤ 1.10", r <= 1.10)
    bars.append(("start-up vs floor", r, 1.10, r <= 1.10))

    if bench:
        pp = bench[(n1, 0, 0)]
        tg0 = bench[(0, ANSWER_TOKENS, 0)]
        tg1 = bench[(0, ANSWER_TOKENS, n1)]
        # Time per generated token grows linearly with the depth of the
        # context; a tg512 run at depth d averages depth d + 255.5.
        per0, per1 = 1 / tg0, 1 / tg1
        slope = (per1 - per0) / n1
        depth2 = int(statistics.median(length2))
        d2 = int(statistics.median(decoded))
        per2 = per1 + slope * (depth2 - n1)
        pp_deep = bench[(n1, 0, n1)]
        predicted_first = n1 / pp + ANSWER_TOKENS / tg1
        predicted_literal = n1 / pp + ANSWER_TOKENS / tg0
        predicted_follow = d2 / pp_deep + ANSWER_TOKENS * per2
        r = ratio(first, predicted_first)
        row(f"First request: {n1} prompt + {ANSWER_TOKENS} answer tokens", fmt_s(first),
            f"{fmt_s(predicted_first)} = {n1}/pp + {ANSWER_TOKENS}/tg@d{n1} (llama-bench)", r,
            "≤ 1.02", r <= 1.02)
        bars.append(("first request vs llama-bench", r, 1.02, r <= 1.02))
        row("  the same against tg at depth 0", fmt_s(first),
            f"{fmt_s(predicted_literal)} = {n1}/pp + {ANSWER_TOKENS}/tg (`-p {n1} -n 512`)",
            ratio(first, predicted_literal), "")
        r = ratio(follow_up, predicted_follow)
        row(f"Follow-up: {same(decoded)} prompt + {ANSWER_TOKENS} answer tokens", fmt_s(follow_up),
            f"{fmt_s(predicted_follow)} = {d2}/pp@d{n1} + {ANSWER_TOKENS}/tg@d{depth2} "
            f"(llama-bench, depth extrapolated)", r, "≤ 1.02", r <= 1.02)
        bars.append(("follow-up vs llama-bench", r, 1.02, r <= 1.02))
    else:
        row(f"First request: {n1} prompt + {ANSWER_TOKENS} answer tokens", fmt_s(first),
            "(no llama-bench)", None, "")
        row(f"Follow-up: {same(decoded)} prompt + {ANSWER_TOKENS} answer tokens",
            fmt_s(follow_up), "(no llama-bench)", None, "")

    met = all(d <= n + 1 for d, n in zip(decoded, new))
    row("Follow-up: prompt tokens decoded", f"{same(decoded)} (from position {same(kept)})",
        f"{same(new)} new = {same(length2)} in prompt − {same(held)} held", None,
        "≤ new + 1", met)
    if servers:
        server_time = statistics.median(s[0] for s in servers)
        server_decoded = statistics.median(s[1] for s in servers)
        r = ratio(follow_up, server_time)
        row("Follow-up against llama-server (cache_prompt)", fmt_s(follow_up),
            f"{fmt_s(server_time)}, {server_decoded:.0f} prompt tokens decoded", r, "")
        bars.append(("follow-up vs llama-server", r, None, True))

    if bench:
        # Each round's probe against the llama-bench run right after it: the
        # machine's speed drifts over minutes, and a pair shares most of it.
        def paired(phase_key, tokens, bench_key):
            ratios = [tokens / (p["phases"][0][phase_key] / 1000) / b[bench_key]
                      for p, b in zip(probes, benches)]
            return statistics.median(ratios), f"; rounds {min(ratios):.3f}–{max(ratios):.3f}"

        r, spread = paired("answer_ms", ANSWER_TOKENS, (0, ANSWER_TOKENS, n1))
        row("Generation (probe: 512 tokens / answer phase)", f"{gen_probe:.2f} t/s",
            f"{tg1:.2f} t/s tg512@d{n1} (llama-bench){spread}", r, "≥ 0.98", r >= 0.98)
        bars.append(("generation t/s vs llama-bench", r, 0.98, r >= 0.98))
        r, spread = paired("prompt_ms", n1, (n1, 0, 0))
        row(f"Prompt (probe: {n1} tokens / prompt phase)", f"{pp_probe:.2f} t/s",
            f"{pp:.2f} t/s pp{n1} (llama-bench){spread}", r, "≥ 0.98", r >= 0.98)
        bars.append(("prompt t/s vs llama-bench", r, 0.98, r >= 0.98))
        implied_gen = ANSWER_TOKENS / (first - n1 / pp)
        implied_pp = n1 / (first - ANSWER_TOKENS / tg1)
        row("Generation implied by the first request", f"{implied_gen:.2f} t/s",
            f"{tg1:.2f} t/s", ratio(implied_gen, tg1), "")
        row("Prompt implied by the first request", f"{implied_pp:.2f} t/s", f"{pp:.2f} t/s",
            ratio(implied_pp, pp), "")
    else:
        row("Generation (probe: 512 tokens / answer phase)", f"{gen_probe:.2f} t/s", "", None, "")
        row(f"Prompt (probe: {n1} tokens / prompt phase)", f"{pp_probe:.2f} t/s", "", None, "")

    over = (rss - budget) / MIB
    row("Peak RSS", f"{rss / MIB:.0f} MiB",
        f"{budget / MIB:.0f} MiB = weights {sizes['weights'] / MIB:.0f} + KV cache "
        f"{sizes['kv_cache'] / MIB:.0f} (load_floor peak {floor_rss / MIB:.0f} MiB)",
        ratio(rss, budget), f"≤ +64 MiB (+{over:.0f})", over <= 64)
    bars.append(("peak RSS vs weights + KV", ratio(rss, budget), (budget + 64 * MIB) / budget,
                 over <= 64))
    mem = {key: statistics.median(p["memory"][key] for p in programs)
           for key in programs[0]["memory"]}
    floor_mem = {key: statistics.median(f[4][key] for f in floors) for key in floors[0][4]}
    mib = lambda value: f"{value / MIB:.0f}"  # noqa: E731
    row("  resident after the follow-up, by mapping",
        f"model {mib(mem['model'])} + anonymous {mib(mem['anonymous'])} + heap "
        f"{mib(mem['heap'])} + other {mib(mem['other'])} MiB",
        f"load_floor, ready: model {mib(floor_mem['model'])} + anonymous "
        f"{mib(floor_mem['anonymous'])} + heap {mib(floor_mem['heap'])} + other "
        f"{mib(floor_mem['other'])} MiB", None, "")
    row("  anonymous beyond the KV cache (the compute buffer in use)",
        f"{mib(mem['anonymous'] - sizes['kv_cache'])} MiB",
        f"{mib(floor_mem['anonymous'] - sizes['kv_cache'])} MiB (load_floor, nothing decoded)",
        None, "")

    sample_ms = phase(0, "sample_ms") / ANSWER_TOKENS
    decode_ms = phase(0, "decode_ms") / ANSWER_TOKENS
    load_ms = statistics.median(p["startup"].get("load_ms", 0) for p in probes)
    context_ms = statistics.median(p["startup"].get("context_ms", 0) for p in probes)
    notes = [
        f"Machine: {cpu}, {cores} cores, {hw_threads} hardware threads; the program's thread "
        f"count T = {threads} (half the hardware threads, 1 to 8). Other processes used "
        f"{statistics.median(meter.accepted):.2f} cores (median; at most "
        f"{max(meter.accepted):.2f}) while the measurements ran; load average "
        f"{load_before:.2f} before, {load_after:.2f} after.",
        f"Model: Qwen3 {args.shape} shape, random weights, Q4_K_M mix; weights "
        f"{sizes['weights'] / MIB:.0f} MiB; context {CONTEXT}, batch and micro-batch {BATCH}.",
        f"Runs: {args.runs} rounds of load_floor, the program, its probe build and llama-bench "
        f"in turn; medians, and the throughput ratios are medians of each round's probe over "
        f"the llama-bench run that follows it. Probe, first request: {decode_ms:.2f} ms decode + {sample_ms:.2f} ms "
        f"sampling per answer token; start-up: model load {load_ms:.0f} ms + context "
        f"{context_ms:.0f} ms.",
    ]
    if bench:
        notes.append(f"llama-bench: `{bench_command}` — pp{n1} {pp:.2f} t/s, "
                     f"pp{n1}@d{n1} {pp_deep:.2f} t/s, tg512 {tg0:.2f} t/s, "
                     f"tg512@d{n1} {tg1:.2f} t/s.")

    header = ("measure", "program", "reference", "ratio", "goal")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(5)]
    print()
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)))
    print()
    for note in notes:
        print(note)

    if args.results:
        args.results.mkdir(parents=True, exist_ok=True)
        name = f"bench-{args.shape}"
        (args.results / f"{name}.svg").write_text(bar_chart_svg(bars), encoding="utf-8")
        lines = [f"# Benchmark: Qwen3 {args.shape} shape", "",
                 f"{datetime.date.today().isoformat()}, `{args.command}`", "",
                 "| " + " | ".join(header) + " |", "|" + "---|" * 5]
        lines += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
        lines += ["", f"![ratios]({name}.svg)", ""] + [f"- {n}" for n in notes] + [""]
        (args.results / f"{name}.md").write_text("\n".join(lines), encoding="utf-8")
        log(f"wrote {args.results / name}.md and .svg")
    shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (BenchError, subprocess.CalledProcessError, OSError) as error:
        log(f"failed: {error}")
        sys.exit(1)
