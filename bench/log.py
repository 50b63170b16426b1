"""The benchmark's messages on standard error, and its one kind of failure."""
import sys


class BenchError(Exception):
    pass


def log(message):
    print(f"bench: {message}", file=sys.stderr, flush=True)
