"""One start of the library's floor (load_floor), one conversation with the
program or its probe build, and the engine's prompt tokens of it."""
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tools"))
import oracle_frames as frames  # noqa: E402
from log import BenchError  # noqa: E402
from process_memory import memory_map, wait_rss  # noqa: E402
from settings import parse_ready  # noqa: E402
from workload import FIRST, FOLLOW_UP  # noqa: E402


def run_floor(floor, model, stderr_path):
    """One start of the floor: returns (seconds to its ready line, peak RSS, the engine's
    settings, sizes, memory map)."""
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
    if code != 0 or not ready:
        raise BenchError(f"load_floor failed (exit code {code}); see {stderr_path}")
    fields = dict(item.split("=") for item in sizes.split()[1:])
    return elapsed, rss, parse_ready(ready), {k: int(v) for k, v in fields.items()}, memory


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
