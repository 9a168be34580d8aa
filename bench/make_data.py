#!/usr/bin/env python3
"""Writes the benchmark inputs into a folder.

    make_data.py DIR

DIR/many.zip         ~200 MB in 10,000 deflated entries of mixed sizes, in folders
DIR/few.zip          ~200 MB in 4 deflated entries
DIR/extension/       a ~40 MB extension folder (CSXS/manifest.xml and 2,000 files)
                     for the vendor service to pack
DIR/home/            a home folder with a 2 MiB installer log and 50 CSXS logs
DIR/home-20m/        the same with a 20 MiB installer log

Contents are text-like (compressible) with a tenth of random bytes; the
same seed gives the same data.
"""

import os
import random
import sys
import zipfile

MB = 1 << 20
rng = random.Random(20250304)


def text_pool(size):
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(3000)]
    out, total = [], 0
    while total < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 16))) + "\n"
        out.append(line)
        total += len(line)
    return "".join(out).encode()[:size]


POOL = text_pool(4 * MB)
NOISE = rng.randbytes(4 * MB)


def content(size):
    pool = NOISE if rng.random() < 0.1 else POOL
    out = bytearray()
    while len(out) < size:
        start = rng.randrange(len(pool))
        out += pool[start:start + size - len(out)]
    return bytes(out)


def text(size):
    """Text only, as the installer writes its log: valid UTF-8."""
    out = bytearray()
    while len(out) < size:
        start = rng.randrange(len(POOL))
        out += POOL[start:start + size - len(out)]
    return bytes(out)


def sizes_for_many():
    sizes = [rng.randint(512, 8 * 1024) for _ in range(8000)]
    sizes += [rng.randint(8 * 1024, 72 * 1024) for _ in range(1900)]
    sizes += [rng.randint(512 * 1024, 1400 * 1024) for _ in range(100)]
    rng.shuffle(sizes)
    return sizes


def write_zip(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, size in entries:
            archive.writestr(name, content(size))


def write_tree(root, entries):
    for name, size in entries:
        write_file(os.path.join(root, name), content(size))


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main(out):
    os.makedirs(out, exist_ok=True)
    write_zip(os.path.join(out, "many.zip"),
              [(f"d{i % 97:02}/s{i % 7}/file{i:05}.dat", size) for i, size in enumerate(sizes_for_many())])
    write_zip(os.path.join(out, "few.zip"), [(f"big{i}.dat", 50 * MB) for i in range(4)])

    extension = os.path.join(out, "extension")
    os.makedirs(os.path.join(extension, "CSXS"), exist_ok=True)
    with open(os.path.join(extension, "CSXS", "manifest.xml"), "w") as manifest:
        manifest.write('<ExtensionManifest ExtensionBundleId="com.foldmix.illustrator.cep" '
                       'ExtensionBundleVersion="1.0.0"/>\n')
    write_tree(extension, [(f"assets/a{i % 20}/f{i:04}.js", rng.randint(1024, 40 * 1024)) for i in range(2000)])

    csxs_logs = [(f"CEPHtmlEngine{i}-ILST-29.0.0-com.example.{i}.log", content(rng.randint(8 * 1024, 200 * 1024)))
                 for i in range(50)]
    for home, log_size in (("home", 2 * MB), ("home-20m", 20 * MB)):
        logs = os.path.join(out, home, "Library", "Logs")
        os.makedirs(os.path.join(out, home, "Desktop"), exist_ok=True)
        write_file(os.path.join(logs, "FoldmixPluginInstaller", "installer.log"), text(log_size))
        for name, data in csxs_logs:
            write_file(os.path.join(logs, "CSXS", name), data)


if __name__ == "__main__":
    main(sys.argv[1])
