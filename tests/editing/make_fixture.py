#!/usr/bin/env python3
"""Writes the fixtures of iconv_recipe.sh here, from the shipped sample
(examples/MsgAreas.Ts), texts stored in code page 437:

- MsgAreas.Ts: the area file that the README's editing session gives back:
  area 1's Description changed to "Café des sysops" (é is the byte 0x82),
  area 3 removed (an empty record), a new area 4 "Échecs à 5 €" whose euro
  sign, which code page 437 lacks, is stored as "?";
- Areas.Txt: the export of that area file, as the exchange format spells it
  (tests/make_cases.py);
- Cafe.Ts: the sample with area 1's Description alone changed, as the
  vim session gives it back."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from area_record import FIELDS, RECORD  # noqa: E402
import make_cases  # noqa: E402

with open(os.path.join(HERE, "..", "..", "examples", "MsgAreas.Ts"), "rb") as f:
    sample = f.read()
names = [name for name, _, _ in FIELDS]


def described(rec, description):
    values = list(struct.unpack(RECORD, rec))
    values[names.index("Description")] = description.encode("cp437")
    return struct.pack(RECORD, *values)


records = [sample[i:i + 300] for i in range(0, len(sample), 300)]
assert [struct.unpack("<H", r[:2])[0] for r in records if r[2]] == [1, 2, 3, 10]
cafe = described(records[0], "Café des sysops")
assert cafe.count(b"\x82") == 1
session = [cafe, records[1], bytes(300),
           make_cases.record(Number=4, Description="Échecs à 5 ?".encode("cp437"))]
session += records[4:]
outputs = {"MsgAreas.Ts": b"".join(session),
           "Areas.Txt": make_cases.export_text(session),
           "Cafe.Ts": cafe + sample[300:]}
for name, data in outputs.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
print("wrote", ", ".join(outputs))
