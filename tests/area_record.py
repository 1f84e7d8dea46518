"""The 300-byte area record of MsgAreas.Ts, field by field, for the scripts
that make area files: the end-to-end cases and the benchmark."""
import struct

FIELDS = [  # name, struct code, text width (0 for numbers)
    ("Number", "H", 0), ("Description", "31s", 31), ("Attribute", "B", 0),
    ("Kind", "B", 0), ("BaseType", "B", 0), ("Path", "80s", 80), ("Alias", "B", 0),
    ("ReadLevel", "H", 0), ("ReadFlags", "I", 0), ("WriteLevel", "H", 0),
    ("WriteFlags", "I", 0), ("SysopLevel", "H", 0), ("SysopFlags", "I", 0),
    ("OriginLine", "62s", 62), ("Aka", "H", 0), ("KillReceived", "H", 0),
    ("KillAll", "H", 0), ("MaxMsg", "H", 0), ("SysopName", "36s", 36),
    ("ReplyBoard", "H", 0), ("EchoTag", "21s", 21), ("QWKTag", "13s", 13),
    ("Group1", "B", 0), ("Group2", "B", 0), ("Group3", "B", 0), ("Group4", "B", 0),
    ("AllGroups", "B", 0), ("unused", "18s", 18),
]
RECORD = "<" + "".join(code for _, code, _ in FIELDS)
assert struct.calcsize(RECORD) == 300
