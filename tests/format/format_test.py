#!/usr/bin/env python3
"""The file-format test: a database made with the database tool, read by read_zev.py, whose
text must show exactly the rows, BLOB values and indexes the test put in.

    format_test.py --case small|many --zevtool PATH --table-maker PATH --reader PATH
                   --work-dir DIR

small: one row per kind of value (accented Windows-1252 text, NULLs, integers, floats, dates,
date-times, booleans), a small, a large and a compressed BLOB, three indexes.
many: 600 rows over many record pages, a primary index of two levels and a descending one.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys


def run(args, check=True):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if check and done.returncode != 0:
        raise SystemExit("FAILED: %s\n%s" % (" ".join(args), done.stdout.decode("utf-8", "replace")))
    return done


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def blob_text(value):
    return "blob(len=%d,sha256=%s)" % (len(value), hashlib.sha256(value).hexdigest()[:16])


def csv_cell(text):
    return '"' + text.replace('"', '""') + '"' if any(c in text for c in ',"\r\n') else text


class Case:
    """Fields as NAME:TYPE[:SIZE[:COMPRESSION]], rows of CSV texts (None: NULL), the expected
    text of each value, BLOB values by (field, Id), and indexes as tool arguments."""

    def __init__(self, fields, rows, blobs, indexes):
        self.fields, self.rows, self.blobs, self.indexes = fields, rows, blobs, indexes


def small_case():
    fields = ["Id:INTEGER", "Nom:STRING:30", "Prix:FLOAT", "Jour:DATE", "Quand:DATETIME",
              "Actif:BOOLEAN", "Grand:LARGEINT", "Doc:BLOB", "Zip:BLOB:0:ZLIB"]
    # (csv text, expected text) per loaded column; Doc and Zip come with blob-put.
    rows = [
        [("1", "1"), ("Café crème", quote("Café crème")), ("1.5", "1.5"),
         ("2001-02-03", "2001-02-03"), ("2001-02-03 04:05:06", "2001-02-03 04:05:06.000"),
         ("true", "true"), ("123456789012", "123456789012")],
        [("2", "2"), (None, "NULL"), (None, "NULL"), (None, "NULL"), (None, "NULL"),
         (None, "NULL"), (None, "NULL")],
        [("3", "3"), ("Élève «ÿ» œuvre", quote("Élève «ÿ» œuvre")), ("-2.25", "-2.25"),
         ("1999-12-31", "1999-12-31"), ("1999-12-31 23:59:59", "1999-12-31 23:59:59.000"),
         ("false", "false"), ("-5", "-5")],
        [("-7", "-7"), ('dit "ça", non', quote('dit "ça", non')), ("0.1", "0.1"),
         ("1900-01-01", "1900-01-01"), ("2024-02-29 12:00:00", "2024-02-29 12:00:00.000"),
         ("true", "true"), ("0", "0")],
    ]
    blobs = {("Doc", "1"): bytes(range(256)) * 12,                        # small, shared page
             ("Doc", "3"): hashlib.sha256(b"x").digest() * 700,           # large, own pages
             ("Zip", "2"): b"Compressed in blocks of 4096 bytes. " * 500}  # several blocks
    indexes = [["idxPrimaryKey", "Id", "--primary"], ["idxPrix", "Prix"], ["idxNom", "Nom"]]
    return Case(fields, rows, blobs, indexes)


def many_case():
    fields = ["Id:INTEGER", "Nom:STRING:40", "Prix:FLOAT"]
    rows = []
    for i in range(600):
        ident = (i * 7919) % 600 + 1  # loaded out of key order
        name = "Élève n°%03d à Noël" % ident
        price = ident * 0.25 - 40
        rows.append([(str(ident), str(ident)), (name, quote(name)), (repr(price), repr(price))])
    indexes = [["idxPrimaryKey", "Id", "--primary"], ["idxPrixDesc", "Prix", "--descending"]]
    return Case(fields, rows, {}, indexes)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--case", "--zevtool", "--table-maker", "--reader", "--work-dir"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    case = {"small": small_case, "many": many_case}[args.case]()

    shutil.rmtree(args.work_dir, ignore_errors=True)
    os.makedirs(args.work_dir)
    db = os.path.join(args.work_dir, "format.zev")
    csv = os.path.join(args.work_dir, "rows.csv")
    run([args.zevtool, "create", db])
    run([args.table_maker, db, "ITEMS"] + case.fields)
    names = [f.split(":")[0] for f in case.fields]
    loaded = names[:len(case.rows[0])]
    lines = [",".join(loaded)]
    for row in case.rows:
        lines.append(",".join("" if text is None else csv_cell(text) for text, _ in row))
    # Windows-1252 bytes: the tool reads a file that is not UTF-8 as that code page.
    with open(csv, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp1252"))
    run([args.zevtool, "load", db, "ITEMS", csv])
    for index in case.indexes:
        run([args.zevtool, "add-index", db, "ITEMS"] + index)
    for (field, ident), value in sorted(case.blobs.items()):
        path = os.path.join(args.work_dir, "blob.bin")
        with open(path, "wb") as f:
            f.write(value)
        run([args.zevtool, "blob-put", db, "ITEMS", field, ident, path])

    expected = []
    for row in sorted(case.rows, key=lambda r: int(r[0][0])):
        values = [text for _, text in row]
        for name in names[len(row):]:
            value = case.blobs.get((name, row[0][0]))
            values.append("NULL" if value is None else blob_text(value))
        expected.append("row " + "; ".join("%s=%s" % nv for nv in zip(names, values)))

    done = run([sys.executable, args.reader, db], check=False)
    output = done.stdout.decode("utf-8")
    got = [line for line in output.splitlines() if line.startswith("row ")]
    problems = []
    if done.returncode != 0:
        problems.append("the reader found faults (exit %d)" % done.returncode)
    if got != expected:
        for i in range(max(len(got), len(expected))):
            g = got[i] if i < len(got) else "(none)"
            e = expected[i] if i < len(expected) else "(none)"
            if g != e:
                problems.append("row %d\n  read:     %s\n  expected: %s" % (i + 1, g, e))
                break
        problems.append("%d rows read, %d expected" % (len(got), len(expected)))
    if "table ITEMS id=1 rows=%d" % len(case.rows) not in output.splitlines():
        problems.append("no line 'table ITEMS id=1 rows=%d'" % len(case.rows))
    indexes = {line.split()[1]: dict(item.split("=") for item in line.split()[2:])
               for line in output.splitlines() if line.startswith("index ")}
    for name, *_ in case.indexes:
        info = indexes.get(name)
        if info is None or int(info["entries"]) != len(case.rows):
            problems.append("index %s: %s" % (name, info))
            continue
        # Every pair of neighbours with a number key is checked; text keys only where equal.
        if name != "idxNom" and int(info["order-checked"]) != len(case.rows) - 1:
            problems.append("index %s: order checked on %s pairs" % (name, info["order-checked"]))
    if args.case == "many" and int(indexes.get("idxPrimaryKey", {}).get("levels", 0)) < 2:
        problems.append("the primary index of %d rows has one level" % len(case.rows))
    if problems:
        sys.stdout.write(output)
        raise SystemExit("FAILED:\n" + "\n".join(problems))
    print("OK: %d rows, %d indexes, %d BLOB values read back" %
          (len(case.rows), len(case.indexes), len(case.blobs)))


if __name__ == "__main__":
    main()
