"""The memory of a child process: resident now, by kind of mapping, and at
its peak."""
import os
import pathlib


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
