"""Measurements kept apart from other work on a shared machine."""
import os
import pathlib
import resource
import time

from log import log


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

    def wait_quiet(self, pids=()):
        """Returns once other processes keep at most `limit` cores busy, or
        after `wait` seconds (saying so)."""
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
            self.wait_quiet(pids)
            a = self._snapshot(pids)
            result = run()
            others = self._others(a, self._snapshot(pids))
            if others <= self.limit or attempt == self.tries:
                if others > self.limit:
                    log(f"{label}: kept although others used {others:.1f} cores meanwhile")
                self.accepted.append(others)
                return result
            log(f"{label}: other processes used {others:.1f} cores meanwhile; measuring again")
