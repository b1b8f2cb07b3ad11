#!/usr/bin/env python3
"""Independent readers of the grid's export formats, for the tests.

    grid_readers.py csv FILE      Python's csv module (code page 932, ";")
    grid_readers.py text FILE     a plain split at CR LF and tab
    grid_readers.py gridbif FILE  the GRIDBIF layout read field by field

Each row is printed on a line of its own, its cells separated by one space. A text cell is
printed as the hexadecimal of its code page 932 bytes ("-" when empty); a GRIDBIF cell as
"i:N" (integer), "d:X" (double, Python's repr), "s:HEX" or "b:HEX" (tags 5 and 6), "null"
or "none" (no value). The GRIDBIF reader prints the column flags first ("cols:1 1 0 ...").
"""
import csv
import io
import struct
import sys


def hexcell(text):
    data = text.encode("cp932") if isinstance(text, str) else text
    return data.hex() if data else "-"


def read_csv(data):
    reader = csv.reader(io.StringIO(data.decode("cp932"), newline=""), delimiter=";", quotechar='"')
    return [" ".join(hexcell(cell) for cell in row) for row in reader]


def read_text(data):
    return [" ".join(hexcell(cell) for cell in line.split(b"\t")) for line in data.split(b"\r\n")]


def read_gridbif(data):
    if len(data) < 12 or data[:7] != b"GRIDBIF":
        raise ValueError("not GRIDBIF")
    (count,) = struct.unpack_from("<i", data, 8)
    pos = 12
    flags = []
    for _ in range(count):
        flags.append(str(data[pos]))
        end = data.index(b"\0", pos + 1)
        pos = end + 1
    lines = ["cols:" + " ".join(flags)]
    row = []
    while True:
        tag = data[pos]
        pos += 1
        if tag == 0:
            break
        if tag == 1:
            cell = "none"
        elif tag == 2:
            cell = "null"
        elif tag == 3:
            cell = "i:%d" % struct.unpack_from("<i", data, pos)
            pos += 4
        elif tag == 4:
            cell = "d:%r" % struct.unpack_from("<d", data, pos)
            pos += 8
        elif tag in (5, 6):
            (length,) = struct.unpack_from("<i", data, pos)
            pos += 4
            cell = ("s:" if tag == 5 else "b:") + (data[pos:pos + length].hex() or "-")
            pos += length
        else:
            raise ValueError("tag %d" % tag)
        row.append(cell)
        if len(row) == count:
            lines.append(" ".join(row))
            row = []
    if pos != len(data):
        raise ValueError("bytes after the end tag")
    return lines


def main():
    kind, name = sys.argv[1], sys.argv[2]
    with open(name, "rb") as f:
        data = f.read()
    lines = {"csv": read_csv, "text": read_text, "gridbif": read_gridbif}[kind](data)
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
