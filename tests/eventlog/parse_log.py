#!/usr/bin/env python3
"""Reads an event log with Python's XML parser (expat) and writes what it found.

parse_log.py <log, Z: path> <result, Z: path>

The result is UTF-16LE text: "logs" and the sync attribute, then for each entry its time,
status, type, name, version, severity and text ("-" for an attribute that is absent), fields
separated by U+001E and entries by U+001D. A document that does not parse gives "error: <why>".
It is written to a temporary name and then renamed, so that a reader never sees half of it.
"""
import os
import sys
import xml.etree.ElementTree as ET


def unix_path(path):
    assert path[:2].upper() == "Z:", path
    return path[2:].replace("\\", "/")


def main():
    source, result = unix_path(sys.argv[1]), unix_path(sys.argv[2])
    try:
        with open(source, "rb") as f:
            data = f.read()
        root = ET.fromstring(data)
        fields = [root.tag, root.get("sync", "-")]
        entries = ["\x1e".join(fields)]
        for log in root:
            values = [log.get(name, "-") for name in
                      ("time", "status", "type", "name", "version", "severity")]
            values.append(log.text or "")
            entries.append("\x1e".join([log.tag] + values))
        text = "\x1d".join(entries)
    except Exception as error:  # the test reports whatever went wrong
        text = "error: %s" % error
    with open(result + ".tmp", "wb") as f:
        f.write(text.encode("utf-16-le", "surrogatepass"))
    os.replace(result + ".tmp", result)


if __name__ == "__main__":
    main()
