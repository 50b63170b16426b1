"""The engine's settings as load_floor reports them on its ready line, so
that the benchmark sizes its work and drives llama.cpp's own tools as the
engine does, with no copy of the engine's numbers here."""
import dataclasses
import subprocess

from log import BenchError


@dataclasses.dataclass(frozen=True)
class Settings:
    threads: int  # the engine's thread count on the machine load_floor ran on
    context: int  # positions of the context
    batch: int  # the batch and micro-batch size
    answer: int  # the most tokens one answer generates
    top_k: int
    top_p: float
    temperature: float


def parse_ready(line):
    """The settings on load_floor's ready line; BenchError when a field is
    missing or the line is not its ready line."""
    words = line.split()
    try:
        if not words or words[0] != "ready":
            raise ValueError("not the ready line")
        fields = dict(word.split("=", 1) for word in words[1:])
        return Settings(**{f.name: f.type(fields[f.name]) for f in dataclasses.fields(Settings)})
    except (KeyError, ValueError) as error:
        raise BenchError(f"load_floor printed {line.strip()!r} ({error})") from None


def floor_settings(command):
    """Runs load_floor (`command`: its path and model, behind any launcher) and
    returns the settings it reports."""
    out = subprocess.run(command, input=b"", capture_output=True, check=True).stdout
    return parse_ready(out.decode(errors="replace").split("\n", 1)[0])
