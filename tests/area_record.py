"""The 300-byte area record of MsgAreas.Ts, field by field, for the scripts
that make area files: the end-to-end cases and the benchmark. The fields come
from the program's own table, areas/area_fields.def, one AREA_FIELD line each."""
import collections
import os
import re
import struct

DEF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "areas", "area_fields.def")
Field = collections.namedtuple("Field", "name offset width kind min max")
_LINE = re.compile(r"^AREA_FIELD\(\s*(\w+),\s*(\d+),\s*(\d+),\s*(\w+),\s*(\d+),\s*(\d+)\)\s*$")


def _read_table():
    table = []
    with open(DEF) as f:
        for line in f:
            m = _LINE.match(line)
            if m:
                name, offset, width, kind, low, high = m.groups()
                table.append(Field(name, int(offset), int(width), kind, int(low), int(high)))
            elif line.startswith("AREA_FIELD"):
                raise ValueError("%s: a line of a form not understood: %r" % (DEF, line))
    return table


TABLE = _read_table()            # in the text's order, as the export writes a block
KEYWORDS = [f.name for f in TABLE]
KINDS = {f.name: f.kind for f in TABLE}
CODES = {"Word": "H", "Byte": "B", "YesNo": "B", "Flags": "I"}

# name, struct code, text width (0 for numbers), in the record's order, with
# the unused bytes at the end.
FIELDS = []
_at = 0
for _f in sorted(TABLE, key=lambda f: f.offset):
    assert _f.offset == _at, "%s does not follow the field before it" % _f.name
    _code = "%ds" % _f.width if _f.kind == "Text" else CODES[_f.kind]
    assert struct.calcsize("<" + _code) == _f.width, _f.name
    FIELDS.append((_f.name, _code, _f.width if _f.kind == "Text" else 0))
    _at += _f.width
FIELDS.append(("unused", "%ds" % (300 - _at), 300 - _at))
RECORD = "<" + "".join(code for _, code, _ in FIELDS)
assert struct.calcsize(RECORD) == 300
