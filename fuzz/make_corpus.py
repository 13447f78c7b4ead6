#!/usr/bin/env python3
"""Builds the seed corpus of the fuzz targets from the example data, the data files written
inline in the tests, and a few small generated files.

A seed is "answers NUL data": the answers to the prompts after the file name, then the data
file. Usage: make_corpus.py OUT_DIR [NALVO_GEN]"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Three integers then more tokens: the start of a data file.
HEADER = re.compile(rb"^\s*-?\d+\s+-?\d+\s+-?\d+\s")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
ESCAPES = {"n": b"\n", "t": b"\t", "r": b"\r", "0": b"\0", "\\": b"\\", '"': b'"', "'": b"'"}


def decode(body):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode()
            i += 1
        elif body[i + 1] == "x":
            m = re.match(r"[0-9a-fA-F]{1,2}", body[i + 2:])
            out.append(int(m.group(0), 16))
            i += 2 + len(m.group(0))
        else:
            out += ESCAPES.get(body[i + 1], body[i + 1].encode())
            i += 2
    return bytes(out)


def test_literals():
    """Every string literal (adjacent ones joined) of the tests that reads like a data file."""
    for dirpath, _, files in os.walk(os.path.join(ROOT, "tests")):
        for name in sorted(files):
            if not name.endswith(".cpp"):
                continue
            text = open(os.path.join(dirpath, name), encoding="utf-8").read()
            # Adjacent literals separated only by white space form one string.
            for group in re.finditer(r'(?:"(?:[^"\\\n]|\\.)*"\s*)+', text):
                data = b"".join(decode(m.group(1)) for m in LITERAL.finditer(group.group(0)))
                if HEADER.match(data):
                    yield data


def generated(gen):
    configs = [
        ["--cases", "200", "--outcomes", "2", "--depth", "1"],
        ["--cases", "300", "--outcomes", "3", "--missing-rate", "0.1"],
        ["--cases", "250", "--outcomes", "1", "--nominal", "1", "--categories", "6", "--ignored", "1"],
        ["--cases", "150", "--outcomes", "4", "--continuous", "1", "--ordinal", "1", "--nominal", "0",
         "--missing-rate", "0.2", "--missing-code", "-1"],
    ]
    with tempfile.TemporaryDirectory() as tmp:
        for i, args in enumerate(configs):
            prefix = os.path.join(tmp, "g%d" % i)
            subprocess.run([gen, *args, "--folds", "3", "--reps", "1", "--out", prefix],
                           check=True, stdout=subprocess.DEVNULL)
            answers = open(prefix + "-answers.txt", "rb").read().split(b"\n", 1)[1]
            yield answers, open(prefix + ".txt", "rb").read()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = []
    answers = open(os.path.join(ROOT, "examples", "answers.txt"), "rb").read().split(b"\n", 1)[1]
    seeds.append((answers, open(os.path.join(ROOT, "examples", "data.txt"), "rb").read()))
    for data in test_literals():
        seeds.append((b"0 2 1\n", data))
        seeds.append((b"1 -9 2 1\n", data))
    if len(sys.argv) > 2:
        seeds.extend(generated(sys.argv[2]))
    for answers, data in seeds:
        seed = answers + b"\0" + data
        with open(os.path.join(out, hashlib.sha1(seed).hexdigest()), "wb") as f:
            f.write(seed)
    print("%d seeds in %s" % (len(seeds), out))


if __name__ == "__main__":
    main()
