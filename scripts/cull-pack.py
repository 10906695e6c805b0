#!/usr/bin/env python3
"""Fills the culling model pack's digests into cull/pack/models-manifest.json and
writes the packed files that the pack store serves.

    scripts/cull-pack.py [--manifest FILE] MODELS_DIR STORE_DIR

MODELS_DIR holds the real model files under their manifest names. For each
one the script checks its size against the manifest, records its SHA-256,
writes STORE_DIR/<pack>/<file>.gz (gzip level 9, no name, time 0, so the
same input always gives the same bytes) and records the packed size and
SHA-256. The manifest is rewritten only when every file was found and fits;
rebuild the program afterwards, since the manifest is compiled in.
--manifest fills FILE instead of the program's manifest (the tests build
packs of their own models this way).
"""
import gzip
import hashlib
import json
import os
import sys
import tempfile

MANIFEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cull", "pack", "models-manifest.json")


def write_atomically(path, data):
    folder = os.path.dirname(path) or "."
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".cull-pack.")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def main(argv):
    args = argv[1:]
    manifest_path = MANIFEST
    if len(args) == 4 and args[0] == "--manifest":
        manifest_path = args[1]
        args = args[2:]
    if len(args) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    models_dir, store_dir = args
    with open(manifest_path, encoding="ascii") as f:
        manifest = json.load(f)
    pack = manifest["pack"]
    out_dir = os.path.join(store_dir, pack)
    os.makedirs(out_dir, exist_ok=True)
    problems = []
    for entry in manifest["models"]:
        name = entry["file"]
        # Names come from our own manifest, but a path in one would write elsewhere.
        if os.path.basename(name) != name or name in ("", ".", ".."):
            problems.append(f"{name}: not a plain file name")
            continue
        path = os.path.join(models_dir, name)
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            problems.append(f"{name}: {e.strerror}")
            continue
        if len(data) != entry["size"]:
            problems.append(f"{name}: {len(data)} bytes, the manifest says {entry['size']}")
            continue
        packed = gzip.compress(data, compresslevel=9, mtime=0)
        if gzip.decompress(packed) != data:
            problems.append(f"{name}: the packed form does not unpack to the file")
            continue
        write_atomically(os.path.join(out_dir, name + ".gz"), packed)
        entry["sha256"] = hashlib.sha256(data).hexdigest()
        entry["gz"] = {"size": len(packed), "sha256": hashlib.sha256(packed).hexdigest()}
        print(f"{name}: {len(data)} bytes, packed {len(packed)}")
    if problems:
        for p in problems:
            print(f"cull-pack: {p}", file=sys.stderr)
        print("cull-pack: the manifest was left as it was", file=sys.stderr)
        return 1
    write_atomically(manifest_path, (json.dumps(manifest, indent=2) + "\n").encode("ascii"))
    print(f"cull-pack: manifest filled; upload {out_dir} to the pack store and rebuild")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
