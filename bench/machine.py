"""The machine the benchmark runs on."""
import os
import pathlib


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
