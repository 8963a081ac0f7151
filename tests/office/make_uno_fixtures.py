# Makes the Office documents the conversion tests need, with LibreOffice
# itself (one soffice start for all of them):
#   locked.docx / locked.xlsx / locked.pptx   encrypted with the password given
#   locked.doc / locked.xls     the same in the 97 formats
#   plain.doc                   a 97 document without a password
#   three.xlsx                  sheets 甲表, 乙表, 丙表 (乙表 active)
#   wide.xlsx                   one sheet far wider than a page
#   ten.docx                    ten pages of text, page breaks between
# Usage: make_uno_fixtures.py SOFFICE OUT_DIR PASSWORD
import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile

import uno
from com.sun.star.beans import NamedValue, PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def url(path):
    return uno.systemPathToFileUrl(os.path.abspath(path))


def store(doc, path, filt, password=None):
    props = [prop("FilterName", filt), prop("Overwrite", True)]
    if password and "2007 XML" not in filt:
        props.append(prop("Password", password))
    elif password:
        # LibreOffice encrypts OOXML only when given the key material
        # directly; "Standard" is ECMA-376 standard encryption.
        data = []
        for name, value in (("OOXPassword", password), ("CryptoType", "Standard")):
            nv = NamedValue()
            nv.Name = name
            nv.Value = value
            data.append(nv)
        props.append(prop("EncryptionData",
                          uno.Any("[]com.sun.star.beans.NamedValue", tuple(data))))
    doc.storeToURL(url(path), tuple(props))
    doc.close(True)


def new_doc(desktop, kind):
    return desktop.loadComponentFromURL("private:factory/" + kind, "_blank", 0,
                                        (prop("Hidden", True),))


def set_active_tab(path, index):
    """A hidden document saves no view settings, so the active sheet is
    written into the package afterwards."""
    with zipfile.ZipFile(path) as z:
        parts = [(i, z.read(i.filename)) for i in z.infolist()]
    with zipfile.ZipFile(path + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in parts:
            if info.filename == "xl/workbook.xml":
                data = re.sub(rb'activeTab="\d+"', b'activeTab="%d"' % index, data)
            z.writestr(info, data)
    os.replace(path + ".tmp", path)


def writer(desktop, paragraphs, path, password=None):
    from com.sun.star.style.BreakType import PAGE_BEFORE
    doc = new_doc(desktop, "swriter")
    text = doc.Text
    cursor = text.createTextCursor()
    for i, para in enumerate(paragraphs):
        if i:
            text.insertControlCharacter(cursor, 0, False)  # PARAGRAPH_BREAK
            if para.startswith("\f"):
                cursor.BreakType = PAGE_BEFORE
        text.insertString(cursor, para.lstrip("\f"), False)
    store(doc, path, "MS Word 97" if path.endswith(".doc") else "MS Word 2007 XML", password)


def calc(desktop, sheets, path, password=None, active=0):
    doc = new_doc(desktop, "scalc")
    all_sheets = doc.Sheets
    while all_sheets.Count < len(sheets):
        all_sheets.insertNewByName("s%d" % all_sheets.Count, all_sheets.Count)
    for i, (name, rows) in enumerate(sheets):
        sheet = all_sheets.getByIndex(i)
        sheet.Name = name
        for r, row in enumerate(rows):
            for c, value in enumerate(row):
                sheet.getCellByPosition(c, r).String = value
    store(doc, path, "MS Excel 97" if path.endswith(".xls") else "Calc MS Excel 2007 XML", password)
    if active:
        set_active_tab(path, active)


def impress(desktop, text, path, password=None):
    from com.sun.star.awt import Point, Size
    doc = new_doc(desktop, "simpress")
    shape = doc.createInstance("com.sun.star.drawing.TextShape")
    doc.DrawPages.getByIndex(0).add(shape)
    shape.Position = Point(1000, 1000)
    shape.Size = Size(20000, 3000)
    shape.setString(text)
    store(doc, path, "Impress MS PowerPoint 2007 XML", password)


def main():
    soffice, out, password = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(out, exist_ok=True)
    profile = tempfile.mkdtemp(prefix="fixture-profile-", dir=out)
    pipe = "quorvel_fixtures_%d" % os.getpid()
    # LibreOffice's temporary folder goes with the profile.
    env = dict(os.environ, TMPDIR=profile, TMP=profile, TEMP=profile)
    desktop = None
    lo = subprocess.Popen([soffice, "-env:UserInstallation=" + url(profile), "--headless",
                           "--invisible", "--norestore", "--nologo", "--nodefault",
                           "--accept=pipe,name=%s;urp;" % pipe],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          start_new_session=True, env=env)
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.monotonic() + 90
        while True:
            try:
                ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)

        writer(desktop, ["Locked word text"], os.path.join(out, "locked.docx"), password)
        calc(desktop, [("Locked", [["Locked sheet text"]])], os.path.join(out, "locked.xlsx"),
             password)
        writer(desktop, ["Locked word text"], os.path.join(out, "locked.doc"), password)
        writer(desktop, ["Plain word text"], os.path.join(out, "plain.doc"))
        calc(desktop, [("Locked", [["Locked sheet text"]])], os.path.join(out, "locked.xls"),
             password)
        impress(desktop, "Locked slide text", os.path.join(out, "locked.pptx"), password)
        calc(desktop, [("甲表", [["SheetAlpha"]]), ("乙表", [["SheetBeta"]]),
                       ("丙表", [["SheetGamma"]])], os.path.join(out, "three.xlsx"), active=1)
        wide_row = ["WideCell%02d" % c + " " * 4 + "x" * 20 for c in range(40)]
        calc(desktop, [("Wide", [wide_row] * 3)], os.path.join(out, "wide.xlsx"))
        filler = " ".join(["Lorem ipsum dolor sit amet, consectetur adipiscing elit."] * 8)
        pages = []
        for n in range(10):
            pages.append(("\f" if n else "") + "Page %d heading" % (n + 1))
            pages.extend([filler] * 6)
        writer(desktop, pages, os.path.join(out, "ten.docx"))
    finally:
        # Asked to end first: a killed LibreOffice leaves its pipes behind.
        try:
            if desktop is not None:
                desktop.terminate()
        except Exception:
            pass
        try:
            lo.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(lo.pid, 9)  # whatever is left of its group
        except ProcessLookupError:
            pass
        lo.wait()
        subprocess.run(["rm", "-rf", profile])
    return 0


if __name__ == "__main__":
    sys.exit(main())
