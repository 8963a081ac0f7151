# The LibreOffice side of the --convert child on Linux, run by Debian's
# /usr/bin/python3 with python3-uno. It connects to the soffice that the child
# started (a private profile, a named pipe) and carries out one request per
# line on standard input, answering one JSON line each on standard output:
# {"ok": true, ...} or {"ok": false, "error": "..."}. The password arrives in
# a request, never on a command line or in the environment. Documents load
# hidden, read-only, with macros never run and links never updated.
import json
import re
import struct
import sys
import time

import uno
import unohelper
from com.sun.star.beans import PropertyValue
from com.sun.star.task import XInteractionHandler

NEVER_EXECUTE = 0  # com.sun.star.document.MacroExecMode.NEVER_EXECUTE
NO_UPDATE = 0      # com.sun.star.document.UpdateDocMode.NO_UPDATE


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


class RefusingHandler(unohelper.Base, XInteractionHandler):
    """Answers every question of the loader with "abort", and notes whether
    it was asked for a password (none given, or a wrong one)."""

    def __init__(self):
        self.password_asked = False

    def handle(self, request):
        req = request.getRequest()
        name = getattr(req, "typeName", "") or type(req).__name__
        if "Password" in name:
            self.password_asked = True
        for c in request.getContinuations():
            if "XInteractionAbort" in str(c.Types):
                c.select()
                return


def running(pid):
    """Whether the process runs (a zombie, ended but not yet reaped, does not)."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(b")") + 2:][:1] != b"Z"


class Bridge:
    def __init__(self, pipe_name, connect_limit_s, soffice_pid):
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        url = "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe_name
        deadline = time.monotonic() + connect_limit_s
        while True:
            try:
                self.ctx = resolver.resolve(url)
                break
            except Exception:
                if time.monotonic() > deadline or not running(soffice_pid):
                    raise
                time.sleep(0.02)
        self.desktop = self.ctx.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.Desktop", self.ctx)
        self.doc = None

    # Requests -------------------------------------------------------------

    def open(self, r):
        handler = RefusingHandler()
        props = [prop("Hidden", True), prop("ReadOnly", bool(r.get("read_only", True))),
                 prop("MacroExecutionMode", NEVER_EXECUTE),
                 prop("UpdateDocMode", NO_UPDATE),
                 prop("InteractionHandler", handler)]
        if r.get("password"):
            props.append(prop("Password", r["password"]))
        if r.get("filter"):
            props.append(prop("FilterName", r["filter"]))
            props.append(prop("FilterOptions", r.get("filter_options", "")))
        try:
            doc = self.desktop.loadComponentFromURL(r["url"], "_blank", 0, tuple(props))
        except Exception as e:
            if handler.password_asked or encrypted_container(r["path"]):
                return fail("password required")
            return fail("無法開啟文件：%s" % message_of(e))
        if doc is None:
            if handler.password_asked or encrypted_container(r["path"]):
                return fail("password required")
            return fail("無法開啟文件")
        self.doc = doc
        return ok()

    def sheet_count(self, r):
        return ok(value=self.doc.Sheets.Count)

    def active_sheet(self, r):
        name = self.doc.CurrentController.ActiveSheet.Name
        names = self.doc.Sheets.ElementNames
        return ok(value=list(names).index(name))

    def set_visible(self, r):
        self.doc.Sheets.getByIndex(r["sheet"]).IsVisible = bool(r["visible"])
        return ok()

    def page_setup(self, r):
        sheet = self.doc.Sheets.getByIndex(r["sheet"])
        style = self.doc.StyleFamilies.getByName("PageStyles").getByName(sheet.PageStyle)
        if r["name"] == "FitToPagesWide":
            style.ScaleToPagesX = int(r["value"])
        elif r["name"] == "FitToPagesTall":
            style.ScaleToPagesY = int(r["value"])
        return ok()

    def export(self, r):
        only = r.get("sheet")
        shown = []
        if only is not None:
            # One sheet alone: every other visible sheet is hidden for the
            # export (the document is never saved).
            sheets = self.doc.Sheets
            sheets.getByIndex(only).IsVisible = True
            for i in range(sheets.Count):
                s = sheets.getByIndex(i)
                if i != only and s.IsVisible:
                    s.IsVisible = False
                    shown.append(s)
        try:
            self.doc.storeToURL(r["url"], (prop("FilterName", r["filter"]),))
        finally:
            for s in shown:
                s.IsVisible = True
        return ok()

    def close(self, r):
        if self.doc is not None:
            try:
                self.doc.close(True)
            except Exception:
                self.doc.dispose()
            self.doc = None
        return ok()

    def terminate(self, r):
        """Ends LibreOffice the way it ends by itself, so that it removes its
        pipes and its temporary folder."""
        try:
            self.close(r)
        except Exception:
            pass
        try:
            ended = self.desktop.terminate()
        except Exception:
            ended = True  # the connection went down with the office
        return ok() if ended else fail("LibreOffice 沒有結束")


CFB_MAGIC = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"
LAST_SECTOR = 0xFFFFFFFA  # ids from here on mark free sectors and chain ends


def utf16(text):
    return text.encode("utf-16-le")


def cfb_stream(data, name, limit):
    """The first bytes (up to limit) of a stream of an OLE compound file, or
    None when the file is none or has no such stream."""
    if data[:8] != CFB_MAGIC:
        return None
    ss = 1 << struct.unpack_from("<H", data, 0x1E)[0]
    mss = 1 << struct.unpack_from("<H", data, 0x20)[0]
    dir_start = struct.unpack_from("<I", data, 0x30)[0]
    cutoff, minifat_start = struct.unpack_from("<II", data, 0x38)
    xdifat, xcount = struct.unpack_from("<II", data, 0x44)
    per_sector = ss // 4

    def sector(i):
        return data[(i + 1) * ss:(i + 2) * ss]

    fat_sectors = [x for x in struct.unpack_from("<109I", data, 0x4C) if x < LAST_SECTOR]
    while xcount > 0 and xdifat < LAST_SECTOR:
        ids = struct.unpack("<%dI" % per_sector, sector(xdifat))
        fat_sectors += [x for x in ids[:-1] if x < LAST_SECTOR]
        xdifat, xcount = ids[-1], xcount - 1
    fat = []
    for x in fat_sectors:
        fat += struct.unpack("<%dI" % per_sector, sector(x))

    def chain(first, table):
        out = []
        while first < LAST_SECTOR and first < len(table) and len(out) < len(table):
            out.append(first)
            first = table[first]
        return out

    directory = b"".join(sector(x) for x in chain(dir_start, fat))
    entries = [directory[i:i + 128] for i in range(0, len(directory) - 127, 128)]
    for entry in entries:
        length = struct.unpack_from("<H", entry, 64)[0]
        if entry[:max(0, length - 2)] != utf16(name):
            continue
        first, size = struct.unpack_from("<IQ", entry, 116)
        if ss == 512:
            size &= 0xFFFFFFFF
        if size >= cutoff:
            body = b"".join(sector(x) for x in chain(first, fat))
        else:
            root_first = struct.unpack_from("<I", entries[0], 116)[0]
            mini = b"".join(sector(x) for x in chain(root_first, fat))
            minifat = []
            for x in chain(minifat_start, fat):
                minifat += struct.unpack("<%dI" % per_sector, sector(x))
            body = b"".join(mini[x * mss:(x + 1) * mss] for x in chain(first, minifat))
        return body[:min(size, limit)]
    return None


def encrypted_container(path):
    """LibreOffice refuses an encrypted file without asking when the password
    is missing or wrong, just as it refuses a damaged one: the file itself
    tells which. An encrypted OOXML package is an OLE compound file with an
    "EncryptedPackage"; a PowerPoint 97 file has an "EncryptedSummary"; a Word
    97 file sets fEncrypted in its FIB; an Excel 97 workbook has a FILEPASS
    record among its first records."""
    try:
        with open(path, "rb") as f:
            data = f.read()
        if data[:8] != CFB_MAGIC:
            return False
        if utf16("EncryptedPackage") in data or utf16("EncryptedSummary") in data:
            return True
        fib = cfb_stream(data, "WordDocument", 12)
        if fib is not None:
            return len(fib) >= 12 and bool(struct.unpack_from("<H", fib, 0x0A)[0] & 0x0100)
        book = cfb_stream(data, "Workbook", 8192) or cfb_stream(data, "Book", 8192) or b""
        pos = 0
        while pos + 4 <= len(book):
            kind, length = struct.unpack_from("<HH", book, pos)
            if kind == 0x002F:  # FILEPASS
                return True
            if kind == 0x000A:  # EOF of the globals
                break
            pos += 4 + length
    except (OSError, struct.error, ValueError, IndexError):
        pass
    return False


def ok(**fields):
    fields["ok"] = True
    return fields


def fail(text):
    return {"ok": False, "error": text}


def message_of(e):
    text = getattr(e, "Message", "") or str(e)
    # LibreOffice names its own source lines (" at ./sfx2/...cxx:1783").
    text = re.sub(r" at \./\S+:\d+", "", text)
    return " ".join(text.split()) or type(e).__name__


def reply(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def main():
    pipe_name = sys.argv[1]
    try:
        bridge = Bridge(pipe_name, float(sys.argv[2]), int(sys.argv[3]))
    except Exception as e:
        reply(fail("LibreOffice 無法連線：%s" % message_of(e)))
        return 1
    reply(ok())
    for line in sys.stdin:
        try:
            r = json.loads(line)
            handler = getattr(bridge, r["op"], None)
            if r["op"].startswith("_") or handler is None:
                answer = fail("%s 不支援" % r["op"])
            else:
                answer = handler(r)
        except Exception as e:
            answer = fail(message_of(e))
        reply(answer)
    return 0


if __name__ == "__main__":
    sys.exit(main())
