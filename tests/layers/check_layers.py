#!/usr/bin/env python3
"""Checks the shape of the sources: what each library may include, and the core's modules.

Each library is one folder. A source includes headers of its own library and of the libraries
below it (LIBRARIES names the ones each may use directly; what they may use follows). Windowless
libraries include no header of Qt Gui or Qt Widgets and none of a library with windows. Code of
the platform knows nothing of the application. OpenSSL is included in the certificate service
alone. The modules of the core include one another without a cycle.

Prints every breach with its file and line; exits 1 when there is one.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()

# folder: (libraries it may use directly, has windows)
LIBRARIES = {
    "src/platform/debug": ([], False),
    "src/platform/base": (["src/platform/debug"], False),
    "src/platform/shell": (["src/platform/base"], False),
    "src/platform/resources": (["src/platform/shell"], False),
    "src/platform/registry": (["src/platform/shell"], False),
    "src/platform/capi": (["src/platform/shell", "src/platform/resources"], False),
    "src/platform/secrets": (["src/platform/capi"], False),
    "src/platform/ldap": (["src/platform/capi"], False),
    "src/platform/mail": (["src/platform/shell"], False),
    "src/platform/automation": (["src/platform/shell"], False),
    "src/platform/webdav": (["src/platform/capi"], False),
    "src/lib/ZelUnicodeVcl": (["src/platform/capi"], True),
    "src/lib/ZelLX": (["src/platform/capi", "src/platform/mail", "src/platform/registry"], False),
    "src/lib/ZelLXUi": (["src/lib/ZelLX", "src/lib/ZelUnicodeVcl"], True),
    "src/lib/ZelTrx": (["src/lib/ZelLX"], False),
    "src/lib/ZelTrxUi": (["src/lib/ZelTrx", "src/lib/ZelLXUi"], True),
    "src/Sealpost/core": (["src/lib/ZelTrx", "src/platform/secrets", "src/platform/webdav", "src/platform/ldap"], False),
    "src/Sealpost/ui": (["src/Sealpost/core", "src/lib/ZelTrxUi", "src/platform/automation"], True),
    "src/Sealpost/cli": (["src/Sealpost/core"], False),
}
# The programs: file: (libraries it may use, has windows)
PROGRAMS = {
    "src/app/sealpost_main.cpp": (["src/Sealpost/ui"], True),
    "src/app/sealpost_cli_main.cpp": (["src/Sealpost/cli", "src/platform/automation"], False),
    "src/app/sealpost_certs_main.cpp": (["src/Sealpost/cli"], False),
    "src/app/sealpost_trx_main.cpp": (["src/Sealpost/cli"], False),
}
CORE = "src/Sealpost/core"
OPENSSL_HOME = "src/platform/capi"
QT_WINDOW_MODULES = ("QtGui", "QtWidgets")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def closure(folder, seen=None):
    seen = set() if seen is None else seen
    for used in LIBRARIES[folder][0]:
        if used not in seen:
            seen.add(used)
            closure(used, seen)
    return seen


def qt_window_headers():
    names = set()
    for base in pathlib.Path("/usr/include").glob("*/qt6"):
        for module in QT_WINDOW_MODULES:
            if (base / module).is_dir():
                names |= {p.name for p in (base / module).iterdir()}
    return names


def main():
    headers = {}  # header name -> folder that holds it
    for folder in LIBRARIES:
        for path in (ROOT / folder).glob("*.h"):
            headers[path.name] = folder
    window_headers = qt_window_headers()
    breaches = []
    core_edges = {}
    # Every folder of sources is a library of the table, or holds the programs.
    for path in sorted((ROOT / "src").rglob("*.cpp")):
        folder = path.parent.relative_to(ROOT).as_posix()
        if folder not in LIBRARIES and folder != "src/app":
            breaches.append(f"{folder}: a folder of sources that is no library of the layers")
            break
    for path in sorted((ROOT / "src/app").glob("*.cpp")):
        if path.relative_to(ROOT).as_posix() not in PROGRAMS:
            breaches.append(f"{path.relative_to(ROOT)}: a program the layers do not know")

    def check(path, folder, allowed, windows):
        rel = path.relative_to(ROOT)
        module = path.stem
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, name = match.groups()
            where = f"{rel}:{number}: {name}"
            if kind == "<":
                top = name.split("/")[0]
                if not windows and (top in QT_WINDOW_MODULES or name in window_headers):
                    breaches.append(f"{where}: a windowless source includes a header of Qt's windows")
                if top == "openssl" and folder != OPENSSL_HOME:
                    breaches.append(f"{where}: OpenSSL outside the certificate service")
                continue
            owner = headers.get(pathlib.PurePath(name).name)
            if owner is None or owner == folder:
                if owner == CORE and folder == CORE and pathlib.PurePath(name).stem != module:
                    core_edges.setdefault(module, set()).add(pathlib.PurePath(name).stem)
                continue
            if owner not in allowed:
                breaches.append(f"{where}: {folder or rel} may not use {owner}")
            elif not windows and LIBRARIES[owner][1]:
                breaches.append(f"{where}: a windowless source includes a header of {owner}")

    for folder, (_, windows) in LIBRARIES.items():
        allowed = closure(folder)
        for path in sorted((ROOT / folder).glob("*.[ch]*")):
            if path.suffix in (".cpp", ".h"):
                check(path, folder, allowed, windows)
    for program, (uses, windows) in PROGRAMS.items():
        allowed = set(uses)
        for used in uses:
            allowed |= closure(used)
        if (ROOT / program).exists():
            check(ROOT / program, "", allowed, windows)

    # The core's modules: a header and its source are one module (SealpostUtils.h, the header
    # that gathers several for callers, is no module of its own).
    core_edges.pop("SealpostUtils", None)
    for edges in core_edges.values():
        edges.discard("SealpostUtils")
    state = {}

    def visit(module, trail):
        state[module] = "open"
        for used in sorted(core_edges.get(module, ())):
            if state.get(used) == "open":
                cycle = trail[trail.index(used):] + [used]
                breaches.append("core modules include one another in a cycle: " + " -> ".join(cycle))
            elif used not in state:
                visit(used, trail + [used])
        state[module] = "done"

    for module in sorted(core_edges):
        if module not in state:
            visit(module, [module])

    for breach in breaches:
        print(breach)
    print(f"{len(breaches)} breach(es) of the layers" if breaches else "The layers hold.")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
