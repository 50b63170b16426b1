"""The game's side of the oracle's frame protocol.

Requests: "FCQ1", question length, three card codes (unsigned 32-bit little
endian), then the question in code page 1251. Replies: "FCR1", status, text
length, then the text in code page 1251.
"""
import os
import select
import struct
import time

REQUEST_MAGIC = b"FCQ1"
REPLY_MAGIC = b"FCR1"
REPLY_HEADER_SIZE = 12
MAX_REPLY_TEXT = 8192

READY, COMPLETE, ERROR, TRUNCATED = 0, 1, 2, 3
STATUS_NAMES = {READY: "ready", COMPLETE: "complete", ERROR: "error", TRUNCATED: "truncated"}


def request(question, cards, magic=REQUEST_MAGIC, length=None):
    """Returns the bytes of one request frame.

    `question` is bytes in code page 1251; `length` overrides the length field
    (to build malformed frames in tests).
    """
    if length is None:
        length = len(question)
    return magic + struct.pack("<4I", length, *cards) + question


def read_exactly(stream, count, timeout=None, what="the bytes"):
    """Reads `count` bytes, or returns what arrived before the end of input.

    With a `timeout` in seconds, raises TimeoutError naming `what` when they
    have not all arrived in that time. The stream is then read through its
    descriptor, past its own buffer: read it only this way until its end.
    """
    deadline = None if timeout is None else time.monotonic() + timeout
    data = b""
    while len(data) < count:
        if deadline is None:
            chunk = stream.read(count - len(data))
        else:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([stream], [], [], remaining)[0]:
                raise TimeoutError(f"{what} did not come within {timeout} s "
                                   f"({len(data)} of {count} bytes arrived)")
            chunk = os.read(stream.fileno(), count - len(data))
        if not chunk:
            break
        data += chunk
    return data


class ProtocolError(Exception):
    pass


def read_reply(stream, timeout=None, what="the reply"):
    """Reads one reply frame: returns (status, text bytes), or None when the
    stream ends before a header starts. Raises ProtocolError on a cut or
    malformed frame; with a `timeout`, TimeoutError as read_exactly does."""
    header = read_exactly(stream, REPLY_HEADER_SIZE, timeout, f"the header of {what}")
    if not header:
        return None
    if len(header) < REPLY_HEADER_SIZE:
        raise ProtocolError(f"reply header cut after {len(header)} bytes: {header!r}")
    magic, status, length = header[:4], *struct.unpack("<2I", header[4:])
    if magic != REPLY_MAGIC:
        raise ProtocolError(f"bad reply magic {header!r}")
    if length > MAX_REPLY_TEXT:
        raise ProtocolError(f"reply text length {length} exceeds {MAX_REPLY_TEXT}")
    text = read_exactly(stream, length, timeout, f"the text of {what}")
    if len(text) < length:
        raise ProtocolError(f"reply text cut after {len(text)} of {length} bytes")
    return status, text


def read_to_end(stream, timeout, what="the end of the output"):
    """Reads until the end of input through the stream's descriptor; raises
    TimeoutError naming `what` when the end has not come within `timeout` s."""
    deadline = time.monotonic() + timeout
    data = b""
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([stream], [], [], remaining)[0]:
            raise TimeoutError(f"{what} did not come within {timeout} s "
                               f"({len(data)} bytes arrived)")
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            return data
        data += chunk


def to_1251(text):
    """UTF-8 str to code page 1251 bytes; unmappable characters become '?'."""
    return text.encode("cp1251", errors="replace")


def from_1251(data):
    """Code page 1251 bytes to str. Byte 0x98, undefined in the code page,
    decodes to U+0098 as the Windows converter does."""
    return "".join("\u0098" if b == 0x98 else bytes([b]).decode("cp1251") for b in data)


# The punctuation that replies carry as ASCII instead of its code page 1251 form.
REPLY_FOLDING = str.maketrans({"\u2011": "-", "\u2013": "-", "\u2014": "-",
                               "\u201c": '"', "\u201d": '"', "\u00ab": '"', "\u00bb": '"',
                               "\u2018": "'", "\u2019": "'", "\u00a0": " "})


def reply_text(text):
    """The text bytes of the reply the oracle sends for `text` (str): folded,
    in code page 1251, cut at 8192 bytes, control bytes other than LF blanked."""
    converted = to_1251(text.translate(REPLY_FOLDING))[:MAX_REPLY_TEXT]
    return bytes(b if b >= 0x20 or b == 0x0A else 0x20 for b in converted)


def expected_text(fixtures, name):
    """The reply text for the scripted answer of the fixture model `name`,
    which the folder `fixtures` holds as `name`.answer.txt (UTF-8)."""
    return reply_text((fixtures / f"{name}.answer.txt").read_bytes().decode("utf-8"))
