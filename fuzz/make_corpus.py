#!/usr/bin/env python3
"""Builds the seed corpora of the fuzz targets from the example data, the files written inline
in the tests, the viewer's test reports and a few small generated files, one folder per kind
of input under OUT_DIR:

  data    "answers NUL data": the answers to the prompts after the file name, then the data
          file (the input and run targets)
  csv     "roles NUL csv": the columns' roles (outcomes, nominal, ordinal, ignored, missing
          code, see fuzz_csv.cpp), then the CSV file
  report  a report file "infor" as it is, or cut short
  names   a names file

Usage: make_corpus.py OUT_DIR [NALVO_GEN]"""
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


def literals(sub=""):
    """Every string literal (adjacent ones joined) of the tests under tests/SUB."""
    for dirpath, _, files in os.walk(os.path.join(ROOT, "tests", sub)):
        for name in sorted(files):
            if not name.endswith(".cpp"):
                continue
            text = open(os.path.join(dirpath, name), encoding="utf-8").read()
            # Adjacent literals separated only by white space form one string.
            for group in re.finditer(r'(?:"(?:[^"\\\n]|\\.)*"\s*)+', text):
                yield b"".join(decode(m.group(1)) for m in LITERAL.finditer(group.group(0)))


def test_literals():
    """The literals that read like a data file."""
    return (data for data in literals() if HEADER.match(data))


def csv_seeds():
    example = open(os.path.join(ROOT, "examples", "data.csv"), "rb").read()
    head = b"".join(example.splitlines(keepends=True)[:120])
    yield b"asthma,eczema,rhinitis region - id", head
    yield b"asthma - age,income_band id - strict", head
    yield b"asthma region - id -9", head.replace(b"\n", b"\r\n")
    # The tests' CSV texts: a header line with a comma in it.
    for sub in ("run", "predict"):
        for data in literals(sub):
            first = data.split(b"\n", 1)[0]
            if b"," in first and b":" not in first and b"\n" in data and not HEADER.match(data):
                yield b"y - - id", data
                yield b"y kind - id", data


def report_seeds():
    folder = os.path.join(ROOT, "tests", "data", "view")
    for name in sorted(os.listdir(folder)):
        if name.endswith(".infor"):
            text = open(os.path.join(folder, name), "rb").read()
            yield text
            yield text[: len(text) // 2]


def names_seeds():
    yield open(os.path.join(ROOT, "tests", "data", "view", "names.txt"), "rb").read()
    yield b"\xEF\xBB\xBFage\r\n score \r\n\r\n"
    yield b"a\n\nb\n"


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


def write(out, kind, seeds):
    folder = os.path.join(out, kind)
    os.makedirs(folder, exist_ok=True)
    for seed in seeds:
        with open(os.path.join(folder, hashlib.sha1(seed).hexdigest()), "wb") as f:
            f.write(seed)
    print("%d %s seeds in %s" % (len(seeds), kind, folder))


def main():
    out = sys.argv[1]
    seeds = []
    answers = open(os.path.join(ROOT, "examples", "answers.txt"), "rb").read().split(b"\n", 1)[1]
    seeds.append((answers, open(os.path.join(ROOT, "examples", "data.txt"), "rb").read()))
    for data in test_literals():
        seeds.append((b"0 2 1\n", data))
        seeds.append((b"1 -9 2 1\n", data))
    if len(sys.argv) > 2:
        seeds.extend(generated(sys.argv[2]))
    write(out, "data", [answers + b"\0" + data for answers, data in seeds])
    write(out, "csv", [roles + b"\0" + data for roles, data in csv_seeds()])
    write(out, "report", list(report_seeds()))
    write(out, "names", list(names_seeds()))


if __name__ == "__main__":
    main()
