"""Runs code that may crash the interpreter in a child process, under a chosen allocator."""
import os
import resource
import subprocess
import sys

ALLOCATORS = ("pymalloc", "debug")
_src = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src")
_tests = os.path.dirname(os.path.abspath(__file__))


MEMORY_LIMIT = 4 << 30  # a child that runs away with memory fails instead of the machine
# Under AddressSanitizer (preloaded: ORVALT_ASAN=1 ./dev test), the reservation of its shadow
# memory alone passes any limit on the address space: the sanitizer's own limit on resident
# memory stands in. Its allocator keeps no glibc heap figures, and its shadow pages count as
# resident.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def _limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def _sanitizer_limit():
    options = os.environ.get("ASAN_OPTIONS")
    return {"ASAN_OPTIONS": f"{options + ':' if options else ''}hard_rss_limit_mb={MEMORY_LIMIT >> 20}"}


def run(code_or_args, allocator="pymalloc", timeout=60, env=None, program=None):
    """(exit status, stdout, stderr) of `python -c code` (or of `python *args`) in a child.

    `env` adds variables to the child's environment; `program` runs `program *args` in place
    of Python. A negative status is the signal that ended the child; a child still running
    after `timeout` seconds ends with status None.
    """
    args = ["-c", code_or_args] if isinstance(code_or_args, str) else list(code_or_args)
    path = os.pathsep.join(p for p in (_src, _tests, os.path.join(_tests, "native"), os.environ.get("PYTHONPATH")) if p)
    env = {**os.environ, "PYTHONMALLOC": allocator, "PYTHONPATH": path, "PYTHONFAULTHANDLER": "1",
           **(_sanitizer_limit() if SANITIZED else {}), **(env or {})}
    try:
        r = subprocess.run([program or sys.executable, *args], capture_output=True, text=True, timeout=timeout,
                           env=env, preexec_fn=None if SANITIZED else _limit_memory)
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode() if isinstance(e.stdout, bytes) else (e.stdout or "")
        err = e.stderr.decode() if isinstance(e.stderr, bytes) else (e.stderr or "")
        return None, out, err
    return r.returncode, r.stdout, r.stderr


def output(code_or_args, timeout=60, env=None, program=None):
    """stdout of a child that must end with status 0 (its stderr shown when it does not)."""
    status, out, err = run(code_or_args, timeout=timeout, env=env, program=program)
    assert status == 0, f"the child ended with status {status}:\n{err[-4000:]}"
    return out
