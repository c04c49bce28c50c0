#!/usr/bin/env python3
"""Regenerates the embedded tag catalogue from the installed ExifTool's own tag tables.

Writes exif-core/data/tagdb.tsv.gz (the committed catalogue) and exif-core/src/tagdb_data.inc (the
same bytes as a C array, which the library compiles in). Run it through `make tagdb` after an
ExifTool upgrade and commit both files: the build never calls ExifTool, so a machine's ExifTool
version cannot change what the program carries.

Each row: family-0 group, tag name, editor kind (0-10), choices ("" or a JSON array of
[raw value, label] pairs). Kinds:
  0 date, 1 time, 2 dateTime, 3 map, 4 singleChoice, 5 multipleChoice, 6 integer, 7 decimal,
  8 text, 9 thumbnail, 10 binary
"""
import collections
import gzip
import io
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT_GZ = os.path.join(ROOT, "data", "tagdb.tsv.gz")
OUT_INC = os.path.join(ROOT, "src", "tagdb_data.inc")

DATE, TIME, DATETIME, MAP, SINGLE, MULTI, INTEGER, DECIMAL, TEXT, THUMB, BINARY = range(11)

# Groups whose tags are ExifTool's own pseudo tags or write-only helpers, not file metadata.
SKIP_GROUPS = {"Composite", "*"}
THUMB_NAMES = {"Picture", "CoverArt", "JpgFromRaw", "PreviewImage", "ThumbnailImage", "OtherImage"}
MAP_TAGS = {("EXIF", "GPSLatitude"), ("EXIF", "GPSLongitude"), ("QuickTime", "GPSCoordinates")}
INT_TYPES = {"int8u", "int8s", "int16u", "int16s", "int16uRev", "int32u", "int32s", "int64u",
             "int64s", "integer", "var_int16u"}
REAL_TYPES = {"rational64u", "rational64s", "rational32u", "rational", "float", "double", "real",
              "fixed32u", "fixed32s"}
# Rationals that ExifTool prints and reads as fractions ("1/200", "+1/3"): a number field would
# not take their printed value.
FRACTION_NAME = re.compile(r"ExposureTime|ShutterSpeed|Compensation|ExposureBias")


def kind_of(group, table, tag):
    name = tag.get("name")
    typ = tag.get("type") or ""
    count = tag.get("count")
    single = count in (None, "1")
    if name in THUMB_NAMES:
        return THUMB
    # Google's depth, image and audio XMP carry whole files as base64 text.
    if group == "XMP" and table.startswith("XMP::G") and tag.get("id") == "Data":
        return BINARY
    if (group, name) in MAP_TAGS:
        return MAP
    if name == "DateCreated" and group in ("IPTC", "XMP") or name.endswith("DateStamp"):
        return DATE
    if group == "IPTC" and typ == "digits" and "Date" in name:
        return DATE
    if name.endswith("TimeStamp") and group == "EXIF":
        return TIME
    if group == "IPTC" and "Time" in name and "Date" not in name:
        return TIME
    if typ == "date" or (name == "Date" or name.endswith("Date") or "DateTime" in name) and \
            typ not in ("struct", "boolean") and single:
        return DATETIME
    if choices_of(tag) is not None:
        return SINGLE
    if typ in INT_TYPES and single:
        return INTEGER
    if typ in REAL_TYPES and single and not FRACTION_NAME.search(name):
        return DECIMAL
    return TEXT


# A longer value table is a decoding aid (model numbers, lens ids, packed codes), not a list a
# person picks from; such tags get the editor of their type instead.
MAX_CHOICES = 100


def choices_of(tag):
    values = tag.find("values")
    if values is None or len(values.findall("key")) > MAX_CHOICES:
        return None
    out = []
    for key in values.findall("key"):
        label = None
        for val in key.findall("val"):
            if val.get("lang") == "en":
                label = val.text or ""
        if label is None:
            return None
        # Keys are the unconverted values in ExifTool's printed (decimal) form, which is what a
        # "#" read answers and what a "#" write takes.
        out.append([key.get("id") or "", label])
    return out or None


def rows_from(xml_bytes):
    defs = collections.defaultdict(list)
    writable = set()
    for table in ET.fromstring(xml_bytes).iter("table"):
        for tag in table.findall("tag"):
            group = tag.get("g0") or table.get("g0")
            if not group or group in SKIP_GROUPS:
                continue
            # ExifTool's extra tags outside the File group stand for whole metadata blocks
            # (EXIF, XMP, IPTC, ICC_Profile, ...), written only from files: no tag to edit.
            if table.get("name") == "Extra" and group != "File":
                continue
            key = (group, tag.get("name"))
            if tag.get("writable") == "true":
                writable.add(key)
            defs[key].append((kind_of(group, table.get("name"), tag), choices_of(tag)))
    rows = []
    for (group, name), found in defs.items():
        if (group, name) not in writable:
            continue
        # Read-only definitions count too: the model looks a read tag up by group and name only,
        # so a name that means different things in different tables of the group (maker notes of
        # different makers) must not get one table's editor or value list.
        kinds = {k for k, _ in found}
        # One row stands for every table that defines the name (maker notes repeat names with
        # different meanings): only an agreement of all of them gives a specific editor.
        kind = kinds.pop() if len(kinds) == 1 else TEXT
        choices = ""
        if kind == SINGLE:
            lists = {json.dumps(c, ensure_ascii=False, separators=(",", ":")) for _, c in found}
            if len(lists) == 1 and None not in [c for _, c in found]:
                choices = lists.pop()
            else:
                kind = TEXT
        if name in THUMB_NAMES:
            kind = THUMB
        rows.append((group, name, kind, choices))
    rows.sort(key=lambda r: (r[0].encode(), r[1].encode()))
    return rows


def main():
    exiftool = os.environ.get("EXIFTOOL", "exiftool")
    xml_bytes = subprocess.run([exiftool, "-listx"], check=True, capture_output=True).stdout
    rows = rows_from(xml_bytes)
    for group, name, _, choices in rows:
        if "\t" in group + name or "\n" in group + name + choices:
            sys.exit(f"unexpected separator in {group}:{name}")
    text = "".join(f"{g}\t{n}\t{k}\t{c}\n" for g, n, k, c in rows).encode("utf-8")
    buf = io.BytesIO()
    # A fixed time stamp keeps the output byte-identical between runs.
    with gzip.GzipFile(filename="tagdb.tsv", mode="wb", fileobj=buf, mtime=0, compresslevel=9) as gz:
        gz.write(text)
    data = buf.getvalue()
    with open(OUT_GZ, "wb") as f:
        f.write(data)
    with open(OUT_INC, "w") as f:
        f.write("// Generated by exif-core/tools/gen_tagdb.py from data/tagdb.tsv.gz; do not edit.\n")
        for i in range(0, len(data), 20):
            f.write(",".join(str(b) for b in data[i:i + 20]) + ",\n")
    kinds = collections.Counter(r[2] for r in rows)
    print(f"tagdb: {len(rows)} rows, {len(text)} bytes, {len(data)} compressed; kinds "
          + ", ".join(f"{k}:{kinds[k]}" for k in sorted(kinds)))


if __name__ == "__main__":
    main()
