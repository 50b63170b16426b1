#!/usr/bin/env python3
"""End-to-end tests of the oracle through its real executable and channel.

Each test copies the program into a fresh folder beside its data files and a
generated fixture model, starts it as the game would, and checks the bytes on
its standard output and its exit code.

Configured by the environment:
  ORACLE_PROGRAM   the executable under test (required)
  ORACLE_LAUNCHER  a command prefix to run it with, e.g. "wine" (optional)
  ORACLE_FIXTURES  the folder of generated fixture models (required)
  ORACLE_DATA      the folder holding a sample system-prompt.txt and cards.txt (required)
  ORACLE_QEMU      qemu-x86_64, to run the processor tests (optional)

  oracle_e2e.py [unittest arguments, e.g. a class name]
"""
import array
import fcntl
import os
import pathlib
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import oracle_frames as frames  # noqa: E402

PROGRAM = os.environ.get("ORACLE_PROGRAM", "")
LAUNCHER = shlex.split(os.environ.get("ORACLE_LAUNCHER", ""))
FIXTURES = pathlib.Path(os.environ.get("ORACLE_FIXTURES", "."))
DATA = pathlib.Path(os.environ.get("ORACLE_DATA", "."))
QEMU = os.environ.get("ORACLE_QEMU", "")
MODEL_NAME = "models/fortune-qwen3-4b-q4_k_m.gguf"
# Every install lies in a folder whose name no ANSI code page of a Western
# system holds: on Windows the program must find its folder, open its data
# files and hand the model path to the library in Unicode.
INSTALL_NAME = "Оракул игры"
# Seconds that a frame, or the end of the program, may take to come before the
# test fails naming what it waited for: several times the longest wait seen
# with the groups run side by side on two processors (7 s natively and under
# qemu, 10 s under Wine on a loaded machine).
TIMEOUT = 60 if LAUNCHER else 30

READY_FRAME = b"FCR1" + bytes(8)
AVX_TEXT = b"This local model requires an AVX-capable CPU and OS."
GOOD_CARDS = (3, 26, 40)


def error_frame(message):
    return b"FCR1" + struct.pack("<2I", frames.ERROR, len(message)) + message


def expected_text(name):
    return frames.expected_text(FIXTURES, name)


def end(proc):
    """Kills a program that still runs, and waits for it."""
    if proc.poll() is None:
        proc.kill()
    proc.wait(timeout=TIMEOUT)


def small_output_pipe():
    """A pipe of 4096 bytes, less than a long reply, its write end non-blocking."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    return read_end, write_end


def bytes_waiting(stream):
    """The number of bytes waiting to be read from a pipe."""
    count = array.array("i", [0])
    fcntl.ioctl(stream.fileno(), termios.FIONREAD, count)
    return count[0]


def wait_for(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what} did not happen within {TIMEOUT} s")
        time.sleep(0.01)


def processor_seconds(pid):
    """The processor time, user and system, that a process and the processes
    below it (a launcher's) have spent so far."""
    parents, spent = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # ended meanwhile
        parents[int(entry)] = int(fields[1])
        spent[int(entry)] = int(fields[11]) + int(fields[12])
    family = {pid}
    while True:
        below = {child for child, parent in parents.items() if parent in family} - family
        if not below:
            break
        family |= below
    return sum(spent.get(member, 0) for member in family) / os.sysconf("SC_CLK_TCK")


def parse_frames(data):
    """Splits standard output into frames; fails on a cut frame or stray bytes."""
    out = []
    while data:
        if len(data) < 12 or data[:4] != b"FCR1":
            raise AssertionError(f"standard output holds a non-frame: {data[:40]!r}")
        status, length = struct.unpack("<2I", data[4:12])
        if len(data) < 12 + length:
            raise AssertionError(f"cut frame: {data[:40]!r}")
        out.append((status, data[12:12 + length]))
        data = data[12 + length:]
    return out


class Folder:
    """A folder laid out like a game's install: the program, its data, a model."""

    def __init__(self, model="english", system_prompt=None, cards=None, omit=()):
        self.tmp = tempfile.TemporaryDirectory(prefix="oracle-e2e-")
        self.path = pathlib.Path(self.tmp.name) / INSTALL_NAME
        self.path.mkdir()
        self.program = self.path / pathlib.Path(PROGRAM).name
        # A copy, not a link: the program finds its data beside its resolved path.
        shutil.copy2(PROGRAM, self.program)
        files = {
            "system-prompt.txt": system_prompt if system_prompt is not None
            else (DATA / "system-prompt.txt").read_bytes(),
            "cards.txt": cards if cards is not None else (DATA / "cards.txt").read_bytes(),
        }
        for name, content in files.items():
            if name not in omit:
                (self.path / name).write_bytes(content)
        if model and MODEL_NAME not in omit:
            (self.path / "models").mkdir()
            shutil.copy2(FIXTURES / f"{model}.gguf", self.path / MODEL_NAME)

    def close(self):
        self.tmp.cleanup()


class Session:
    """A running program with pipes on its standard streams; close() ends it
    and closes them."""

    def __init__(self, folder, launcher=None, stdout=subprocess.PIPE):
        command = (LAUNCHER if launcher is None else launcher) + [str(folder.program)]
        # Started from another folder, as a game would: the data files are
        # found beside the executable, not in the working folder.
        self.proc = subprocess.Popen(command, cwd=folder.path.parent, stdin=subprocess.PIPE,
                                     stdout=stdout, stderr=subprocess.PIPE)
        self.stderr = b""
        self.replies = 0
        self._drain = threading.Thread(target=self._read_stderr, daemon=True)
        self._drain.start()

    def _read_stderr(self):
        self.stderr = self.proc.stderr.read()

    def send(self, data, pieces=None):
        """Writes bytes; with `pieces`, in pieces of that size with pauses."""
        if pieces is None:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()
            return
        for i in range(0, len(data), pieces):
            self.proc.stdin.write(data[i:i + pieces])
            self.proc.stdin.flush()
            time.sleep(0.002)

    def ready(self):
        """The first 12 bytes of standard output, where the ready frame belongs."""
        return frames.read_exactly(self.proc.stdout, 12, TIMEOUT, "the ready frame")

    def reply(self):
        self.replies += 1
        return frames.read_reply(self.proc.stdout, TIMEOUT, f"reply {self.replies}")

    def close_input(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass

    def _rest(self):
        if not self.proc.stdout:
            return b""
        return frames.read_to_end(self.proc.stdout, TIMEOUT, "the end of standard output")

    def finish(self):
        """Closes standard input; returns (exit code, the rest of standard output)."""
        self.close_input()
        rest = self._rest()
        code = self.proc.wait(timeout=TIMEOUT)
        self._drain.join(timeout=TIMEOUT)
        return code, rest

    def wait(self):
        """Waits for the program to end on its own, input still open."""
        code = self.proc.wait(timeout=TIMEOUT)
        rest = self._rest()
        self.close_input()
        return code, rest

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=TIMEOUT)
        self._drain.join(timeout=TIMEOUT)
        self.close_input()
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream:
                stream.close()


def ask(question, cards=GOOD_CARDS):
    return frames.request(question, cards)


class OracleTest(unittest.TestCase):
    model = "english"

    def folder(self, **kwargs):
        kwargs.setdefault("model", self.model)
        folder = Folder(**kwargs)
        self.addCleanup(folder.close)
        return folder

    def session(self, folder, **kwargs):
        session = Session(folder, **kwargs)
        self.addCleanup(session.close)
        return session

    def started(self, folder=None, launcher=None):
        session = self.session(folder or self.folder(), launcher=launcher)
        self.assertEqual(session.ready(), READY_FRAME, session.stderr[-2000:])
        return session


class StartUp(OracleTest):
    def test_ready_frame_then_end_of_input_exits_0(self):
        session = self.started()
        self.assertEqual(session.finish(), (0, b""))

    def test_start_up_failures_send_one_error_frame_and_exit_1(self):
        big = b"x" * 32769
        cases = [
            ("no system prompt", dict(omit=("system-prompt.txt",)), b"Missing local prompt data."),
            ("no catalogue", dict(omit=("cards.txt",)), b"Missing local prompt data."),
            ("big system prompt", dict(system_prompt=big), b"Prompt data is too large."),
            ("big catalogue", dict(cards=big), b"Prompt data is too large."),
            ("21 cards", dict(cards=b"\n".join(b"c%d" % i for i in range(21))), b"Invalid tarot catalogue."),
            ("no model", dict(omit=(MODEL_NAME,)), b"Local model is missing or cannot be loaded."),
            ("corrupt model", dict(model="corrupt"), b"Local model is missing or cannot be loaded."),
        ]
        for name, kwargs, message in cases:
            with self.subTest(name):
                session = self.session(self.folder(**kwargs))
                code, out = session.wait()
                self.assertEqual((code, out), (1, error_frame(message)))

    def test_closed_output_before_ready_exits_0_without_reading(self):
        folder = self.folder()
        # Standard output is a pipe whose reader is gone before the program writes.
        read_end, write_end = os.pipe()
        os.close(read_end)
        session = self.session(folder, stdout=write_end)
        os.close(write_end)
        # Input stays open: a program that read it would hang here.
        self.assertEqual(session.proc.wait(timeout=TIMEOUT), 0)
        session.close_input()

    def test_closed_output_on_start_up_failure_still_exits_1(self):
        folder = self.folder(omit=("cards.txt",))
        read_end, write_end = os.pipe()
        os.close(read_end)
        session = self.session(folder, stdout=write_end)
        os.close(write_end)
        self.assertEqual(session.proc.wait(timeout=TIMEOUT), 1)
        session.close_input()

    def test_only_frames_reach_standard_output(self):
        # The library's own messages stay on standard error.
        session = self.started()
        session.send(ask(b"Will it rain?"))
        code, rest = session.finish()
        self.assertEqual(code, 0)
        replies = parse_frames(rest)
        self.assertEqual([s for s, _ in replies], [frames.COMPLETE])
        self.assertNotEqual(session.stderr, b"", "the library normally logs the model load")


    def test_replies_that_cannot_be_written_exit_0(self):
        # The English model answers; the other one's empty answer is an error.
        for name, model in [("answer reply", "english"), ("error reply", "eog-first")]:
            with self.subTest(name):
                session = self.started(self.folder(model=model))
                # The game stops reading; input stays open, so only the
                # failed reply can end the program.
                session.proc.stdout.close()
                session.send(ask(b"Anyone there?"))
                self.assertEqual(session.proc.wait(timeout=TIMEOUT), 0)
                session.close_input()

    def test_non_blocking_pipes_work_as_blocking_ones(self):
        # A game may hand over its pipes in non-blocking mode. The program must
        # wait on them as on any pipe, without spinning: for a request on an
        # empty input, and for room on an output smaller than the reply.
        folder = self.folder(model="long-answer")
        input_read, input_write = os.pipe()
        output_read, output_write = small_output_pipe()
        os.set_blocking(input_read, False)
        proc = subprocess.Popen(LAUNCHER + [str(folder.program)], cwd=folder.path.parent,
                                stdin=input_read, stdout=output_write,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(end, proc)
        os.close(input_read)
        os.close(output_write)
        with os.fdopen(input_write, "wb", buffering=0) as game_input, \
                os.fdopen(output_read, "rb", buffering=0) as game_output:
            self.assertEqual(frames.read_exactly(game_output, 12, TIMEOUT, "the ready frame"),
                             READY_FRAME)
            before = processor_seconds(proc.pid)
            time.sleep(1)
            idle = processor_seconds(proc.pid) - before
            self.assertIsNone(proc.poll(), "the program waits for a request")
            self.assertLess(idle, 0.1, "processor seconds spent waiting 1 s for a request")
            game_input.write(ask(b"Tell me everything."))
            time.sleep(1)
            self.assertEqual(frames.read_reply(game_output, TIMEOUT),
                             (frames.COMPLETE, expected_text("long-answer")))
            game_input.close()
            self.assertEqual(frames.read_to_end(game_output, TIMEOUT), b"")
        self.assertEqual(proc.wait(timeout=TIMEOUT), 0)

    def test_reader_leaving_while_the_program_waits_for_room_exits_0(self):
        # The reply's text is larger than the game's non-blocking pipe; the
        # game reads the header, lets the text fill the pipe and closes its
        # end while the program waits for room for the rest.
        output_read, output_write = small_output_pipe()
        session = self.session(self.folder(model="long-answer"), stdout=output_write)
        os.close(output_write)
        with os.fdopen(output_read, "rb", buffering=0) as game_output:
            self.assertEqual(frames.read_exactly(game_output, 12, TIMEOUT, "the ready frame"),
                             READY_FRAME)
            session.send(ask(b"Tell me everything."))
            header = frames.read_exactly(game_output, 12, TIMEOUT, "the reply's header")
            self.assertEqual(header, b"FCR1" + struct.pack("<2I", frames.COMPLETE, 8192))
            wait_for(lambda: bytes_waiting(game_output) == 4096, "4096 bytes of text")
            time.sleep(0.2)
        self.assertEqual(session.wait(), (0, b""))


class Framing(OracleTest):
    def test_end_of_input_mid_frame_exits_0_without_reply(self):
        header = ask(b"Hello?")[:20]
        for name, data in [("nothing", b""), ("10 header bytes", header[:10]),
                           ("inside the question", header + b"Hel")]:
            with self.subTest(name):
                session = self.started()
                session.send(data)
                self.assertEqual(session.finish(), (0, b""))

    def test_malformed_requests_exit_2_without_reply_or_reading_on(self):
        good = ask(b"Hello?")
        cases = []
        for i in range(4):
            magic = bytearray(b"FCQ1")
            magic[i] ^= 0x01
            cases.append((f"magic byte {i}", bytes(magic) + good[4:20]))
        cases += [
            ("lower-case magic", b"fcq1" + good[4:20]),
            ("last digit", b"FCQ2" + good[4:20]),
            ("length 0", frames.request(b"", GOOD_CARDS)[:20]),
            ("length 769", frames.request(b"", GOOD_CARDS, length=769)),
            ("code 44", frames.request(b"", (3, 44, 40), length=6)),
            ("code 0xFFFFFFFF", frames.request(b"", (0xFFFFFFFF, 1, 2), length=6)),
            ("cards 0 21 43", frames.request(b"", (0, 21, 43), length=6)),
        ]
        for a, b in [(0, 1), (0, 2), (1, 2)]:
            cards = [5, 6, 7]
            cards[a], cards[b] = 3, 25
            cases.append((f"3 and 25 in places {a + 1},{b + 1}",
                          frames.request(b"", cards, length=6)))
        for name, header in cases:
            with self.subTest(name):
                session = self.started()
                # Only the header: a program that waited for the question would hang.
                session.send(header)
                self.assertEqual(session.wait(), (2, b""))

    def test_nul_in_question_exits_2_after_reading_it(self):
        for name, question in [("first", b"\0bc"), ("middle", b"a\0c"), ("last", b"ab\0")]:
            with self.subTest(name):
                session = self.started()
                session.send(ask(question))
                self.assertEqual(session.wait(), (2, b""))

    def test_header_one_byte_at_a_time(self):
        session = self.started()
        session.send(ask(b"Slowly?"), pieces=1)
        self.assertEqual(session.reply(), (frames.COMPLETE, expected_text("english")))
        self.assertEqual(session.finish(), (0, b""))

    def test_queued_requests_get_replies_in_order(self):
        session = self.started()
        session.send(ask(b"One?") + ask(b"Two?", (43, 0, 1)))
        self.assertEqual(session.reply(), (frames.COMPLETE, expected_text("english")))
        self.assertEqual(session.reply(), (frames.COMPLETE, expected_text("english")))
        self.assertEqual(session.finish(), (0, b""))

    def test_good_request_then_malformed_one(self):
        session = self.started()
        session.send(ask(b"One?") + b"FCQ0" + bytes(16))
        self.assertEqual(session.reply(), (frames.COMPLETE, expected_text("english")))
        self.assertEqual(session.wait(), (2, b""))

    def test_question_lengths_1_and_768_are_served(self):
        session = self.started()
        session.send(ask(b"?") + ask(b"a" * 768))
        self.assertEqual(session.reply()[0], frames.COMPLETE)
        self.assertEqual(session.reply()[0], frames.COMPLETE)
        self.assertEqual(session.finish(), (0, b""))


class Answers(OracleTest):
    def test_russian_round_trip_through_code_page_1251(self):
        session = self.started(self.folder(model="russian"))
        question = "Что меня ждёт?".encode("cp1251")
        session.send(ask(question))
        status, text = session.reply()
        self.assertEqual(status, frames.COMPLETE)
        self.assertEqual(text, expected_text("russian"))
        self.assertTrue(any(b >= 0xC0 for b in text), "Cyrillic letters cross as 1251 bytes")
        self.assertEqual(session.finish(), (0, b""))

    def test_token_limit_gives_status_3(self):
        session = self.started(self.folder(model="cycle"))
        session.send(ask(b"Forever?"))
        status, text = session.reply()
        self.assertEqual(status, frames.TRUNCATED)
        self.assertEqual(text, expected_text("cycle"))
        self.assertEqual(session.finish(), (0, b""))

    def test_long_answer_is_cut_at_8192_and_control_bytes_blanked(self):
        session = self.started(self.folder(model="long-answer"))
        session.send(ask(b"Tell me everything."))
        status, text = session.reply()
        raw = (FIXTURES / "long-answer.answer.txt").read_bytes()
        self.assertGreater(len(frames.to_1251(raw.decode("utf-8"))), 8192)
        self.assertTrue(any(b in raw[:8192] for b in b"\t\r\x1b"), "the fixture carries control bytes")
        self.assertEqual(len(text), 8192)
        self.assertEqual((status, text), (frames.COMPLETE, expected_text("long-answer")))
        self.assertEqual(session.finish(), (0, b""))

    def fits(self, prompt):
        """Whether one request fits beside `prompt` in a fresh conversation."""
        session = self.started(self.folder(system_prompt=prompt))
        session.send(ask(b"First?"))
        status, _ = session.reply()
        session.finish()
        return status == frames.COMPLETE

    def test_failed_answer_gives_error_then_serves_with_empty_history(self):
        # Find the longest system prompt that leaves room for one request but,
        # with the earlier exchange added, not for a second one.
        words = lambda n: b"hello" + b" hello" * n  # one token a word
        low, high = 3200, 3600
        self.assertTrue(self.fits(words(low)))
        self.assertFalse(self.fits(words(high)))
        while high - low > 1:
            middle = (low + high) // 2
            low, high = (middle, high) if self.fits(words(middle)) else (low, middle)
        session = self.started(self.folder(system_prompt=words(low)))
        session.send(ask(b"First?"))
        self.assertEqual(session.reply(), (frames.COMPLETE, expected_text("english")))
        session.send(ask(b"First?"))
        self.assertEqual(session.reply(), (frames.ERROR, b"Question is too long."))
        # The failure reset the conversation, so the same request fits again.
        session.send(ask(b"First?"))
        self.assertEqual(session.reply(), (frames.COMPLETE, expected_text("english")))
        self.assertEqual(session.finish(), (0, b""))

    def test_empty_answer_is_an_error_reply_and_the_loop_goes_on(self):
        session = self.started(self.folder(model="eog-first"))
        session.send(ask(b"Anything?") + ask(b"Anything?"))
        self.assertEqual(session.reply(), (frames.ERROR, b"The model returned an empty answer."))
        self.assertEqual(session.reply(), (frames.ERROR, b"The model returned an empty answer."))
        self.assertEqual(session.finish(), (0, b""))


@unittest.skipUnless(QEMU and not LAUNCHER, "needs ORACLE_QEMU and a native program")
class Processor(OracleTest):
    def test_full_reading_on_a_processor_with_avx_and_nothing_newer(self):
        session = self.started(self.folder(model="russian"), launcher=[QEMU, "-cpu", "SandyBridge"])
        session.send(ask("Что меня ждёт?".encode("cp1251")))
        self.assertEqual(session.reply(), (frames.COMPLETE, expected_text("russian")))
        self.assertEqual(session.finish(), (0, b""))

    def test_processor_without_avx_is_refused_before_anything_else(self):
        # No data files at all: the refusal comes before any file is opened,
        # and input stays open: it comes without reading it either.
        folder = self.folder(model=None, omit=("system-prompt.txt", "cards.txt"))
        session = self.session(folder, launcher=[QEMU, "-cpu", "Westmere"])
        code, out = session.wait()
        self.assertEqual(len(out), 64)
        self.assertEqual((code, out), (1, error_frame(AVX_TEXT)))

    def test_processor_refusal_with_closed_output_still_exits_1(self):
        folder = self.folder(model=None, omit=("system-prompt.txt", "cards.txt"))
        read_end, write_end = os.pipe()
        os.close(read_end)
        session = self.session(folder, launcher=[QEMU, "-cpu", "Westmere"], stdout=write_end)
        os.close(write_end)
        self.assertEqual(session.proc.wait(timeout=TIMEOUT), 1)
        session.close_input()


if __name__ == "__main__":
    if not PROGRAM:
        sys.exit("ORACLE_PROGRAM is not set")
    unittest.main()
