#!/usr/bin/env python3
"""Checks that the library's units call only downward, from their object files' symbols.

Reads `nm` of each object of the library, draws the graph unit -> units whose symbols it uses
(a symbol counts as a unit's when the unit defines it strongly: inline functions and templates,
which every user carries a weak copy of, belong to nobody), and fails on:
- any cycle of units, which it prints;
- a unit missing from the layer table below (a new unit gets its layer when it is added);
- a call upward: a unit using a unit of a higher layer;
- decoding used by anything but the operations.

It reads the #include lines of the library's sources and headers (src/*.cc, src/*.h) too, and
fails on the same faults there: a header of a higher layer included (a header's layer is its
unit's, or the one HEADER_LAYERS gives a header with no unit of its own), decoding's header
outside the operations, and the tests' umbrella kvdbx_internal.h in any library file.

Usage: unit-layers.py [OBJECT_DIR]   (default: build/src/CMakeFiles/kvdbx_objects.dir)
       unit-layers.py --graph [OBJECT_DIR]   also prints every unit's uses
"""
import glob
import os
import re
import subprocess
import sys

# The layers, lowest first. A unit may use the units of its own layer and of those below it,
# but no cycle may form inside a layer either.
LAYERS = [
    # What needs no client: memory, text forms, hashes, PKCE, the record layouts.
    ("base", ["arena", "forms", "sha256", "sha256_x86", "content_hash", "pkce", "layout"]),
    # Recording errors, keeping credentials out of them, copies and releases.
    ("errors", ["errors", "redact"]),
    # The entry table's state in the client record, and the items document written from it.
    ("table", ["table", "items"]),
    # The transport, the HTTP exchange and POSTs, the mapping of statuses; the fixture transport.
    ("exchange", ["exchange", "http", "status", "io_fake"]),
    # Decoding of the service's replies (used by the operations only).
    ("decoding", ["parse"]),
    # The requests: bodies, endpoints, arguments, the token requests and the refresh, settings.
    ("requests", ["requests", "api_arg", "token", "settings"]),
    # The operations every face offers.
    ("ops", ["ops", "search", "links", "thumbnails", "spaces", "write", "upload", "download"]),
    # The client record's lifetime: it releases what every layer below keeps in it.
    ("lifetime", ["client_record"]),
    # The faces: the client interface (with its areas' faces: listings, records, media, spaces,
    # writes), the flat API, the backend and handler tables, logins, the decoders' face for fuzz
    # targets.
    ("faces", ["client", "list_faces", "record_faces", "media_faces", "space_faces",
               "write_faces", "flat", "backend", "kvrch", "auth", "changes", "fuzz"]),
]
# Units of the operations layer's own making (ops_*.cc) belong to it.
PREFIX_LAYERS = [("ops_", "ops")]
# Layers whose units only the operations may use.
OPS_ONLY = {"decoding"}
# Uses allowed against the rules above, each with its reason.
ALLOWED = {
    # The decoders' own face: fuzz targets and tests decode a page with nothing sent.
    ("fuzz", "parse"),
}

# The layers of the headers that are no unit's (header-only), or not their unit's.
HEADER_LAYERS = {
    # The client record's definition, which every layer holds; its lifetime functions
    # (kvdbx_client_clear, kvdbx_reset_state) are checked from the symbols.
    "client_record": "base",
    "entry_schema": "base",
    "json": "base",
    "json_text": "base",
    "sha256_blocks": "base",
    "digest_set": "table",
    "faces": "faces",
}
# The tests' umbrella over every internal header: no library file includes it.
UMBRELLA = "internal"

STRONG = set("TDBRGSCi")  # defined here, not weak, not local


def unit_of(obj):
    name = os.path.basename(obj)
    for suffix in (".cc.o", ".o"):
        if name.endswith(suffix):
            name = name[: -len(suffix)]
            break
    return name[len("kvdbx_"):] if name.startswith("kvdbx_") else name


def symbols(obj):
    out = subprocess.run(["nm", "-P", obj], check=True, capture_output=True, text=True).stdout
    defined, used = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        sym, kind = parts[0], parts[1]
        if kind == "U":
            used.add(sym)
        elif kind in STRONG:
            defined.add(sym)
    return defined, used


def layer_of(unit):
    for rank, (name, units) in enumerate(LAYERS):
        if unit in units:
            return rank, name
    for prefix, name in PREFIX_LAYERS:
        if unit.startswith(prefix):
            return [n for n, _ in LAYERS].index(name), name
    return None, None


def header_layer_of(unit):
    if unit in HEADER_LAYERS:
        name = HEADER_LAYERS[unit]
        return [n for n, _ in LAYERS].index(name), name
    return layer_of(unit)


def include_faults(srcdir):
    """The faults of the #include lines of the library's own files under srcdir."""
    faults = []
    include = re.compile(r'^\s*#\s*include\s+"kvdbx_(\w+)\.h"', re.M)
    for path in sorted(glob.glob(os.path.join(srcdir, "kvdbx_*.cc")) +
                       glob.glob(os.path.join(srcdir, "kvdbx_*.h"))):
        base = os.path.basename(path)
        unit, ext = base[len("kvdbx_"):].rsplit(".", 1)
        if unit == UMBRELLA:
            continue
        rank, name = header_layer_of(unit) if ext == "h" else layer_of(unit)
        if rank is None:
            faults.append(f"{base}: in no layer (add it to LAYERS or HEADER_LAYERS)")
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for target in include.findall(text):
            if target == unit:
                continue
            if target == UMBRELLA:
                faults.append(f"{base} includes kvdbx_{UMBRELLA}.h: include the headers of the "
                              "units it uses")
                continue
            if not os.path.exists(os.path.join(srcdir, f"kvdbx_{target}.h")):
                continue  # a public header (include/) or a shared one (src/shared)
            trank, tname = header_layer_of(target)
            if trank is None:
                faults.append(f"kvdbx_{target}.h: in no layer (add it to HEADER_LAYERS)")
            elif trank > rank:
                faults.append(f"upward include: {base} ({name}) -> kvdbx_{target}.h ({tname})")
            elif (tname in OPS_ONLY and name != "ops" and tname != name and
                  (unit, target) not in ALLOWED):
                faults.append(f"{tname} included outside the operations: {base} ({name}) -> "
                              f"kvdbx_{target}.h")
    return faults


def find_cycle(graph, nodes):
    """One cycle through the strongly connected nodes, as a list of units."""
    start = min(nodes)
    path, on_path = [start], {start: 0}

    def walk(u):
        for v in sorted(graph[u]):
            if v not in nodes:
                continue
            if v in on_path:
                return path[on_path[v]:] + [v]
            on_path[v] = len(path)
            path.append(v)
            found = walk(v)
            if found:
                return found
            path.pop()
            del on_path[v]
        return None

    return walk(start)


def components(graph):
    """Tarjan's strongly connected components."""
    index, low, stack, on_stack, result = {}, {}, [], set(), []
    counter = [0]

    def visit(u):
        index[u] = low[u] = counter[0]
        counter[0] += 1
        stack.append(u)
        on_stack.add(u)
        for v in graph[u]:
            if v not in index:
                visit(v)
                low[u] = min(low[u], low[v])
            elif v in on_stack:
                low[u] = min(low[u], index[v])
        if low[u] == index[u]:
            comp = set()
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.add(w)
                if w == u:
                    break
            result.append(comp)

    for u in sorted(graph):
        if u not in index:
            visit(u)
    return result


def main(argv):
    show = "--graph" in argv
    args = [a for a in argv if a != "--graph"]
    objdir = args[0] if args else "build/src/CMakeFiles/kvdbx_objects.dir"
    objects = sorted(glob.glob(os.path.join(objdir, "**", "*.o"), recursive=True))
    if not objects:
        print(f"unit-layers: no object files under {objdir}", file=sys.stderr)
        return 2
    owner, uses = {}, {}
    srcdir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    for obj in objects:
        # An object whose source is gone (a unit removed since the build tree was made) is not
        # part of the library any more.
        rel = os.path.relpath(obj, objdir)[: -len(".o")]
        if rel.endswith(".cc") and not os.path.exists(os.path.join(srcdir, rel)):
            continue
        unit = unit_of(obj)
        defined, used = symbols(obj)
        for sym in defined:
            owner[sym] = unit
        uses[unit] = used
    graph = {u: {} for u in uses}
    for unit, used in uses.items():
        for sym in used:
            target = owner.get(sym)
            if target and target != unit:
                graph[unit].setdefault(target, []).append(sym)

    faults = include_faults(srcdir)
    for comp in components({u: set(t) for u, t in graph.items()}):
        if len(comp) > 1:
            cycle = find_cycle({u: set(t) for u, t in graph.items()}, comp)
            steps = []
            for a, b in zip(cycle, cycle[1:]):
                steps.append(f"{a} -> {b} ({demangle(graph[a][b][0])})")
            faults.append("cycle among " + ", ".join(sorted(comp)) + ": " + " ".join(cycle) +
                          "\n    " + "\n    ".join(steps))
    for unit in sorted(graph):
        rank, name = layer_of(unit)
        if rank is None:
            faults.append(f"{unit}: in no layer (add it to LAYERS in {sys.argv[0]})")
            continue
        for target, syms in sorted(graph[unit].items()):
            trank, tname = layer_of(target)
            if trank is None:
                continue
            if trank > rank:
                faults.append(f"upward: {unit} ({name}) -> {target} ({tname}): "
                              f"{demangle(syms[0])}")
            elif (tname in OPS_ONLY and name != "ops" and tname != name and
                  (unit, target) not in ALLOWED):
                faults.append(f"{tname} used outside the operations: {unit} ({name}) -> "
                              f"{target}: {demangle(syms[0])}")
    if show or faults:
        for unit in sorted(graph, key=lambda u: (layer_of(u)[0] or 0, u)):
            print(f"{layer_of(unit)[1] or '?'}/{unit} -> "
                  + (", ".join(sorted(graph[unit])) or "nothing"))
    if faults:
        print(f"unit-layers: {len(faults)} fault(s):", file=sys.stderr)
        for f in faults:
            print("  " + f, file=sys.stderr)
        return 1
    print(f"unit-layers: {len(graph)} units, no cycle, no call or include upward")
    return 0


def demangle(sym):
    try:
        return subprocess.run(["c++filt", sym], check=True, capture_output=True,
                              text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return sym


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
