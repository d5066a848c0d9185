#!/usr/bin/env python3
"""Every date and time in the packages and archives is EPOCH (the last
commit's): the .deb's ar members and the files of its control and data
archives, the tar.gz's members, the zip's members (whose DOS times hold even
seconds: Info-ZIP rounds an odd one up; in UTC, as the archive is made), and no gzip stream, in a package or
around it, carries a time of its own.
    dates.py EPOCH FILE...
Prints each date that differs and exits 1 when there is one."""
import gzip
import io
import sys
import tarfile
import time
import zipfile

epoch = int(sys.argv[1])
wrong = []


def gzip_time(where, data):
    # The header's MTIME field, bytes 4 to 8, little-endian; 0 means none.
    if data[:2] == b"\x1f\x8b" and int.from_bytes(data[4:8], "little") != 0:
        wrong.append("%s: its gzip header holds a time" % where)


def tar_members(where, data):
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for member in archive.getmembers():
            if member.mtime != epoch:
                wrong.append("%s: %s dated %d" % (where, member.name, member.mtime))
            if member.isfile() and member.name.endswith(".gz"):
                gzip_time(where + ": " + member.name, archive.extractfile(member).read())


def ar_members(where, data):
    assert data[:8] == b"!<arch>\n", where + " is no ar archive"
    offset = 8
    while offset + 60 <= len(data):
        header = data[offset:offset + 60]
        name = header[:16].decode().strip()
        mtime = int(header[16:28].decode())
        size = int(header[48:58].decode())
        if mtime != epoch:
            wrong.append("%s: member %s dated %d" % (where, name, mtime))
        body = data[offset + 60:offset + 60 + size]
        if name.startswith(("control.tar", "data.tar")):
            tar_members(where + ": " + name, body)
        offset += 60 + size + size % 2


def zip_members(where, path):
    expected = time.gmtime(epoch + epoch % 2)[:6]
    with zipfile.ZipFile(path) as archive:
        for member in archive.infolist():
            if member.date_time != expected:
                wrong.append("%s: %s dated %s" % (where, member.filename, member.date_time))


for path in sys.argv[2:]:
    with open(path, "rb") as file:
        data = file.read()
    if path.endswith(".deb"):
        ar_members(path, data)
    elif path.endswith(".tar.gz"):
        gzip_time(path, data)
        tar_members(path, gzip.decompress(data))
    elif path.endswith(".zip"):
        zip_members(path, path)
    else:
        sys.exit("dates.py: what is " + path + "?")
for line in wrong:
    print(line)
sys.exit(1 if wrong else 0)
