#!/usr/bin/env python3
"""Runs clang-tidy (16, with the checks in .clang-tidy) over every translation
unit of the program, the simulated tools and the examples, as a configured
build compiles them, and fails on any finding.

A unit found clean is remembered under ~/.cache/skerrymoor-tidy, keyed by the
tool's version, the configuration, the compile command and the contents of
every file the unit includes, so a later run checks only what changed.

Usage: scripts/tidy.py [BUILD_DIR] [-j JOBS]   (BUILD_DIR: build/linux-debug)
The build directory must have been built (generated sources exist).
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TIDY = "clang-tidy-16"
CHECKED = re.compile(r"^(src|tools|examples)/")
# clang 16 knows C++23 as c++2b, and libstdc++ 12 offers std::expected only to
# compilers that announce the final concepts.
EXTRA_ARGS = [
    "-Wno-unknown-warning-option",
    "-std=c++2b",
    "-U__cpp_concepts",
    "-D__cpp_concepts=202002L",
]


def cache_dir() -> Path:
    base = os.environ.get("XDG_CACHE_HOME") or str(Path.home() / ".cache")
    return Path(base) / "skerrymoor-tidy"


UNITY_INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)


def sources_of(entry) -> list[Path]:
    """The sources one compile entry stands for: a unity batch names the
    files it includes, any other entry its own file."""
    path = Path(entry["directory"], entry["file"]).resolve()
    if path.parent.name == "unity":
        return [(path.parent / p).resolve() for p in UNITY_INCLUDE.findall(path.read_text())]
    return [path]


def units(build: Path):
    """(checkout-relative path, directory, arguments) of every checked source,
    each compiled on its own: the build compiles them in unity batches, but
    clang-tidy reports a file best as the unit it is."""
    with open(build / "compile_commands.json", encoding="utf-8") as f:
        entries = json.load(f)
    for entry in entries:
        args = entry.get("arguments") or shlex.split(entry["command"])
        batch = str(Path(entry["directory"], entry["file"]).resolve())
        for path in sources_of(entry):
            try:
                rel = path.relative_to(ROOT).as_posix()
            except ValueError:
                continue
            if CHECKED.match(rel):
                own = [str(path) if a in (entry["file"], batch) else a for a in args]
                yield rel, entry["directory"], own


def write_database(build: Path, todo) -> Path:
    """A compile database with one entry per checked source, for clang-tidy's -p."""
    folder = build / "tidy"
    folder.mkdir(exist_ok=True)
    entries = [{"directory": d, "file": str(ROOT / rel), "arguments": a} for rel, d, a in todo]
    (folder / "compile_commands.json").write_text(json.dumps(entries, indent=1))
    return folder


def dependencies(directory: str, args: list[str]) -> list[str]:
    """Every file the unit reads, from the compiler's own dependency list."""
    cmd = [a for a in args if a not in ("-c",)]
    if "-o" in cmd:
        i = cmd.index("-o")
        del cmd[i : i + 2]
    cmd = [a for a in cmd if not a.startswith(("-MD", "-MF", "-MT", "-MQ"))]
    # ccache as the launcher only gets in the way here.
    if Path(cmd[0]).name == "ccache":
        cmd = cmd[1:]
    out = subprocess.run(cmd + ["-M", "-MF", "-"], cwd=directory, check=True,
                         capture_output=True, text=True).stdout
    return out.replace("\\\n", " ").split(":", 1)[1].split()


def key_of(directory: str, args: list[str], salt: bytes) -> str:
    # Paths inside the checkout count relative to it, so that another clone
    # of the same sources (CI's) finds what this one found clean.
    def portable(text: str) -> str:
        return text.replace(str(ROOT), "<root>")

    h = hashlib.sha256(salt)
    h.update(portable("\0".join(args)).encode())
    files = {portable(str(p)): p for p in
             (Path(directory, dep).resolve() for dep in dependencies(directory, args))}
    for name in sorted(files):
        h.update(name.encode())
        h.update(files[name].read_bytes())
    return h.hexdigest()


def check(database: Path, rel: str, directory: str, args: list[str], salt: bytes):
    key = key_of(directory, args, salt)
    mark = cache_dir() / key
    if mark.exists():
        return rel, True, "", True
    cmd = [TIDY, "-p", str(database), "--quiet", "--warnings-as-errors=*"]
    cmd += [f"--extra-arg={a}" for a in EXTRA_ARGS]
    cmd.append(str(ROOT / rel))
    run = subprocess.run(cmd, cwd=ROOT, capture_output=True, text=True)
    clean = run.returncode == 0
    if clean:
        mark.parent.mkdir(parents=True, exist_ok=True)
        mark.touch()
    report = run.stdout + run.stderr
    # clang-tidy counts what its filters hid; only the findings matter here.
    report = "\n".join(l for l in report.splitlines()
                       if not re.match(r"^\d+ warnings? (generated|treated as errors)", l))
    return rel, clean, report, False


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/linux-debug")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 2)
    opts = parser.parse_args()
    build = (ROOT / opts.build).resolve()

    version = subprocess.run([TIDY, "--version"], check=True, capture_output=True,
                             text=True).stdout
    salt = (version + (ROOT / ".clang-tidy").read_text() + "\0".join(EXTRA_ARGS)).encode()
    todo = sorted(units(build))
    database = write_database(build, todo)
    failed, cached = [], 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=opts.j) as pool:
        jobs = [pool.submit(check, database, rel, d, a, salt) for rel, d, a in todo]
        for job in concurrent.futures.as_completed(jobs):
            rel, clean, report, hit = job.result()
            cached += hit
            if not clean:
                failed.append(rel)
                print(f"-- {rel}\n{report.strip()}\n", flush=True)
    print(f"clang-tidy: {len(todo)} units, {cached} unchanged since a clean check, "
          f"{len(failed)} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
