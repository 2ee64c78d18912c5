#!/usr/bin/env python3
"""An independent reader of the engine's database files, written from engine/FORMAT.md alone.

    read_zev.py FILE

Checks the header area, every page header, the free-space map, the internal files, the table
list, every table's definitions, rows, BLOB values and B-trees, and that every page in use is
reached exactly once; prints what it read as stable text on stdout, each fault as a line
"error: ..." on stderr. Exit code 0 when no fault was found, 1 otherwise, 2 for wrong usage.

Output lines:
    header version=7.61 page-size=4096 extent=8 pages=N last-used=N encrypted=no
    map in-use=N free=N
    table NAME id=N rows=N
    field NAME storage=N declared=N size=N
    index NAME columns=A,B primary=0|1 unique=0|1 levels=N pages=N entries=N order-checked=N
    row NAME=VALUE; NAME=VALUE ...   (in the order of the primary index, else physical order)
Values: NULL; integers in decimal; floats as Python's repr; booleans true/false; dates
YYYY-MM-DD; times HH:MM:SS.mmm; texts in double quotes with \\ and \" escaped; BLOB values
blob(len=N,sha256=first 16 hex digits).

Python 3 standard library only; nothing of the repository is imported.
"""

import bz2
import datetime
import hashlib
import struct
import sys
import zlib

SIGNATURE = b"ZEV0LUTEDATABASE"
PAGE_HEADER = 40
FREED_STATE = 0x7FFFFFFF
T_EAM, T_PFS, T_DIR, T_SESSIONS, T_TABLES, T_LOCKS, T_META, T_MOST, T_RECORD, T_BLOB, T_INDEX = \
    2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
LARGE_ITEM = 0xFFFF
AMBIGUOUS_ITEM = 255

# Storage types: slot size from the declared size, and the kind of value.
INT_FORMATS = {5: "<b", 6: "<h", 7: "<i", 8: "<q", 9: "<B", 10: "<H", 11: "<I"}
BLOB_TYPES = (18, 19, 20)
TEXT_TYPES = (1, 2, 3, 4)


class Fault(Exception):
    pass


def engine_checksum(data):
    """The engine's checksum: the CRC-32 register without its inversions."""
    return ~zlib.crc32(data, 0xFFFFFFFF) & 0xFFFFFFFF


def slot_size(storage, size):
    if storage in (1, 3, 23, 24):
        return size + 1
    if storage in (2, 4):
        return (size + 1) * 2
    if storage in (5, 9):
        return 1
    if storage in (6, 10, 21):
        return 2
    if storage in (7, 11, 12, 15, 16):
        return 4
    if storage in (8, 13, 17, 22):
        return 8
    if storage == 14:
        return 10
    if storage in BLOB_TYPES:
        return 6
    raise Fault("unknown storage type %d" % storage)


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def day_text(day):
    return datetime.date.fromordinal(day).isoformat()


def ms_text(ms):
    return "%02d:%02d:%02d.%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def extended_to_float(b):
    mantissa, top = struct.unpack("<QH", b)
    exponent = top & 0x7FFF
    value = float("inf") if exponent == 0x7FFF else mantissa * 2.0 ** (exponent - 16383 - 63)
    return -value if top & 0x8000 else value


class Stream:
    """Little-endian items read one after the other from bytes."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise Fault("metadata ends early at %d (+%d of %d)" % (self.pos, n, len(self.data)))
        part = self.data[self.pos:self.pos + n]
        self.pos += n
        return part

    def u8(self):
        return self.take(1)[0]

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def i64(self):
        return struct.unpack("<q", self.take(8))[0]

    def name(self):
        return self.take(self.u8()).decode("cp1252")

    def counted(self, width):
        count = self.u8() if width == 1 else self.i32()
        if count <= 0:
            return ""
        raw = self.take(count)
        return raw[1:1 + min(raw[0], count - 1)].decode("cp1252")

    def value_record(self):
        storage, null = self.u8(), self.u8()
        if null:
            return (storage, None)
        return (storage, self.take(self.i32()))


class Database:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.bytes = f.read()
        self.errors = []
        self.owner = {}  # page -> what reached it

    def fault(self, text):
        self.errors.append(text)

    # --- header area ---------------------------------------------------------------------------

    def read_header(self):
        b = self.bytes
        base = b.find(SIGNATURE + struct.pack("<h", 76))
        if base < 0:
            raise Fault("no database signature")
        self.base = base
        (hsize, version, page_size, extent, total, last_used, state, writing, encrypted) = \
            struct.unpack_from("<hdHHiiiBB", b, base + 16)
        if b[base + 44:base + 76] != bytes(32):
            self.fault("header reserved bytes not zero")
        crypto = base + hsize
        csize, algorithm, mode = struct.unpack_from("<hBB", b, crypto)
        control = b[crypto + 4:crypto + 260]
        control_crc = struct.unpack_from("<I", b, crypto + 260)[0]
        locks = crypto + csize
        lsize = struct.unpack_from("<h", b, locks)[0]
        self.first_page = locks + lsize + 4
        self.last_object_id = struct.unpack_from("<i", b, locks + lsize)[0]
        if (hsize, csize, lsize) != (76, 280, 20):
            self.fault("record sizes %d %d %d, expected 76 280 20" % (hsize, csize, lsize))
        if abs(version - 7.61) > 1e-9:
            self.fault("version %r" % version)
        if writing != 2:
            self.fault("WriteChangesState %d: a commit did not finish" % writing)
        if page_size <= PAGE_HEADER or extent <= 0:
            raise Fault("page size %d, extent %d" % (page_size, extent))
        self.page_size, self.extent, self.total = page_size, extent, total
        self.last_used, self.state = last_used, state
        self.encrypted, self.algorithm = encrypted != 0, algorithm
        self.data_size = page_size - PAGE_HEADER
        if len(b) != self.first_page + total * page_size:
            self.fault("file size %d, header counts %d pages" % (len(b), total))
        if not -1 <= last_used < total:
            self.fault("LastUsedPageNo %d outside 0..%d" % (last_used, total - 1))
        if not self.encrypted and (algorithm, mode, control_crc) != (0, 0, 0) or \
                not self.encrypted and control != bytes(256):
            self.fault("a plain file with a crypto header that is not zero")
        print("header version=%.2f page-size=%d extent=%d pages=%d last-used=%d encrypted=%s"
              % (version, page_size, extent, total, last_used,
                 "yes" if self.encrypted else "no"))

    # --- pages ---------------------------------------------------------------------------------

    def page(self, n):
        if not 0 <= n < self.total:
            raise Fault("page %d outside the file (%d pages)" % (n, self.total))
        start = self.first_page + n * self.page_size
        return self.bytes[start:start + self.page_size]

    def header_of(self, n):
        p = self.page(n)
        sig, state, ptype, nxt, crc, _, _, cipher, _, obj = struct.unpack_from("<4siHiIBBBBi", p)
        return {"sig": sig, "state": state, "type": ptype, "next": nxt, "crc": crc,
                "cipher": cipher, "object": obj}

    def data(self, n):
        return self.page(n)[PAGE_HEADER:]

    def claim(self, n, what, ptype):
        """A page a structure reaches: in use, of its type, reached once."""
        if n in self.owner:
            raise Fault("page %d reached as %s and as %s" % (n, self.owner[n], what))
        h = self.header_of(n)
        if h["sig"] != b"ABSP" or h["type"] != ptype:
            raise Fault("page %d (%s): signature %r type %d, expected type %d"
                        % (n, what, h["sig"], h["type"], ptype))
        if h["state"] == FREED_STATE:
            self.fault("page %d (%s) is stamped free" % (n, what))
        if n not in self.in_use:
            self.fault("page %d (%s) is not marked in use" % (n, what))
        self.owner[n] = what
        return h

    # --- free-space map ------------------------------------------------------------------------

    def is_map_page(self, n):
        p, m = 8 * self.data_size, 4 * self.data_size * self.extent
        return n % p == 0 or n % m == 0 or (n % p == 1 and n % m == 1)

    def read_map(self):
        d, e = self.data_size, self.extent
        p, x = 8 * d, 4 * d
        m = x * e
        self.in_use = set()
        for k in range((max(self.total - 1, 0)) // p + 1):
            self.claim_map(k * p, "PFS page %d" % k, T_PFS)
            bits = self.data(k * p)
            for i in range(min(p, self.total - k * p)):
                if bits[i // 8] >> (i % 8) & 1:
                    self.in_use.add(k * p + i)
        for j in range((max(self.total - 1, 0)) // m + 1):
            at = j * m + (1 if (j * m) % p == 0 else 0)
            self.claim_map(at, "EAM page %d" % j, T_EAM)
            entries = self.data(at)
            for i in range(min(x, (self.total + e - 1) // e - j * x)):
                extent = j * x + i
                entry = entries[i // 4] >> (2 * (i % 4)) & 3
                full = all(n in self.in_use for n in range(extent * e, extent * e + e))
                if entry not in (0, 1, 3) or (entry == 3) != full and not (entry == 0 and not full):
                    self.fault("EAM entry %d of extent %d, extent %s"
                               % (entry, extent, "full" if full else "not full"))
        for n in range(self.total):
            if self.is_map_page(n) and n not in self.in_use:
                self.fault("map page %d not marked in use" % n)
        data_pages = [n for n in self.in_use if not self.is_map_page(n)]
        if max(data_pages, default=-1) != self.last_used:
            self.fault("LastUsedPageNo %d, highest page in use %d"
                       % (self.last_used, max(data_pages, default=-1)))
        print("map in-use=%d free=%d" % (len(self.in_use), self.total - len(self.in_use)))

    def claim_map(self, n, what, ptype):
        if n >= self.total:
            return
        if n in self.owner:
            raise Fault("map page %d reached twice" % n)
        h = self.header_of(n)
        if h["sig"] != b"ABSP" or h["type"] != ptype:
            raise Fault("%s at page %d has type %d" % (what, n, h["type"]))
        if h["cipher"] != 0:
            self.fault("%s is marked encrypted" % what)
        self.owner[n] = what

    # --- encryption ----------------------------------------------------------------------------

    def check_encrypted_pages(self):
        """Without the cipher only the page headers can be checked."""
        for n in sorted(self.in_use):
            if self.is_map_page(n):
                continue
            h = self.header_of(n)
            plain = h["type"] in (T_SESSIONS, T_LOCKS)
            if h["sig"] != b"ABSP" or not T_DIR <= h["type"] <= T_INDEX:
                self.fault("page %d: signature %r type %d" % (n, h["sig"], h["type"]))
            elif h["cipher"] != (0 if plain else self.algorithm):
                self.fault("page %d of type %d has cipher %d" % (n, h["type"], h["cipher"]))
        print("encrypted: data areas not read")

    # --- internal files ------------------------------------------------------------------------

    def internal_file(self, first, ptype, what):
        """The content of an internal file; every page of its chain claimed."""
        h = self.claim(first, what, ptype)
        head = self.data(first)[:10]
        length, stored, content, compression = struct.unpack("<BiiB", head)
        if length != 10 or stored < 0 or content < 0:
            raise Fault("%s: file header %s" % (what, head.hex()))
        pages = max(1, -(-(stored + 10) // self.data_size))
        chain = bytearray(self.data(first))
        nxt = h["next"]
        for _ in range(pages - 1):
            if nxt < 0:
                raise Fault("%s: chain shorter than %d pages" % (what, pages))
            h = self.claim(nxt, what, ptype)
            chain += self.data(nxt)
            nxt = h["next"]
        if nxt != -1:
            self.fault("%s: chain goes on after its last page" % what)
        raw = bytes(chain[10:10 + stored])
        if compression == 0:
            if ptype not in (T_SESSIONS, T_LOCKS) and content != stored:
                self.fault("%s: plain file with sizes %d and %d" % (what, stored, content))
            return raw
        out = zlib.decompress(raw) if compression == 1 else bz2.decompress(raw) \
            if compression == 2 else None
        if out is None or len(out) != content:
            raise Fault("%s: compression %d, content not readable" % (what, compression))
        return out

    def read_catalogue(self):
        directory = self.internal_file(2, T_DIR, "system directory")
        files = {}
        for i in range(0, len(directory) - len(directory) % 5, 5):
            file_id, first = struct.unpack_from("<Bi", directory, i)
            files[file_id] = first
        if set(files) != {1, 2}:
            raise Fault("system directory lists %s" % sorted(files))
        slots = self.internal_file(files[2], T_SESSIONS, "session-slot file")
        self.slot_count = struct.unpack_from("<i", self.data(files[2]), 1)[0]
        if self.slot_count < 1 or len(slots) != self.slot_count:
            self.fault("session-slot file of %d bytes for %d slots" % (len(slots), self.slot_count))
        tables = self.internal_file(files[1], T_TABLES, "table list")
        if len(tables) % 272:
            self.fault("table list of %d bytes" % len(tables))
        self.tables = []
        for i in range(0, len(tables) - len(tables) % 272, 272):
            entry = tables[i:i + 272]
            name = entry[1:1 + entry[0]].decode("cp1252")
            self.tables.append((name,) + struct.unpack_from("<iiii", entry, 256))

    # --- B-trees -------------------------------------------------------------------------------

    def walk_tree(self, root, key_size, ref_size, what):
        """Every level of a B-tree, checked; answers the leaf entries (key, reference) in order
        and the number of levels."""
        level, depth, leaves = [root], 0, None
        while True:
            depth += 1
            nodes = []
            for at, n in enumerate(level):
                self.claim(n, what, T_INDEX)
                d = self.data(n)
                is_root, is_leaf, left, right, _, suffixes, k, count, prefix = \
                    struct.unpack_from("<BBiiBBHHH", d)
                if (is_root != 0) != (n == root) or suffixes or prefix or k != key_size:
                    raise Fault("%s: page %d header %s" % (what, n, d[:18].hex()))
                want_left = level[at - 1] if at > 0 else -1
                want_right = level[at + 1] if at + 1 < len(level) else -1
                if (left, right) != (want_left, want_right):
                    self.fault("%s: page %d links %d/%d, level order %d/%d"
                               % (what, n, left, right, want_left, want_right))
                size = k + (ref_size if is_leaf else 4)
                if 18 + count * size > self.data_size:
                    raise Fault("%s: page %d holds %d entries" % (what, n, count))
                entries = [(d[18 + i * size:18 + i * size + k], d[18 + i * size + k:18 + (i + 1) * size])
                           for i in range(count)]
                nodes.append((is_leaf, entries))
            if len({leaf for leaf, _ in nodes}) != 1:
                raise Fault("%s: leaves and nodes on one level" % what)
            if nodes[0][0]:
                leaves = [e for _, entries in nodes for e in entries]
                return leaves, depth, [n for n in level], nodes
            level = [struct.unpack("<i", ref)[0] for _, entries in nodes for _, ref in entries]
            if not level:
                raise Fault("%s: a node without entries" % what)

    def page_index(self, root, what):
        """(page number, 16-bit count) of a record page index or BLOB page index."""
        leaves, _, _, _ = self.walk_tree(root, 4, 2, what)
        entries = [(struct.unpack("<i", k)[0], struct.unpack("<H", r)[0]) for k, r in leaves]
        numbers = [p for p, _ in entries]
        if numbers != sorted(set(numbers)):
            self.fault("%s: page numbers out of order" % what)
        return entries

    # --- tables --------------------------------------------------------------------------------

    def read_table(self, name, table_id, meta_page, most_page, locks_page):
        what = "table " + name
        meta = Stream(self.internal_file(meta_page, T_META, what + " metadata"))
        fields = []
        for _ in range(meta.i32()):
            fname, fid = meta.name(), meta.i32()
            storage, declared, size = meta.u8(), meta.u8(), meta.i32()
            compression = 0
            if storage in BLOB_TYPES:
                compression, _, _ = meta.u8(), meta.u8(), meta.i32()
            meta.take(4 * 8 + 1)
            meta.value_record()
            fields.append({"name": fname, "storage": storage, "declared": declared,
                           "size": size, "compression": compression})
        indexes = []
        for _ in range(meta.i32()):
            iname, iid = meta.name(), meta.i32()
            _, unique, primary, ncols, root = meta.u8(), meta.u8(), meta.u8(), meta.i32(), meta.i32()
            columns = []
            for _ in range(ncols):
                columns.append((meta.name(), meta.u8(), meta.u8(), meta.i32()))
            indexes.append({"name": iname, "unique": unique, "primary": primary,
                            "columns": columns, "root": root})
        for _ in range(meta.i32()):
            kind = meta.u8()
            meta.name(), meta.i32()
            if kind in (0, 2):
                meta.i32(), meta.i32(), meta.i32()
                for _ in range(3):
                    meta.counted(4)
                for _ in range(meta.i32()):
                    meta.i32(), meta.counted(4)
            elif kind in (3, 4):
                meta.i32(), meta.i32(), meta.i32()
                for _ in range(3):
                    meta.counted(1)
                if kind == 4:
                    meta.value_record(), meta.value_record()
            else:
                raise Fault("%s: constraint kind %d" % (what, kind))
        record_root, blob_root = meta.i32(), meta.i32()
        if meta.pos != len(meta.data):
            self.fault("%s: %d metadata bytes left over" % (what, len(meta.data) - meta.pos))

        most = self.internal_file(most_page, T_MOST, what + " most-updated")
        n = struct.unpack_from("<i", most)[0]
        _, row_count = struct.unpack_from("<iI", most, 4 + 8 * n)
        locks = self.internal_file(locks_page, T_LOCKS, what + " lock file")
        if len(locks) % 12:
            self.fault("%s: lock file of %d bytes" % (what, len(locks)))

        offset = (len(fields) + 7) // 8
        for number, f in enumerate(fields):
            f["fieldno"], f["offset"] = number, offset
            f["slot"] = slot_size(f["storage"], f["size"])
            offset += f["slot"]
        row_size = offset
        print("table %s id=%d rows=%d" % (name, table_id, row_count))
        for f in fields:
            print("field %s storage=%d declared=%d size=%d"
                  % (f["name"], f["storage"], f["declared"], f["size"]))

        rows = self.read_rows(what, table_id, record_root, fields, row_size)
        if len(rows) != row_count:
            self.fault("%s: %d rows on record pages, %d counted" % (what, len(rows), row_count))
        blob_pages = {}
        if blob_root >= 0:
            blob_pages = dict(self.page_index(blob_root, what + " BLOB page index"))
        values = {rid: self.row_values(what, fields, raw, blob_pages) for rid, raw in rows}
        self.check_small_blob_pages(what, blob_pages)
        order = [rid for rid, _ in rows]
        for index in indexes:
            walked = self.check_index(what, index, fields, dict(rows))
            if index["primary"] and walked is not None:
                order = walked
        for rid in order:
            print("row " + "; ".join("%s=%s" % (f["name"], v) for f, v in zip(fields, values[rid])))

    def read_rows(self, what, table_id, root, fields, row_size):
        per_page = int((self.data_size - 1) // (row_size + 0.125))
        bitmap = (per_page + 7) // 8
        rows = []
        for page, count in self.page_index(root, what + " record page index"):
            h = self.claim(page, what + " record page", T_RECORD)
            if h["object"] != table_id:
                self.fault("%s: record page %d belongs to object %d" % (what, page, h["object"]))
            d = self.data(page)
            used = [s for s in range(per_page) if d[s // 8] >> (s % 8) & 1]
            if len(used) != count:
                self.fault("%s: record page %d holds %d rows, index says %d"
                           % (what, page, len(used), count))
            for s in used:
                start = bitmap + s * row_size
                rows.append(((page, s), d[start:start + row_size]))
        return rows

    def row_values(self, what, fields, raw, blob_pages):
        out = []
        for i, f in enumerate(fields):
            if raw[i // 8] >> (i % 8) & 1:
                out.append("NULL")
                continue
            b = raw[f["offset"]:f["offset"] + f["slot"]]
            st = f["storage"]
            if st in INT_FORMATS:
                out.append(str(struct.unpack(INT_FORMATS[st], b)[0]))
            elif st in (1, 3):
                out.append(quote(b.split(b"\0", 1)[0].decode("cp1252")))
            elif st in (2, 4):
                units = b.decode("utf-16-le").split("\0", 1)[0]
                out.append(quote(units))
            elif st == 12:
                out.append(repr(struct.unpack("<f", b)[0]))
            elif st in (13, 22):
                out.append(repr(struct.unpack("<d", b)[0]))
            elif st == 14:
                out.append(repr(extended_to_float(b)))
            elif st == 15:
                out.append(day_text(struct.unpack("<i", b)[0]))
            elif st == 16:
                out.append(ms_text(struct.unpack("<i", b)[0]))
            elif st == 17:
                day, ms = struct.unpack("<ii", b)
                out.append(day_text(day) + " " + ms_text(ms))
            elif st == 21:
                out.append("true" if struct.unpack("<h", b)[0] else "false")
            elif st in (23, 24):
                out.append(b.hex())
            else:
                value = self.blob_value(what, b, f, blob_pages)
                out.append("blob(len=%d,sha256=%s)"
                           % (len(value), hashlib.sha256(value).hexdigest()[:16]))
        return out

    # --- BLOB values ---------------------------------------------------------------------------

    def blob_value(self, what, slot, field, blob_pages):
        page, item = struct.unpack("<iH", slot)
        if item == LARGE_ITEM or item == AMBIGUOUS_ITEM and page not in blob_pages:
            header, stored = self.large_blob(what, page)
        else:
            if page not in blob_pages:
                raise Fault("%s: small BLOB on page %d outside the BLOB page index" % (what, page))
            header, stored = self.small_items(page)[item]
        num_blocks, _, uncompressed = header
        if field["compression"] == 0:
            value = stored
        else:
            value, pos = bytearray(), 0
            for _ in range(num_blocks):
                csize, usize, crc, nxt = struct.unpack_from("<iiIq", stored, pos)
                block = stored[pos + 20:pos + 20 + csize]
                plain = zlib.decompress(block) if field["compression"] == 1 else bz2.decompress(block)
                if len(plain) != usize or engine_checksum(plain) != crc:
                    self.fault("%s: BLOB block at %d does not check" % (what, pos))
                value += plain
                pos = nxt
            value = bytes(value)
        if len(value) != uncompressed:
            self.fault("%s: BLOB of %d bytes, header says %d" % (what, len(value), uncompressed))
        return value

    def small_items(self, page):
        """item id -> ((NumBlocks, StoredSize, UncompressedSize), stored bytes), memoised."""
        cache = self.__dict__.setdefault("_small", {})
        if page not in cache:
            d = self.data(page)
            count, pos, items = struct.unpack_from("<H", d)[0], 2, {}
            for _ in range(count):
                item, blocks, stored, uncompressed = struct.unpack_from("<Hiqq", d, pos)
                if pos + 22 + stored > len(d) or item in items:
                    raise Fault("small BLOB page %d: item %d at %d" % (page, item, pos))
                items[item] = ((blocks, stored, uncompressed), d[pos + 22:pos + 22 + stored])
                pos += 22 + stored
            cache[page] = (items, pos - 2)
        return cache[page][0]

    def check_small_blob_pages(self, what, blob_pages):
        for page, used in blob_pages.items():
            self.claim(page, what + " small BLOB page", T_BLOB)
            self.small_items(page)
            if self._small[page][1] != used:
                self.fault("%s: BLOB page %d uses %d bytes, index says %d"
                           % (what, page, self._small[page][1], used))

    def large_blob(self, what, first):
        d = self.data(first)
        _, blocks, stored, uncompressed = struct.unpack_from("<Hiqq", d)
        list_page, list_offset, count = struct.unpack_from("<iHi", d, 22)
        rest = stored - (self.data_size - 32)
        if count != 1 + (0 if rest <= 0 else -(-rest // self.data_size)):
            raise Fault("%s: large BLOB at %d: %d pages for %d bytes" % (what, first, count, stored))
        pages, page, offset, list_pages = [], list_page, list_offset, []
        while len(pages) < count:
            if page < 0 or page in list_pages:
                raise Fault("%s: large BLOB at %d: page list broken" % (what, first))
            list_pages.append(page)
            ld = self.data(page)
            take = min((self.data_size - offset) // 4, count - len(pages))
            pages += list(struct.unpack_from("<%di" % take, ld, offset))
            page, offset = self.header_of(page)["next"], 0
        if pages[0] != first:
            raise Fault("%s: large BLOB at %d: list starts at %d" % (what, first, pages[0]))
        value = bytearray()
        for i, p in enumerate(pages):
            self.claim(p, what + " large BLOB", T_BLOB)
            value += self.data(p)[32 if i == 0 else 0:]
        for p in list_pages:
            if p not in pages:
                self.claim(p, what + " large BLOB page list", T_BLOB)
        return (blocks, stored, uncompressed), bytes(value[:stored])

    # --- indexes -------------------------------------------------------------------------------

    def check_index(self, what, index, fields, rows):
        by_name = {f["name"].upper(): f for f in fields}
        parts, key_size = [], 0
        for cname, descending, _, max_size in index["columns"]:
            f = by_name[cname.upper()]
            kept = f["slot"] if max_size < 0 or max_size >= f["slot"] else max_size
            size = 1 + kept + (0 if kept == f["slot"] else 2)
            parts.append((f, descending, kept, size))
            key_size += size
        label = "%s index %s" % (what, index["name"])
        leaves, depth, _, _ = self.walk_tree(index["root"], key_size, 6, label)
        refs = [struct.unpack("<iH", r) for _, r in leaves]
        if sorted(refs) != sorted(rows) or len(set(refs)) != len(refs):
            self.fault("%s: %d entries for %d rows, not one per row" % (label, len(refs), len(rows)))
        pages = sum(1 for n, o in self.owner.items() if o == label)
        checked = 0
        for i, (key, ref) in enumerate(leaves):
            rid = struct.unpack("<iH", ref)
            if rid in rows and key != self.key_of(rows[rid], parts):
                self.fault("%s: entry %d is not the key of row %s" % (label, i, rid))
            if i:
                order = self.compare_keys(leaves[i - 1][0], key, parts)
                if order is None:
                    continue
                prev = struct.unpack("<iH", leaves[i - 1][1])
                if order > 0 or order == 0 and prev >= rid:
                    self.fault("%s: entries %d and %d out of order" % (label, i - 1, i))
                checked += 1
        print("index %s columns=%s primary=%d unique=%d levels=%d pages=%d entries=%d "
              "order-checked=%d" % (index["name"], ",".join(c[0] for c in index["columns"]),
                                    index["primary"], index["unique"], depth, pages, len(leaves),
                                    checked))
        return [struct.unpack("<iH", r) for _, r in leaves]

    @staticmethod
    def key_of(raw, parts):
        key = bytearray()
        for f, _, kept, size in parts:
            null = raw[f["fieldno"] // 8] >> (f["fieldno"] % 8) & 1
            part = bytearray(size)
            if null:
                part[0] = 1
            else:
                part[1:1 + kept] = raw[f["offset"]:f["offset"] + kept]
            key += part
        return bytes(key)

    @staticmethod
    def compare_keys(a, b, parts):
        """-1, 0 or 1 as the engine orders the keys; None where a text collation decides."""
        pos = 0
        for f, descending, kept, size in parts:
            x, y = a[pos:pos + size], b[pos:pos + size]
            pos += size
            if x[0] or y[0]:
                result = (not x[0]) - (not y[0])
            elif x == y:
                result = 0
            elif f["storage"] in INT_FORMATS or f["storage"] in (12, 13, 15, 16, 21, 22):
                fmt = {12: "<f", 13: "<d", 15: "<i", 16: "<i", 21: "<h", 22: "<d"}.get(
                    f["storage"], INT_FORMATS.get(f["storage"]))
                u, v = struct.unpack_from(fmt, x, 1)[0], struct.unpack_from(fmt, y, 1)[0]
                result = (u > v) - (u < v)
            elif f["storage"] == 17:
                u, v = struct.unpack_from("<ii", x, 1), struct.unpack_from("<ii", y, 1)
                result = (u > v) - (u < v)
            else:
                return None
            if result:
                return -result if descending else result
        return 0

    # --- the whole file ------------------------------------------------------------------------

    def read(self):
        self.read_header()
        self.read_map()
        if self.encrypted:
            self.check_encrypted_pages()
            return
        self.read_catalogue()
        for name, table_id, meta, most, locks in self.tables:
            self.read_table(name, table_id, meta, most, locks)
        for n in sorted(self.in_use - set(self.owner)):
            self.fault("page %d is marked in use but nothing reaches it" % n)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: read_zev.py FILE\n")
        return 2
    sys.stdout.reconfigure(encoding="utf-8")
    db = Database(argv[1])
    try:
        db.read()
    except Fault as error:
        db.fault(str(error))
    for text in db.errors:
        sys.stderr.write("error: %s\n" % text)
    return 1 if db.errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
