"""From the measured rounds to the benchmark's result: the table's rows, the
chart's bars and the notes below them."""
import dataclasses
import statistics

from workload import MIB


@dataclasses.dataclass
class Rounds:
    """What the rounds measured, one entry per round in each list."""
    settings: object  # the engine's settings (settings.Settings)
    floors: list  # run_floor results
    programs: list  # run_program results
    probes: list  # {"run": run_program result, "startup", "phases", "tokens"}
    benches: list  # llama_bench results; empty without llama.cpp's tools
    bench_command: str
    servers: list  # (seconds, prompt tokens decoded); None without llama-server
    others: list  # other processes' cores during each accepted measurement
    machine: tuple  # (processor, cores, hardware threads)
    load_before: float
    load_after: float
    runs: int
    shape: str


@dataclasses.dataclass
class Summary:
    rows: list  # (measure, program, reference, ratio, goal) texts
    bars: list  # (label, ratio, goal or None, goal met)
    notes: list


def ratio(a, b):
    return a / b if b else float("nan")


def fmt_s(seconds):
    return f"{seconds:.2f} s"


def summarize(rounds):
    table = _Table(rounds)
    table.start_up()
    table.requests()
    table.follow_up_tokens()
    table.throughput()
    table.memory()
    return Summary(table.rows, table.bars, table.notes())


class _Table:
    """The medians of the rounds, and the rows and bars built from them."""

    def __init__(self, rounds):
        self.rounds = rounds
        floors, programs, probes = rounds.floors, rounds.programs, rounds.probes
        self.settings, self.sizes = rounds.settings, floors[0][3]
        self.answer = rounds.settings.answer
        self.n1 = probes[-1]["tokens"]["prompt1"]
        self.bench = None
        if rounds.benches:
            self.bench = {key: statistics.median(b[key] for b in rounds.benches)
                          for key in rounds.benches[0]}
        med = lambda key: statistics.median(p[key] for p in programs)  # noqa: E731
        self.ready, self.first, self.follow_up = med("ready"), med("first"), med("follow_up")
        self.rss = statistics.median(p["rss"] for p in programs)
        self.floor_ready = statistics.median(f[0] for f in floors)
        self.floor_rss = statistics.median(f[1] for f in floors)
        # Each probe run's follow-up: the prompt tokens it decoded, and the new
        # ones that its own first answer left to decode.
        self.decoded = [int(p["phases"][1]["prompt_tokens"]) for p in probes]
        self.kept = [int(p["phases"][1]["kept"]) for p in probes]
        self.new = [p["tokens"]["prompt2"] - p["tokens"]["shared"] for p in probes]
        self.held = [p["tokens"]["shared"] for p in probes]
        self.length2 = [p["tokens"]["prompt2"] for p in probes]
        if self.bench:
            self.pp = self.bench[(self.n1, 0, 0)]
            self.pp_deep = self.bench[(self.n1, 0, self.n1)]
            self.tg0 = self.bench[(0, self.answer, 0)]
            self.tg1 = self.bench[(0, self.answer, self.n1)]
        self.rows, self.bars = [], []

    def phase(self, i, key):
        return statistics.median(p["phases"][i][key] for p in self.rounds.probes)

    def row(self, measure, program, reference, r, goal, met=None):
        mark = "" if met is None else (" ✓" if met else " ✗")
        self.rows.append((measure, program, reference, "" if r is None else f"{r:.3f}",
                          goal + mark if goal else ""))

    def start_up(self):
        r = ratio(self.ready, self.floor_ready)
        self.row("Start-up: spawn to ready frame", fmt_s(self.ready),
                 f"{fmt_s(self.floor_ready)} (load_floor: load + context)", r, "≤ 1.10", r <= 1.10)
        self.bars.append(("start-up vs floor", r, 1.10, r <= 1.10))

    def requests(self):
        n1, first, follow_up = self.n1, self.first, self.follow_up
        first_measure = f"First request: {n1} prompt + {self.answer} answer tokens"
        follow_measure = f"Follow-up: {_same(self.decoded)} prompt + {self.answer} answer tokens"
        if not self.bench:
            self.row(first_measure, fmt_s(first), "(no llama-bench)", None, "")
            self.row(follow_measure, fmt_s(follow_up), "(no llama-bench)", None, "")
            return
        pp, tg0, tg1 = self.pp, self.tg0, self.tg1
        # Time per generated token grows linearly with the depth of the
        # context; a tg run of n tokens at depth d averages depth d + (n - 1) / 2.
        per0, per1 = 1 / tg0, 1 / tg1
        slope = (per1 - per0) / n1
        depth2 = int(statistics.median(self.length2))
        d2 = int(statistics.median(self.decoded))
        per2 = per1 + slope * (depth2 - n1)
        predicted_first = n1 / pp + self.answer / tg1
        predicted_literal = n1 / pp + self.answer / tg0
        predicted_follow = d2 / self.pp_deep + self.answer * per2
        r = ratio(first, predicted_first)
        self.row(first_measure, fmt_s(first),
                 f"{fmt_s(predicted_first)} = {n1}/pp + {self.answer}/tg@d{n1} (llama-bench)", r,
                 "≤ 1.02", r <= 1.02)
        self.bars.append(("first request vs llama-bench", r, 1.02, r <= 1.02))
        self.row("  the same against tg at depth 0", fmt_s(first),
                 f"{fmt_s(predicted_literal)} = {n1}/pp + {self.answer}/tg (`-p {n1} -n {self.answer}`)",
                 ratio(first, predicted_literal), "")
        r = ratio(follow_up, predicted_follow)
        self.row(follow_measure, fmt_s(follow_up),
                 f"{fmt_s(predicted_follow)} = {d2}/pp@d{n1} + {self.answer}/tg@d{depth2} "
                 f"(llama-bench, depth extrapolated)", r, "≤ 1.02", r <= 1.02)
        self.bars.append(("follow-up vs llama-bench", r, 1.02, r <= 1.02))

    def follow_up_tokens(self):
        met = all(d <= n + 1 for d, n in zip(self.decoded, self.new))
        self.row("Follow-up: prompt tokens decoded",
                 f"{_same(self.decoded)} (from position {_same(self.kept)})",
                 f"{_same(self.new)} new = {_same(self.length2)} in prompt − {_same(self.held)} held",
                 None, "≤ new + 1", met)
        servers = self.rounds.servers
        if servers:
            server_time = statistics.median(s[0] for s in servers)
            server_decoded = statistics.median(s[1] for s in servers)
            r = ratio(self.follow_up, server_time)
            self.row("Follow-up against llama-server (cache_prompt)", fmt_s(self.follow_up),
                     f"{fmt_s(server_time)}, {server_decoded:.0f} prompt tokens decoded", r, "")
            self.bars.append(("follow-up vs llama-server", r, None, True))

    def throughput(self):
        n1 = self.n1
        gen_probe = self.answer / (self.phase(0, "answer_ms") / 1000)
        pp_probe = n1 / (self.phase(0, "prompt_ms") / 1000)
        if not self.bench:
            self.row(f"Generation (probe: {self.answer} tokens / answer phase)", f"{gen_probe:.2f} t/s", "",
                     None, "")
            self.row(f"Prompt (probe: {n1} tokens / prompt phase)", f"{pp_probe:.2f} t/s", "",
                     None, "")
            return
        pp, tg1 = self.pp, self.tg1

        # Each round's probe against the llama-bench run right after it: the
        # machine's speed drifts over minutes, and a pair shares most of it.
        def paired(phase_key, tokens, bench_key):
            ratios = [tokens / (p["phases"][0][phase_key] / 1000) / b[bench_key]
                      for p, b in zip(self.rounds.probes, self.rounds.benches)]
            return statistics.median(ratios), f"; rounds {min(ratios):.3f}–{max(ratios):.3f}"

        r, spread = paired("answer_ms", self.answer, (0, self.answer, n1))
        self.row(f"Generation (probe: {self.answer} tokens / answer phase)", f"{gen_probe:.2f} t/s",
                 f"{tg1:.2f} t/s tg{self.answer}@d{n1} (llama-bench){spread}", r, "≥ 0.98", r >= 0.98)
        self.bars.append(("generation t/s vs llama-bench", r, 0.98, r >= 0.98))
        r, spread = paired("prompt_ms", n1, (n1, 0, 0))
        self.row(f"Prompt (probe: {n1} tokens / prompt phase)", f"{pp_probe:.2f} t/s",
                 f"{pp:.2f} t/s pp{n1} (llama-bench){spread}", r, "≥ 0.98", r >= 0.98)
        self.bars.append(("prompt t/s vs llama-bench", r, 0.98, r >= 0.98))
        implied_gen = self.answer / (self.first - n1 / pp)
        implied_pp = n1 / (self.first - self.answer / tg1)
        self.row("Generation implied by the first request", f"{implied_gen:.2f} t/s",
                 f"{tg1:.2f} t/s", ratio(implied_gen, tg1), "")
        self.row("Prompt implied by the first request", f"{implied_pp:.2f} t/s", f"{pp:.2f} t/s",
                 ratio(implied_pp, pp), "")

    def memory(self):
        sizes, rss = self.sizes, self.rss
        budget = sizes["weights"] + sizes["kv_cache"]
        over = (rss - budget) / MIB
        self.row("Peak RSS", f"{rss / MIB:.0f} MiB",
                 f"{budget / MIB:.0f} MiB = weights {sizes['weights'] / MIB:.0f} + KV cache "
                 f"{sizes['kv_cache'] / MIB:.0f} (load_floor peak {self.floor_rss / MIB:.0f} MiB)",
                 ratio(rss, budget), f"≤ +64 MiB (+{over:.0f})", over <= 64)
        self.bars.append(("peak RSS vs weights + KV", ratio(rss, budget),
                          (budget + 64 * MIB) / budget, over <= 64))
        programs, floors = self.rounds.programs, self.rounds.floors
        mem = {key: statistics.median(p["memory"][key] for p in programs)
               for key in programs[0]["memory"]}
        floor_mem = {key: statistics.median(f[4][key] for f in floors) for key in floors[0][4]}
        self.row("  resident after the follow-up, by mapping",
                 f"model {_mib(mem['model'])} + anonymous {_mib(mem['anonymous'])} + heap "
                 f"{_mib(mem['heap'])} + other {_mib(mem['other'])} MiB",
                 f"load_floor, ready: model {_mib(floor_mem['model'])} + anonymous "
                 f"{_mib(floor_mem['anonymous'])} + heap {_mib(floor_mem['heap'])} + other "
                 f"{_mib(floor_mem['other'])} MiB", None, "")
        self.row("  anonymous beyond the KV cache (the compute buffer in use)",
                 f"{_mib(mem['anonymous'] - sizes['kv_cache'])} MiB",
                 f"{_mib(floor_mem['anonymous'] - sizes['kv_cache'])} MiB (load_floor, nothing decoded)",
                 None, "")

    def notes(self):
        rounds, probes, n1 = self.rounds, self.rounds.probes, self.n1
        cpu, cores, hw_threads = rounds.machine
        sample_ms = self.phase(0, "sample_ms") / self.answer
        decode_ms = self.phase(0, "decode_ms") / self.answer
        load_ms = statistics.median(p["startup"].get("load_ms", 0) for p in probes)
        context_ms = statistics.median(p["startup"].get("context_ms", 0) for p in probes)
        notes = [
            f"Machine: {cpu}, {cores} cores, {hw_threads} hardware threads; the program's thread "
            f"count T = {self.settings.threads} (half the hardware threads, 1 to 8). Other "
            f"processes used {statistics.median(rounds.others):.2f} cores (median; at most "
            f"{max(rounds.others):.2f}) while the measurements ran; load average "
            f"{rounds.load_before:.2f} before, {rounds.load_after:.2f} after.",
            f"Model: Qwen3 {rounds.shape} shape, random weights, Q4_K_M mix; weights "
            f"{self.sizes['weights'] / MIB:.0f} MiB; context {self.settings.context}, batch and "
            f"micro-batch {self.settings.batch}.",
            f"Runs: {rounds.runs} rounds of load_floor, the program, its probe build and llama-bench "
            f"in turn; medians, and the throughput ratios are medians of each round's probe over "
            f"the llama-bench run that follows it. Probe, first request: {decode_ms:.2f} ms decode + {sample_ms:.2f} ms "
            f"sampling per answer token; start-up: model load {load_ms:.0f} ms + context "
            f"{context_ms:.0f} ms.",
        ]
        if self.bench:
            notes.append(f"llama-bench: `{rounds.bench_command}` — pp{n1} {self.pp:.2f} t/s, "
                         f"pp{n1}@d{n1} {self.pp_deep:.2f} t/s, tg{self.answer} {self.tg0:.2f} t/s, "
                         f"tg{self.answer}@d{n1} {self.tg1:.2f} t/s.")
        return notes


def _same(values):
    return "/".join(str(v) for v in sorted(set(values)))


def _mib(value):
    return f"{value / MIB:.0f}"
