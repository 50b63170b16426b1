"""llama.cpp's own tools on the same work: llama-bench's throughput and
llama-server's follow-up with its prompt cache."""
import json
import os
import pathlib
import signal
import socket
import subprocess
import time
import urllib.request

from log import BenchError, log
from program_runs import count_tokens
from workload import MODEL


def llama_bench_command(binary, model, prompt, gen, depths, settings):
    """llama-bench on pp `prompt` and tg `gen` at each of `depths`, with the
    engine's batch sizes and thread count, once, as JSON."""
    return [str(binary), "-m", str(model), "-p", str(prompt), "-n", str(gen),
            "-d", ",".join(map(str, depths)), "-b", str(settings.batch),
            "-ub", str(settings.batch), "-t", str(settings.threads), "-ngl", "0", "-r", "1",
            "-o", "json"]


def shown_command(command):
    """A llama-bench command as the results show it: no paths."""
    return " ".join(["llama-bench", command[1], "MODEL", *command[3:]])


def run_llama_bench(command, log_path=None):
    """{(n_prompt, n_gen, depth): t/s} of one run of `command`; its messages
    are appended to `log_path` (dropped without one)."""
    with open(log_path or os.devnull, "ab") as err:
        out = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=err).stdout
    return {(t["n_prompt"], t["n_gen"], t["n_depth"]): t["avg_ts"] for t in json.loads(out)}


def llama_bench(binary, model, prompt, settings, log_path):
    """One repetition of pp `prompt` and a whole answer's tg at depths 0 and
    `prompt`: ({(n_prompt, n_gen, depth): t/s}, the command as shown)."""
    command = llama_bench_command(binary, model, prompt, settings.answer, (0, prompt), settings)
    return run_llama_bench(command, log_path), shown_command(command)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def post(url, body):
    request = urllib.request.Request(url, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=3600) as response:
        return json.loads(response.read())


def server_follow_ups(binary, folder, tokens_exe, settings, runs, workdir, meter):
    """llama-server with prompt caching on the same conversations, as raw
    prompts in the program's format, sampling as the engine does. Returns
    [(seconds, prompt tokens it decoded)] for the follow-ups."""
    port = free_port()
    threads = str(settings.threads)
    command = [binary, "-m", str(folder / MODEL), "-c", str(settings.context),
               "-b", str(settings.batch), "-ub", str(settings.batch), "-t", threads,
               "-tb", threads, "-ngl", "0", "-np", "1", "--host", "127.0.0.1", "--port", str(port)]
    log(" ".join(command))
    sampling = {"n_predict": settings.answer, "cache_prompt": True, "top_k": settings.top_k,
                "top_p": settings.top_p, "temperature": settings.temperature, "min_p": 0.0,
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
