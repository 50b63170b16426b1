#!/usr/bin/env python3
"""Fails when a binary holds any x86 instruction newer than AVX.

The program promises to run on any processor with AVX: its start-up test
checks AVX and nothing else, so a single FMA, F16C, AVX2, BMI, AVX-512 or
VNNI instruction anywhere in the binary could fault on a player's machine.

  avx_only_check.py [--objdump OBJDUMP] [--require-avx] FILE...

Disassembles each FILE (an executable, object or static library) in AT&T
syntax and prints every offending instruction with its location. Exits 1 if
any is found, 2 if a file cannot be disassembled, 0 otherwise. With
--require-avx, a file without a single 256-bit AVX instruction also fails:
it shows the check ran over the code that matters.
"""
import argparse
import re
import subprocess
import sys

FMA = ("vfmadd", "vfmsub", "vfnmadd", "vfnmsub", "vfmaddsub", "vfmsubadd")
F16C = ("vcvtph2ps", "vcvtps2ph")
# Integer AVX2 instructions that carry no ymm operand or whose name is not vp*.
AVX2_NAMES = ("vpbroadcast", "vpermd", "vpermq", "vperm2i128", "vinserti128",
              "vextracti128", "vbroadcasti128", "vpmaskmov", "vpsllv", "vpsrlv",
              "vpsrav", "vpblendd", "vgather", "vpgather")
# AVX (not AVX2) instructions whose names start with vp and take ymm registers.
AVX_VP_YMM = ("vptest", "vpermilps", "vpermilpd", "vperm2f128")
BMI = ("shlx", "shrx", "sarx", "rorx", "pdep", "pext", "mulx", "bzhi",
       "andn", "bextr", "blsi", "blsmsk", "blsr", "lzcnt")
VNNI = ("vpdpbusd", "vpdpwssd")
AVX512_REG = re.compile(r"%(zmm\d+|k[0-7]\b|[xy]mm(1[6-9]|2\d|3[01])\b)|\{%k[0-7]\}")

LINE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")


def offence(mnemonic, operands):
    """Returns the extension an instruction needs beyond AVX, or None."""
    m = mnemonic
    if m.startswith(("{vex}", "{evex}")):
        return "EVEX/VEX pseudo-prefix"
    if m.startswith(FMA):
        return "FMA"
    if m.startswith(F16C):
        return "F16C"
    if m.startswith(VNNI):
        return "VNNI"
    if AVX512_REG.search(operands):
        return "AVX-512"
    if m.startswith(AVX2_NAMES):
        return "AVX2"
    if m.startswith("vp") and "%ymm" in operands and not m.startswith(AVX_VP_YMM):
        return "AVX2"
    # AVX can broadcast only from memory; a register source is AVX2.
    if m.startswith(("vbroadcastss", "vbroadcastsd")) and operands.startswith("%xmm"):
        return "AVX2"
    if m.startswith("vmovntdqa") and "%ymm" in operands:
        return "AVX2"
    base = m.rstrip("lqwb") if m not in BMI else m
    if m in BMI or base in BMI:
        return "BMI"
    return None


def check(objdump, path):
    proc = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-M", "att", path],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        sys.stderr.write(f"{path}: {objdump} failed: {proc.stderr}")
        return None
    hits = []
    avx = 0
    where = path
    for line in proc.stdout.splitlines():
        if line.endswith(">:"):
            where = line
            continue
        if line.startswith("In archive") or line.endswith("file format"):
            continue
        if "file format" in line:
            where = line.split(":")[0]
            continue
        match = LINE.match(line)
        if not match:
            continue
        mnemonic, operands = match.group(2), match.group(3)
        if "%ymm" in operands:
            avx += 1
        ext = offence(mnemonic, operands)
        if ext:
            hits.append(f"{where} {match.group(1)}: {mnemonic} {operands}  [{ext}]")
    return hits, avx


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--require-avx", action="store_true")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    status = 0
    for path in args.files:
        result = check(args.objdump, path)
        if result is None:
            status = 2
            continue
        hits, avx = result
        for hit in hits[:50]:
            print(hit)
        if hits:
            print(f"{path}: {len(hits)} instruction(s) newer than AVX")
            status = max(status, 1)
        elif args.require_avx and avx == 0:
            print(f"{path}: no 256-bit AVX instruction at all")
            status = max(status, 1)
        else:
            print(f"{path}: AVX-only, no newer instruction ({avx} on ymm registers)")
    return status


if __name__ == "__main__":
    sys.exit(main())
