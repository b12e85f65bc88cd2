"""The two cluster records as fixed-width text fields, written down independently of tamrok's
own encoder so that a test can speak the protocol to a real master or client and check every
field it receives; and the client's file-system facts line.

Rules kept here: a record is zero-filled, every field holds NUL-terminated text inside its
width (so a value has at most width-1 characters), integers are the decimal text of "%d" or
"%lld", reals the "%f" text (six decimals) of a 32-bit float, texts carry no blanks.
"""

import json
import math
import re
import struct

CLIENT_RECORD_BYTES = 1598  # Client_neutral_command: master to client, on the two TCP channels
MASTER_RECORD_BYTES = 744   # Master_neutral_command: client to master, one UDP datagram
PROTO_VERSION = 23

R_JOIN, R_STAT_DATA, R_FLAG_DATA, R_WHO_AM_I, R_STOP_FLAG, R_TERMINATE, R_DEATH = range(1, 8)
COMMAND_NAMES = {1: "R_JOIN", 2: "R_STAT_DATA", 3: "R_FLAG_DATA", 4: "R_WHO_AM_I",
                 5: "R_STOP_FLAG", 6: "R_TERMINATE", 7: "R_DEATH"}
CHILD_IDLE, CHILD_READY, CHILD_GO = 0, 1, 2

# Ports: each side takes the first free one from its base upward.
MASTER_LISTEN_BASE = 20000      # master's UDP listen channel
MASTER_SEND_BASE = 20256        # master's local port of a command channel
MASTER_SEND_ASYNC_BASE = 20512  # master's local port of an async channel
CHILD_SEND_BASE = 20768         # client's local UDP port
CHILD_LISTEN_BASE = 21024       # client's command-channel listener (+ chid, which is 0 there)
CHILD_LISTEN_ASYNC_BASE = 21280 # client's async-channel listener

# Encodings: "s" text, "d" 32-bit "%d", "lld" 64-bit "%lld", "f" "%f" of a 32-bit float.
# Each row: offset, width, encoding, name. A name that is a tamrok setting carries that setting.
CLIENT_FIELDS = [
    (0, 40, "s", "controlling_host_name"),
    (40, 40, "s", "pit_hostname"),
    (80, 8, "s", "pit_service"),
    (88, 100, "s", "client_name"),
    (188, 100, "s", "workdir"),
    (288, 100, "s", "file_name"),
    (388, 100, "s", "reserved_1"),
    (488, 100, "s", "reserved_2"),
    (588, 100, "s", "write_traj_filename"),
    (688, 100, "s", "read_traj_filename"),
    (788, 2, "d", "oflag"),
    (790, 2, "d", "mfflag"),
    (792, 2, "d", "unbuffered"),
    (794, 2, "d", "noretest"),
    (796, 2, "d", "notruncate"),
    (798, 2, "d", "read_sync"),
    (800, 2, "d", "jflag"),
    (802, 2, "d", "async_flag"),
    (804, 2, "d", "k_flag"),
    (806, 2, "d", "h_flag"),
    (808, 2, "d", "mflag"),
    (810, 2, "d", "pflag"),
    (812, 2, "d", "stride_flag"),
    (814, 2, "d", "verify"),
    (816, 2, "d", "sverify"),
    (818, 2, "d", "odsync"),
    (820, 2, "d", "diag_v"),
    (822, 4, "d", "dedup"),
    (826, 4, "d", "dedup_interior"),
    (830, 4, "d", "dedup_compress"),
    (834, 4, "d", "dedup_mseed"),
    (838, 2, "d", "Q_flag"),
    (840, 2, "d", "L_flag"),
    (842, 2, "d", "OPS_flag"),
    (844, 2, "d", "mmapflag"),
    (846, 2, "d", "mmapasflag"),
    (848, 2, "d", "mmapnsflag"),
    (850, 2, "d", "mmapssflag"),
    (852, 2, "d", "no_copy_flag"),
    (854, 2, "d", "include_close"),
    (856, 2, "d", "include_flush"),
    (858, 2, "d", "disrupt_flag"),
    (860, 2, "d", "compute_flag"),
    (862, 2, "d", "stop_value"),
    (864, 2, "d", "xflag"),
    (866, 2, "d", "MS_flag"),
    (868, 2, "d", "mmap_mix"),
    (870, 2, "d", "Kplus_flag"),
    (872, 2, "d", "w_traj_flag"),
    (874, 2, "d", "r_traj_flag"),
    (876, 2, "d", "direct_flag"),
    (878, 2, "d", "cpuutilflag"),
    (880, 2, "d", "seq_mix"),
    (882, 10, "lld", "stride"),
    (892, 10, "lld", "rest_val"),
    (902, 10, "lld", "purge"),
    (912, 10, "lld", "fetchon"),
    (922, 10, "d", "multiplier"),
    (932, 10, "d", "share_file"),
    (942, 10, "d", "file_lock"),
    (952, 10, "d", "rlocking"),
    (962, 10, "d", "Kplus_readers"),
    (972, 20, "d", "client_number"),
    (992, 20, "d", "command"),
    (1012, 20, "d", "worker_kind"),
    (1032, 4, "d", "no_unlink"),
    (1036, 4, "d", "no_write"),
    (1040, 20, "d", "pattern"),
    (1060, 20, "d", "proto_version"),
    (1080, 20, "d", "base_time"),
    (1100, 20, "d", "num_child"),
    (1120, 6, "d", "pct_read"),
    (1126, 4, "d", "advise_op"),
    (1130, 4, "d", "advise_flag"),
    (1134, 4, "d", "restf"),
    (1138, 20, "lld", "depth"),
    (1158, 40, "lld", "state"),
    (1198, 80, "lld", "delay"),
    (1278, 80, "lld", "numrecs64"),
    (1358, 80, "lld", "reclen"),
    (1438, 80, "lld", "delay_start"),
    (1518, 80, "f", "compute_time"),
]

MASTER_FIELDS = [
    (0, 100, "s", "master_host_name"),
    (100, 100, "s", "client_host_name"),
    (200, 20, "d", "client_number"),
    (220, 20, "d", "error"),
    (240, 4, "d", "stop_value"),
    (244, 20, "d", "child_port"),
    (264, 20, "d", "child_async_port"),
    (284, 20, "d", "command"),
    (304, 20, "d", "worker_kind"),
    (324, 20, "d", "proto_version"),
    (344, 80, "f", "throughput"),
    (424, 80, "f", "cpu_time"),
    (504, 80, "f", "wall_time"),
    (584, 80, "f", "actual"),
    (664, 80, "lld", "state"),
]

# Fields of Client_neutral_command that are no setting of the master (the rest carry one).
CLIENT_MESSAGE_FIELDS = {"controlling_host_name", "client_name", "workdir", "file_name",
                         "reserved_1", "reserved_2", "stop_value", "client_number", "command",
                         "worker_kind", "proto_version", "state", "numrecs64", "reclen"}
CLIENT_SETTINGS = [f[3] for f in CLIENT_FIELDS if f[3] not in CLIENT_MESSAGE_FIELDS]

# Fields each message fills besides the command; every other field holds its zero text.
CLIENT_FILLS = {
    R_WHO_AM_I: {f[3] for f in CLIENT_FIELDS} - {"stop_value", "state", "reserved_1", "reserved_2"},
    R_FLAG_DATA: {"command", "client_number", "state"},
    R_STOP_FLAG: {"command", "client_number", "stop_value"},
    R_TERMINATE: {"command", "client_number"},
    R_DEATH: {"command", "client_number"},
}
MASTER_FILLS = {
    R_JOIN: {"command", "master_host_name", "client_host_name", "child_port", "child_async_port",
             "proto_version"},
    R_FLAG_DATA: {"command", "client_number", "error", "state", "proto_version"},
    R_STOP_FLAG: {"command", "client_number", "error", "proto_version"},
    R_STAT_DATA: {"command", "client_number", "error", "stop_value", "worker_kind",
                  "proto_version", "throughput", "cpu_time", "wall_time", "actual", "state"},
}

# A client's file-system facts: one line of JSON text ended by "\n", at most FACTS_LINE_BYTES,
# on its command channel from the client to the master, after the identity and before the ready
# record. An object of these keys in this order, each null where the client cannot tell.
FACTS_LINE_BYTES = 8192
FACTS_TEXT_KEYS = ("path", "device_number", "device", "fs_type", "mount_point", "fs_magic")
FACTS_NUMBER_KEYS = ("block_size", "free_bytes")
FACTS_KEYS = FACTS_TEXT_KEYS + FACTS_NUMBER_KEYS


def decode_facts(line):
    """(values, problems) of a facts line without its "\n"."""
    try:
        values = json.loads(line.decode("utf-8"))
    except ValueError as error:
        return None, ["not JSON text: %s" % error]
    if not isinstance(values, dict):
        return None, ["not a JSON object: %r" % (values,)]
    problems = []
    if list(values) != list(FACTS_KEYS):
        problems.append("keys: expected %s, got %s" % (list(FACTS_KEYS), list(values)))
    for key in FACTS_TEXT_KEYS:
        if values.get(key) is not None and not isinstance(values[key], str):
            problems.append("%s: expected a text or null, got %r" % (key, values[key]))
    for key in FACTS_NUMBER_KEYS:
        value = values.get(key)
        if value is not None and (not isinstance(value, int) or isinstance(value, bool) or value < 0):
            problems.append("%s: expected a whole number or null, got %r" % (key, value))
    return values, problems


INT_LIMITS = {"d": (-2**31, 2**31 - 1), "lld": (-2**63, 2**63 - 1)}
_INTEGER_TEXT = re.compile(r"-?[0-9]+\Z")
_REAL_TEXT = re.compile(r"-?[0-9]+\.[0-9]{6}\Z")


def float32(value):
    """The value as the 32-bit float it travels as."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def zero_value(encoding):
    return "" if encoding == "s" else (0.0 if encoding == "f" else 0)


def field_text(encoding, value):
    if encoding == "s":
        return str(value)
    if encoding == "f":
        return "%f" % float32(float(value))
    low, high = INT_LIMITS[encoding]
    if not low <= int(value) <= high:
        raise ValueError("%r does not fit a %s field" % (value, encoding))
    return "%d" % int(value)


def encode(fields, size, values):
    """A record of the given layout with the named values; every other field holds zero text."""
    known = {f[3] for f in fields}
    unknown = set(values) - known
    if unknown:
        raise KeyError("no such field: %s" % ", ".join(sorted(unknown)))
    record = bytearray(size)
    for offset, width, encoding, name in fields:
        text = field_text(encoding, values.get(name, zero_value(encoding))).encode("ascii")
        if len(text) > width - 1:
            raise ValueError("%s: %r does not fit %d bytes" % (name, text, width))
        if encoding == "s" and (b" " in text or b"\t" in text or b"\n" in text):
            raise ValueError("%s: %r holds a blank" % (name, text))
        record[offset:offset + len(text)] = text
    return bytes(record)


def decode(fields, record):
    """Decodes every field strictly: (values, problems). A problem names the field, what the
    layout expects and what the bytes hold."""
    values, problems = {}, []
    for offset, width, encoding, name in fields:
        raw = record[offset:offset + width]
        end = raw.find(b"\0")
        if end < 0:
            problems.append("%s@%d: no NUL within its %d bytes: %r" % (name, offset, width, raw))
            values[name] = None
            continue
        if raw[end:].strip(b"\0"):
            problems.append("%s@%d: bytes after the NUL are not zero: %r" % (name, offset, raw))
        try:
            text = raw[:end].decode("ascii")
        except UnicodeDecodeError:
            problems.append("%s@%d: not ASCII text: %r" % (name, offset, raw[:end]))
            values[name] = None
            continue
        if encoding == "s":
            if any(c.isspace() or not c.isprintable() for c in text):
                problems.append("%s@%d: text holds a blank or control byte: %r" % (name, offset, text))
            values[name] = text
        elif encoding == "f":
            if not _REAL_TEXT.match(text):
                problems.append("%s@%d: %r is not the %%f text of a finite real" % (name, offset, text))
                values[name] = None
                continue
            value = float(text)
            if text != "%f" % float32(value) and text != "%f" % value:
                problems.append("%s@%d: %r is not the %%f text of a 32-bit float" % (name, offset, text))
            values[name] = value
        else:
            if not _INTEGER_TEXT.match(text):
                problems.append("%s@%d: %r is not a whole %s integer" % (name, offset, text, encoding))
                values[name] = None
                continue
            value = int(text)
            low, high = INT_LIMITS[encoding]
            if not low <= value <= high:
                problems.append("%s@%d: %d is out of the %s range" % (name, offset, value, encoding))
            values[name] = value
    return values, problems


def encode_client(values):
    return encode(CLIENT_FIELDS, CLIENT_RECORD_BYTES, values)


def encode_master(values):
    return encode(MASTER_FIELDS, MASTER_RECORD_BYTES, values)


def decode_client(record):
    if len(record) != CLIENT_RECORD_BYTES:
        return {}, ["record of %d bytes, expected %d" % (len(record), CLIENT_RECORD_BYTES)]
    return decode(CLIENT_FIELDS, record)


def decode_master(record):
    if len(record) != MASTER_RECORD_BYTES:
        return {}, ["datagram of %d bytes, expected %d" % (len(record), MASTER_RECORD_BYTES)]
    return decode(MASTER_FIELDS, record)


def unfilled_problems(fields, values, filled):
    """Fields outside `filled` that do not hold their zero text."""
    problems = []
    for offset, _width, encoding, name in fields:
        if name in filled or values.get(name) is None:
            continue
        if values[name] != zero_value(encoding):
            problems.append("%s@%d: expected %r (not filled by this message), got %r"
                            % (name, offset, zero_value(encoding), values[name]))
    return problems


def compare(label, name, expected, got):
    """One failure line, or None."""
    if expected == got:
        return None
    return "%s: field %s: expected %r, got %r" % (label, name, expected, got)


def is_finite(value):
    return value is not None and math.isfinite(value)


def self_check():
    """Failures of the tables themselves: tiling, names, round trips, widths at their limits."""
    failures = []
    for label, fields, size, fills in (("Client_neutral_command", CLIENT_FIELDS,
                                        CLIENT_RECORD_BYTES, CLIENT_FILLS),
                                       ("Master_neutral_command", MASTER_FIELDS,
                                        MASTER_RECORD_BYTES, MASTER_FILLS)):
        end = 0
        for offset, width, encoding, name in fields:
            if offset != end:
                failures.append("%s: %s starts at %d, the previous field ends at %d"
                                % (label, name, offset, end))
            if width < 2 or encoding not in ("s", "d", "lld", "f"):
                failures.append("%s: %s has width %d, encoding %s" % (label, name, width, encoding))
            end = offset + width
        if end != size:
            failures.append("%s: fields end at %d, the record has %d bytes" % (label, end, size))
        names = [f[3] for f in fields]
        if len(set(names)) != len(names):
            failures.append("%s: a field name is used twice" % label)
        for command, filled in fills.items():
            if not filled <= set(names):
                failures.append("%s: fills of %s name unknown fields" % (label, COMMAND_NAMES[command]))
        # Round trip with a distinct value in every field, the largest that fits.
        values = {}
        for offset, width, encoding, name in fields:
            if encoding == "s":
                values[name] = ("x%d" % offset).ljust(width - 1, "y")
            elif encoding == "f":
                values[name] = float32(offset + 0.25)
            else:
                low, high = INT_LIMITS[encoding]
                values[name] = min(high, 10 ** (width - 1) - 1) if width < 21 else high
        record = encode(fields, size, values)
        got, problems = decode(fields, record)
        failures += ["%s round trip: %s" % (label, p) for p in problems]
        failures += ["%s round trip: %s" % (label, line) for line in
                     (compare(label, n, values[n], got.get(n)) for n in names) if line]
        # One more character than fits must be refused.
        for offset, width, encoding, name in fields:
            if encoding != "s":
                continue
            try:
                encode(fields, size, {name: "z" * width})
                failures.append("%s: %s accepted %d characters" % (label, name, width))
            except ValueError:
                pass
    # Edge values: 2^40 records is 13 digits; the 2-byte flags hold one digit.
    record = encode_client({"numrecs64": 2**40, "oflag": 9})
    got, problems = decode_client(record)
    if problems or got["numrecs64"] != 2**40 or record[1278:1292] != b"1099511627776\0":
        failures.append("numrecs64 2^40 does not travel as 13 digits")
    try:
        encode_client({"oflag": 10})
        failures.append("a two-digit value was accepted by a 2-byte field")
    except ValueError:
        pass
    # A decoder must refuse what a faulty sender could write.
    bad = bytearray(encode_master({"command": R_STAT_DATA}))
    bad[344:424] = b"nan".ljust(80, b"\0")
    bad[200:220] = b"1 2".ljust(20, b"\0")
    bad[244:264] = b"7" * 20
    _, problems = decode_master(bytes(bad))
    for needle in ("throughput", "client_number", "child_port"):
        if not any(p.startswith(needle) for p in problems):
            failures.append("decoder accepted a bad %s field" % needle)
    if len(CLIENT_SETTINGS) != 68:
        failures.append("Client_neutral_command carries %d settings, expected 68" % len(CLIENT_SETTINGS))
    return failures
