"""The benchmark's result as a text table on standard output, and as a
Markdown page with its chart."""
import datetime

from chart import bar_chart_svg
from log import log

HEADER = ("measure", "program", "reference", "ratio", "goal")


def print_table(summary):
    rows = summary.rows
    widths = [max(len(str(r[i])) for r in rows + [HEADER]) for i in range(5)]
    print()
    print("  ".join(h.ljust(w) for h, w in zip(HEADER, widths)))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)))
    print()
    for note in summary.notes:
        print(note)


def write_results(summary, folder, shape, command):
    """bench-SHAPE.md and its chart bench-SHAPE.svg in `folder`."""
    folder.mkdir(parents=True, exist_ok=True)
    name = f"bench-{shape}"
    (folder / f"{name}.svg").write_text(bar_chart_svg(summary.bars), encoding="utf-8")
    lines = [f"# Benchmark: Qwen3 {shape} shape", "",
             f"{datetime.date.today().isoformat()}, `{command}`", "",
             "| " + " | ".join(HEADER) + " |", "|" + "---|" * 5]
    lines += ["| " + " | ".join(str(c) for c in r) + " |" for r in summary.rows]
    lines += ["", f"![ratios]({name}.svg)", ""] + [f"- {n}" for n in summary.notes] + [""]
    (folder / f"{name}.md").write_text("\n".join(lines), encoding="utf-8")
    log(f"wrote {folder / name}.md and .svg")
