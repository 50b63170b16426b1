"""The game's side of the oracle's frame protocol.

Requests: "FCQ1", question length, three card codes (unsigned 32-bit little
endian), then the question in code page 1251. Replies: "FCR1", status, text
length, then the text in code page 1251.
"""
import struct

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


def read_exactly(stream, count):
    """Reads `count` bytes, or returns what arrived before the end of input."""
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


class ProtocolError(Exception):
    pass


def read_reply(stream):
    """Reads one reply frame: returns (status, text bytes), or None when the
    stream ends before a header starts. Raises ProtocolError on a cut or
    malformed frame."""
    header = read_exactly(stream, REPLY_HEADER_SIZE)
    if not header:
        return None
    if len(header) < REPLY_HEADER_SIZE:
        raise ProtocolError(f"reply header cut after {len(header)} bytes: {header!r}")
    magic, status, length = header[:4], *struct.unpack("<2I", header[4:])
    if magic != REPLY_MAGIC:
        raise ProtocolError(f"bad reply magic {header!r}")
    if length > MAX_REPLY_TEXT:
        raise ProtocolError(f"reply text length {length} exceeds {MAX_REPLY_TEXT}")
    text = read_exactly(stream, length)
    if len(text) < length:
        raise ProtocolError(f"reply text cut after {len(text)} of {length} bytes")
    return status, text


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
