#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/ (run from any folder).

The seeds are committed; run this again only to change them. Each is a small, mostly valid
input that leads the fuzzer into one path of the code: the fuzzer mutates from there."""

import base64
import io
import json
import os
import stat
import struct
import subprocess
import sys
import warnings
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def package(kind, body=b""):
    if isinstance(body, str):
        body = body.encode("utf-8")
    return bytes([kind]) + len(body).to_bytes(3, "big") + body


def varint(value):
    out = bytearray()
    while True:
        group = value & 0x7F
        value >>= 7
        out.append(group | (0x80 if value else 0))
        if not value:
            return bytes(out)


def message(kind, body, msg_id=None, route=None, code=None):
    flag = (kind << 1) | (1 if code is not None else 0)
    out = bytes([flag])
    if msg_id is not None:
        out += varint(msg_id)
    if code is not None:
        out += code.to_bytes(2, "big")
    elif route is not None:
        out += bytes([len(route)]) + route.encode()
    return out + body.encode("utf-8")


def handshake(sys):
    return package(1, json.dumps({"code": 200, "sys": sys}))


def pomelo_stream():
    dictionary = {"onChat": 1, "onAdd": 2, "chat.chatHandler.send": 3}
    write("pomelo_stream", "dict-push-response",
          b"\x04" + handshake({"heartbeat": 3, "useDict": True, "dictVersion": "v1", "routeToCode": dictionary})
          + package(3)
          + package(4, message(3, '{"msg":"aGk=","from":"a","target":"b"}', code=1))
          + package(4, message(2, '{"code":200,"users":["a","b"]}', msg_id=300))
          + package(4, message(3, '{"x": [1, 2.5, "t"]}', route="onLeave")))
    write("pomelo_stream", "code-to-route-protos",
          b"\x00" + handshake({"useDict": True, "codeToRoute": {"7": "onChat", "8": "onAdd"},
                               "useProto": True, "protos": {"version": 2, "server": {"onChat": {}}}})
          + package(4, message(3, "{}", code=8)) + package(4, message(1, "null", route="notify.me")))
    write("pomelo_stream", "no-dict-kick",
          b"\x07" + handshake({"heartbeat": 0}) + package(2) + package(4, message(0, "[]", msg_id=1, route="r"))
          + package(5, '{"reason":"kick"}'))
    write("pomelo_stream", "refused-then-bad-type",
          b"\x01" + package(1, '{"code":500}') + b"\x09\x00\x00\x00")
    write("pomelo_stream", "oversize", b"\x02" + b"\x04\xff\xff\xff")


def pomelo_cache():
    write("pomelo_cache", "full",
          json.dumps({"dictVersion": "abc", "routeToCode": {"onChat": 1, "onAdd": 2},
                      "codeToRoute": {"1": "onChat", "3": "onLeave"}, "protoVersion": 5,
                      "serverProtos": {"onChat": {"required string msg": 1}}, "clientProtos": {}},
                     separators=(",", ":")))
    write("pomelo_cache", "dict-only", '{"dictVersion":1.5,"codeToRoute":{"65535":"r","65536":"x"}}')
    write("pomelo_cache", "empty-object", "{}")
    write("pomelo_cache", "not-an-object", '["dictVersion"]')
    write("pomelo_cache", "truncated", '{"dictVersion":"a","routeToCode":{"on')


def json_reader():
    write("json_reader", "reply",
          '{"code":"0","data":{"id":12345678901,"name":"\\u6253\\u5370","price":1.5,"ok":true,'
          '"list":[{"a":null},"1",-2,1e20,0.1]},"msg":"ok"}')
    write("json_reader", "conversions",
          '["-12","+1"," 1","1.0",1.0,9223372036854775807,18446744073709551615,-9223372036854775808,'
          '"true","false","0",1e400,"nan","inf",2147483648,-2147483649]')
    write("json_reader", "escapes", '{"a\\u0000b":"x\\u0000y","\\ud83d\\ude00":"\\ud800"}')
    write("json_reader", "scalar", "  42  ")
    write("json_reader", "nul-byte", b'{"a":1}\x00{"b":2}')
    write("json_reader", "deep-1000", "[" * 1000 + "]" * 1000)
    write("json_reader", "deep-1001", "[" * 1001 + "]" * 1001)


def zip_bytes(entries):
    """entries: (name, data, unix mode or None). None data makes a folder entry."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.create_system = 3
            if mode is not None:
                info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED if data and len(data) > 8 else zipfile.ZIP_STORED
            archive.writestr(info, data if data is not None else b"")
    return buffer.getvalue()


def zip_extract():
    regular = stat.S_IFREG | 0o644
    folder = stat.S_IFDIR | 0o755
    write("zip_extract", "job-folder", b"\x00" + zip_bytes([
        ("abc/", None, folder), ("abc/img/", None, folder), ("abc/img/1.bmp", b"BM" + b"\x00" * 30, regular),
        ("abc/job.json", b'{"pages":1}', regular), ("abc/empty", b"", regular)]))
    write("zip_extract", "into-planted", b"\x03" + zip_bytes([
        ("kept.txt", b"replaced", regular), ("folder/new.txt", b"n", regular), ("link/escaped.txt", b"x", regular)]))
    write("zip_extract", "dot-dot", b"\x00" + zip_bytes([("a/../../escaped.txt", b"x", regular)]))
    write("zip_extract", "absolute", b"\x01" + zip_bytes([("/tmp/escaped.txt", b"x", regular),
                                                          ("C:\\escaped.txt", b"x", None)]))
    write("zip_extract", "symlink-entry", b"\x00" + zip_bytes([("s", b"/tmp", stat.S_IFLNK | 0o777),
                                                               ("s/escaped.txt", b"x", regular)]))
    write("zip_extract", "collisions", b"\x02" + zip_bytes([("d/f", b"1", regular), ("d/f", b"2", regular),
                                                           ("d", b"3", regular), ("back\\slash.txt", b"4", None)]))


def chat_message():
    command = {"cmd": 100, "info": "\u6253\u5370", "jobs": [{"id": 1, "pages": "2"}]}
    text = json.dumps(command, ensure_ascii=False)
    envelope = {"msg": base64.b64encode(text.encode()).decode(), "from": "mid-peer", "target": "mid-me",
                "route": "onChat"}
    write("chat_message", "envelope", b"\x00" + json.dumps(envelope).encode())
    write("chat_message", "envelope-numeric-ids",
          b"\x00" + json.dumps({"msg": base64.b64encode(b'{"cmd":102}').decode(), "from": 42, "target": 1.5}).encode())
    write("chat_message", "bad-base64", b"\x00" + b'{"msg":"not base64!","from":"a"}')
    write("chat_message", "command", b"\x01" + text.encode())
    write("chat_message", "heartbeat", b"\x01" + b'{"cmd":10000,"time":"2020-01-01 00:00:00"}')
    write("chat_message", "command-not-object", b"\x01" + b'[{"cmd":1}]')


def twin_datagram():
    write("twin_datagram", "show", "show cmd from twins call|/external|a|b")
    write("twin_datagram", "cmd0", '[{"cmd":0}]')
    write("twin_datagram", "gbk", "\u6253\u5370 show cmd from twins call".encode("gbk"))
    write("twin_datagram", "broken-gbk", b"\x81\x30\xff\xfe\xb4")
    write("twin_datagram", "empty", b"")


def print_datagram():
    spool = "/home/u/.cache/netprinter/1377226651/"
    record = "netprinter".encode("utf-16-le").ljust(220, b"\0")
    write("print_datagram", "job",
          ("netprinter#0#" + spool + "6.bmp#Report.docx#x#a@b.c#HP#2#220#netprinter#TV#driver12#").encode() + record)
    write("print_datagram", "hash-in-name",
          ("netprinter#0#" + spool + "3.bmp#Report #3.docx#x#a@b.c#HP#1#100#netprinter#TV#driver7#").encode()
          + record[:100])
    write("print_datagram", "default-printer",
          ("netprinter#0#" + spool + "1.bmp#\u62a5\u544a#x#a@b.c#HP#0#300#netprinter#TV#abc#").encode() + record + b"tail")
    write("print_datagram", "nine-fields", "netprinter#0#" + spool + "1.bmp#d#x#e#n#1")
def job_datagram():
    part = "\x01".join
    write("job_datagram", "plain", part(["Quarterly report", "media=Letter sides=two-sided-long-edge", "a@b.c",
                                         "Office_Laser", "2", "17"]))
    write("job_datagram", "title-with-markers", part(["report#netprinter#TV#driver7#draft", "", "", "Generic", "3", ""]))
    write("job_datagram", "long-title", part(["\u62a5\u544a#" * 200, "print-color-mode=monochrome", "x#y", "Q", "1", "5"]))


def devmode_record(device="netprinter", form="A4", size=220, copies=1, paper=9, orientation=1, color=2, duplex=1):
    """The 220 bytes of a print settings record in the Windows layout, little-endian."""
    name = lambda text: text.encode("utf-16-le").ljust(64, b"\0")[:64]
    fields = 0x1 | 0x2 | 0x100 | 0x200 | 0x800 | 0x1000 | 0x8000 | 0x10000
    return (name(device) + struct.pack("<HHHHI", 0x0401, 0, size, 0, fields)
            + struct.pack("<13h", orientation, paper, 2970, 2100, 100, copies, 7, -4, color, duplex, 600, 0, 1)
            + name(form) + struct.pack("<HIIII", 96, 0, 0, 0, 1) + bytes(36))


def devmode():
    write("devmode", "a4-colour", devmode_record())
    write("devmode", "landscape-duplex-copies", devmode_record("\u6253\u5370\u673a", "Letter", copies=3, paper=1,
                                                               orientation=2, color=1, duplex=2))
    write("devmode", "short-through-form-name", devmode_record()[:166])
    write("devmode", "long-with-driver-data", devmode_record(size=501) + bytes(range(80)))
    write("devmode", "empty", b"")


def job_folder():
    settings = json.dumps({"uuid": "0123", "pageNum": 3, "printer_name": "Shared", "fFilename": "\u62a5\u544a",
                           "printer_config": {"is_customer_paper": 1, "customer_paper_w": "100"}},
                          ensure_ascii=False).encode("gbk")
    data = struct.pack("<q", 220) + devmode_record()
    page = 1 | (20 << 2)
    write("job_folder", "three-pages", bytes([0, 3, page, page, page]) + settings + b"\n--\n" + data)
    write("job_folder", "gap-then-folder", bytes([0, 4, page, 0, 2, page]) + settings)
    write("job_folder", "link-and-oversized", bytes([0, 3, page, 3, 7]) + settings + b"\n--\n" + data[:40])
    write("job_folder", "big-settings", bytes([1, 1, page]) + settings)
    write("job_folder", "big-record", bytes([2, 1, page]) + b"{}" + b"\n--\n" + data)


def spool_file():
    """EMF spool files: a bare one and ones with the job settings in front, records of every
    kind the handler treats apart, an unknown type, an empty page record that ends the job."""
    def word(value):
        return struct.pack("<I", value)

    def record(kind, payload):
        return word(kind) + word(len(payload)) + payload

    names = "doc".encode("utf-16-le") + b"\0\0" + "port".encode("utf-16-le") + b"\0\0"
    names += bytes(-len(names) % 4)
    header = word(0x10000) + word(16 + len(names)) + word(16) + word(24) + names
    emf = word(1) + word(88) + bytes(32) + b" EMF" + bytes(44) + word(14) + word(20) + bytes(12)
    settings = devmode_record()
    body = (record(20, b"PSDATA..") + record(3, settings) + record(12, emf) + record(13, bytes(8))
            + record(1, emf) + record(40, b"unknown!") + record(14, bytes(8)) + record(12, b"") + record(12, emf))
    write("spool_file", "settings-in-front", word(len(settings)) + settings + header + body)
    write("spool_file", "bare-with-settings-record", header + record(3, settings) + record(12, emf) * 2)
    write("spool_file", "cut-page", header + record(12, emf)[:60])
    write("spool_file", "short-header", word(0x10000) + word(8) + bytes(8) + record(12, emf))
    # The target makes the file as long as the header size says: 2 GiB, past any header.
    write("spool_file", "huge-header", word(0x10000) + word(0x80000000) + word(16) + word(24) + names + record(12, emf))


def pdf_of(objects, size=None, trailer=b"", damage=None):
    """A PDF of these objects (object n is objects[n - 1]) with an exact cross-reference table;
    size replaces the trailer's /Size, damage(offsets) changes the table's offsets."""
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    if damage:
        offsets = damage(offsets)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R " % (size or len(objects) + 1) + trailer
    return out + b">>\nstartxref\n%d\n%%%%EOF\n" % xref


def pdf_pages(*entries):
    content = b"1 0 0 rg 0 0 100 100 re f"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"",
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
    kids = b""
    for page in entries:
        kids += b"%d 0 R " % (len(objects) + 1)
        objects.append(b"<< /Type /Page /Parent 2 0 R " + page + b" /Contents 3 0 R >>")
    objects[1] = b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % len(entries)
    return objects


def shared_kids(levels, fan_out):
    """A page tree whose node on each level lists the next level's node fan_out times."""
    pages = fan_out ** levels
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    for level in range(levels):
        parent = b" /Parent %d 0 R" % (level + 1) if level else b""
        objects.append(b"<< /Type /Pages /Kids [" + b"%d 0 R " % (level + 3) * fan_out
                       + b"] /Count %d" % (pages // fan_out ** level) + parent + b" >>")
    objects.append(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] >>" % (levels + 1))
    return pdf_of(objects, size=pages + len(objects) + 1)


def empty_kids(levels, fan_out):
    """A page tree that lists an empty node fan_out times on each level before its one page."""
    page = b"%d 0 R" % (levels + 3)
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [" + b"3 0 R " * fan_out + page + b"] /Count 1 >>"]
    for level in range(1, levels):
        objects.append(b"<< /Type /Pages /Kids [" + b"%d 0 R " % (level + 3) * fan_out + b"] /Count 0 >>")
    objects.append(b"<< /Type /Pages /Kids [] /Count 0 >>")
    objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>")
    return pdf_of(objects)


def backend_pdf():
    a4 = b"/MediaBox [0 0 595 842]"
    e40 = b"1" + b"0" * 40
    infinite = b"1" + b"0" * 400
    write("backend_pdf", "two-pages", pdf_of(pdf_pages(a4, b"/MediaBox [0 0 842 595] /Rotate 90")))
    # 8000 pages from a few objects: more than the backend takes; 1600: within.
    write("backend_pdf", "shared-kids-over-limit", shared_kids(3, 20))
    write("backend_pdf", "shared-kids-within-limit", shared_kids(2, 40))
    # 900 empty nodes before the page (a hundred million make the reading run for hours).
    write("backend_pdf", "empty-kids", empty_kids(2, 30))
    write("backend_pdf", "kids-loop", pdf_of([b"<< /Type /Catalog /Pages 2 0 R >>",
                                               b"<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 3 >>",
                                               b"<< /Type /Page /Parent 2 0 R >>"]))
    write("backend_pdf", "huge-box", pdf_of(pdf_pages(a4, b"/MediaBox [0 0 9999999 99999999999]")))
    write("backend_pdf", "1e40-box", pdf_of(pdf_pages(b"/MediaBox [0 0 " + e40 + b" " + e40 + b"]")))
    write("backend_pdf", "infinite-box", pdf_of(pdf_pages(b"/MediaBox [0 0 " + infinite + b" 1]")))
    write("backend_pdf", "nan-box", pdf_of(pdf_pages(b"/MediaBox [-" + infinite + b" -" + infinite + b" "
                                                     + infinite + b" " + infinite + b"]")))
    write("backend_pdf", "crop-box-on-huge-media-box",
          pdf_of(pdf_pages(b"/MediaBox [0 0 99999 99999] /CropBox [0 0 595 842] /UserUnit 75000")))
    # Offsets that miss their objects, and a file cut before its table: the library rebuilds it.
    write("backend_pdf", "damaged-xref", pdf_of(pdf_pages(a4, a4), damage=lambda o: [x + 7 for x in o]))
    whole = pdf_of(pdf_pages(a4))
    write("backend_pdf", "no-xref", whole[:whole.index(b"xref")])
    write("backend_pdf", "count-lies", pdf_of(pdf_pages(a4), size=20000).replace(b"/Count 1", b"/Count 20000"))


def bridge_archive():
    """Written by the bridge library's own writers: the fuzz build's bridge_archive_seeds (its
    bin folder in FUZZ_BIN, by default build/fuzz/bin of this checkout)."""
    tool = os.path.join(os.environ.get("FUZZ_BIN", os.path.join(HERE, "..", "..", "build", "fuzz", "bin")),
                        "bridge_archive_seeds")
    if not os.path.exists(tool):
        print("bridge_archive seeds left as they are: build the fuzz targets first (" + tool + ")", file=sys.stderr)
        return
    folder = os.path.join(HERE, "corpus", "bridge_archive")
    os.makedirs(folder, exist_ok=True)
    subprocess.run([tool, folder], check=True)


def property_set_stream(sets):
    """A property-set stream; sets is a list of (format id bytes, [(id, typed value bytes)])."""
    def pad(b):
        return b + b"\0" * (-len(b) % 4)
    header = struct.pack("<HHI16sI", 0xFFFE, 0, 0x00020006, b"\0" * 16, len(sets))
    offset = len(header) + 20 * len(sets)
    table, bodies = b"", b""
    for fmtid, props in sets:
        values, entries = b"", b""
        for pid, value in props:
            entries += struct.pack("<II", pid, 8 + 8 * len(props) + len(values))
            values += pad(value)
        body = struct.pack("<II", 8 + len(entries) + len(values), len(props)) + entries + values
        table += fmtid + struct.pack("<I", offset)
        bodies += body
        offset += len(body)
    return header + table + bodies


def property_set():
    summary = bytes.fromhex("e0859ff2f94f6810ab9108002b27b3d9")
    docsummary = bytes.fromhex("02d5cdd59c2e1b10939708002b2cf9ae")
    userdefined = bytes.fromhex("05d5cdd59c2e1b10939708002b2cf9ae")
    rows = bytes([1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0])
    picture = b"\0" * 6 + struct.pack("<HH", 2, 2) + b"\0" * 89 + rows
    cf = struct.pack("<HHIi", 71, 0, len(picture) + 4, -1) + picture
    lpstr = struct.pack("<HHI", 30, 0, 6) + b"Chair\0"
    lpwstr = struct.pack("<HHI", 31, 0, 3) + "椅子".encode("utf-16-le") + b"\0\0"
    codepage = struct.pack("<HHh", 2, 0, 1252)
    dictionary = struct.pack("<I", 2) + struct.pack("<II", 0, 4) + b"Set\0" + struct.pack("<II", 5, 5) + b"Legs\0"
    scalars = [(6, struct.pack("<HHi", 3, 0, -7)), (7, struct.pack("<HHh", 11, 0, -1)),
               (8, struct.pack("<HHII", 64, 0, 1, 2)), (9, struct.pack("<HHq", 20, 0, -1)),
               (10, struct.pack("<HHd", 5, 0, 2.5)), (11, struct.pack("<HH16s", 72, 0, summary)),
               (12, struct.pack("<HHI", 0x101F, 0, 0))]
    write("property_set", "summary", property_set_stream([(summary, [(1, codepage), (2, lpstr), (17, cf)])]))
    write("property_set", "two-sets", property_set_stream(
        [(docsummary, [(1, codepage), (3, lpwstr)] + scalars),
         (userdefined, [(0, dictionary), (1, codepage), (5, lpstr)])]))
    write("property_set", "thumbnail", picture)
    # A thousand entries pointing at one 4000-byte text: decoded once per entry unless refused.
    big = struct.pack("<HHI", 30, 0, 4000) + b"x" * 3999 + b"\0"
    count = 1000
    entries = b"".join(struct.pack("<II", 2 + i, 8 + 8 * count) for i in range(count))
    body = struct.pack("<II", 8 + len(entries) + len(big), count) + entries + big
    header = struct.pack("<HHI16sI", 0xFFFE, 0, 0x00020006, b"\0" * 16, 1)
    write("property_set", "repeated-value", header + summary + struct.pack("<I", len(header) + 20) + body)


if __name__ == "__main__":
    warnings.filterwarnings("ignore", "Duplicate name")
    # Seeds are written over; inputs kept from fuzzing runs (found faults) stay in place.
    for make in (pomelo_stream, pomelo_cache, json_reader, zip_extract, chat_message, twin_datagram,
                 print_datagram, job_datagram, devmode, job_folder, spool_file, backend_pdf, bridge_archive,
                 property_set):
        make()
