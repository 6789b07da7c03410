"""Finishes the wheels meson-python made in the given folder, in place.

- License metadata: Debian's meson-python (0.12, with pyproject-metadata
  0.6) knows only the free-text "License" field, which cannot say that a
  wheel holds LGPL code. Each wheel gets core metadata 2.4 fields instead:
  "License-Expression" naming the package's own terms and the LGPL part, and
  "License-File" entries for the package's LICENSE and the FFmpeg license
  texts, which are copied into the dist-info folder's licenses/ (the texts
  the wheel's _ffmpeg folder carries). RECORD is updated to match.
- Compression: meson-python stores the files uncompressed; deflating them
  more than halves a wheel (the shared libraries compress well).

A finished wheel is left as it is, so running this again changes nothing.

Usage: python3 scripts/finish_wheels.py DIST_FOLDER
"""

import base64
import hashlib
import os
import sys
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
LICENSE_EXPRESSION = "LicenseRef-Proprietary AND LGPL-2.1-or-later"
# License-File name -> where its text comes from: a file of the checkout, or
# ("wheel", name) for a file inside the wheel.
LICENSE_FILES = {
    "LICENSE": ROOT / "LICENSE",
    "ffmpeg/COPYING.LGPLv2.1": ("wheel", "my_package/_ffmpeg/COPYING.LGPLv2.1"),
    "ffmpeg/LICENSE.md": ("wheel", "my_package/_ffmpeg/LICENSE.md"),
}


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def with_license_fields(metadata):
    """METADATA text with version 2.4, the license expression and files in place of "License"."""
    headers, blank, body = metadata.partition("\n\n")
    lines = [line for line in headers.split("\n") if not line.startswith(("License:", "Metadata-Version:"))]
    lines.insert(0, "Metadata-Version: 2.4")
    lines.append(f"License-Expression: {LICENSE_EXPRESSION}")
    lines += [f"License-File: {name}" for name in LICENSE_FILES]
    return "\n".join(lines) + blank + body


def license_text(source, wheel):
    if isinstance(source, tuple):
        return wheel.read(source[1])
    return source.read_bytes()


def finished(path):
    """The contents of the finished wheel at `path`: {name: (ZipInfo, bytes)} in order."""
    with zipfile.ZipFile(path) as wheel:
        entries = {info.filename: (info, wheel.read(info)) for info in wheel.infolist()}
        dist_info = next(n.split("/")[0] for n in entries if n.split("/")[0].endswith(".dist-info"))
        metadata_name, record_name = f"{dist_info}/METADATA", f"{dist_info}/RECORD"
        metadata = entries[metadata_name][1].decode()
        if "\nLicense-Expression:" not in metadata.partition("\n\n")[0]:
            entries[metadata_name] = (entries[metadata_name][0], with_license_fields(metadata).encode())
            for name, source in LICENSE_FILES.items():
                info = zipfile.ZipInfo(f"{dist_info}/licenses/{name}", date_time=entries[metadata_name][0].date_time)
                info.external_attr = 0o644 << 16
                entries[info.filename] = (info, license_text(source, wheel))
    record_info, _ = entries.pop(record_name)
    record = [record_line(name, data) for name, (_, data) in entries.items()] + [f"{record_name},,"]
    entries[record_name] = (record_info, ("\n".join(record) + "\n").encode())
    return entries


def finish(path):
    entries = finished(path)
    packing = path.with_suffix(".whl.finishing")
    with zipfile.ZipFile(packing, "w") as target:
        for info, data in entries.values():
            target.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(packing, path)


def main(folder):
    for path in sorted(Path(folder).glob("*.whl")):
        finish(path)


if __name__ == "__main__":
    main(sys.argv[1])
