"""The ./dev script: what of the caller's environment reaches the build root."""
import os

import pytest

from isolated import run

DEV = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "dev")


def kept(**env):
    status, out, err = run(["-c", 'source "$1"; kept_env', "bash", DEV], env=env, program="bash", timeout=30)
    assert status == 0, err
    return out.splitlines()


@pytest.mark.parametrize("name, value", [
    ("ASAN_OPTIONS", "halt_on_error=0"),
    ("CMAKE_BUILD_PARALLEL_LEVEL", "3"),
    ("ORVALT_ASAN", "1"),
    ("ORVALT_BUILD_TYPE", "Debug"),
    ("ORVALT_DEBUG_PYTHON", "1"),
    ("ORVALT_FUZZ_SECONDS", "600"),  # DEVELOPING.md's longer fuzzing run
    ("ORVALT_FUZZ_SEED", "1000"),
    ("ORVALT_PUBLIC_API", "1"),
    ("PYTHONHASHSEED", "0"),
])
def test_the_callers_build_settings_reach_the_root(name, value):
    assert f"{name}={value}" in kept(**{name: value})


@pytest.mark.parametrize("env, python", [
    ({"ORVALT_DEBUG_PYTHON": ""}, "python3.14"),  # empty is off, as if unset
    ({"ORVALT_DEBUG_PYTHON": "1"}, "python3.14d"),
])
def test_the_debug_switch_picks_the_interpreter(env, python):
    status, out, err = run(["-c", 'source "$1"; python_exe', "bash", DEV], env=env, program="bash", timeout=30)
    assert (status, out) == (0, python + "\n"), err


def test_empty_or_other_variables_stay_behind():
    lines = kept(CMAKE_BUILD_PARALLEL_LEVEL="", ORVALT_UNRELATED="x")
    assert not any(line.startswith(("CMAKE_BUILD_PARALLEL_LEVEL=", "ORVALT_UNRELATED=")) for line in lines)


def test_sourcing_defines_without_running():
    # Sourced, the script runs no command: not even its help text is printed.
    status, out, err = run(["-c", 'source "$1" test; echo sourced', "bash", DEV], program="bash", timeout=30)
    assert (status, out) == (0, "sourced\n"), err
