"""The add_ticks benchmark runs and its two loops build the same profile
(timings are not checked here; the benchmark itself reports them)."""

import os
import pathlib
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(os.environ.get("VOLPROFILE_SOURCE_DIR", pathlib.Path(__file__).parents[2])) \
    / "bench" / "python" / "bench_add_ticks.py"


@pytest.mark.parametrize("mode", [[], ["--bucket"]])
def test_benchmark_loops_agree(mode):
    if not os.environ.get("VOLPROFILE_BENCH_LOOP"):
        pytest.skip("VOLPROFILE_BENCH_LOOP is not set (run the tests through ctest)")
    run = subprocess.run([sys.executable, str(SCRIPT), "--ticks", "20000", "--rounds", "2",
                          "--context-rounds", "1", "--spread", "40", *mode],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert "they agree" in run.stdout and "median ratio" in run.stdout


def test_versus_pandas_and_numpy_agree():
    run = subprocess.run([sys.executable, str(SCRIPT), "--versus", "--bins", "50,700",
                          "--ticks", "5000", "--rounds", "1"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert "all methods agree" in run.stdout
    assert run.stdout.count("aggregate=True") == 2
