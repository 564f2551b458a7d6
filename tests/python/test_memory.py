"""Running out of memory surfaces as MemoryError and loses nothing.

Each case runs in a child process whose address space is capped just above
what it already uses, so the profile runs out of memory as it grows while
Python's own small ones still succeed."""

import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = r"""
import ctypes, resource
import numpy as np
import volprofile

libc = ctypes.CDLL(None)
# Large blocks straight from mmap and back to the system when freed, so a
# freed buffer cannot satisfy the next large allocation from the heap.
libc.mallopt(-3, 64 * 1024)   # M_MMAP_THRESHOLD

n = 50_000
p = volprofile.Profile()
# Ascending prices, descending volumes: each bin goes in at the end of both
# rankings. Built from chunks, since an append grows storage in one step.
for start in range(0, n, 2000):
    chunk = volprofile.Profile()
    prices = np.arange(start, start + 2000, dtype=np.int32)
    assert chunk.add_ticks(prices, (n - prices).astype(np.float64)) == 2000
    assert p.append(chunk)
assert len(p) == n
before = p.bins().tolist()
# Storage grows in small segments, so the cases below need far more than the
# 2 MB of headroom that cap() leaves: 100 000 new bins take about 6 MB.
more = 100_000
fresh = np.arange(n, n + more, dtype=np.int32)
ones = np.ones(more)
other = volprofile.Profile()
assert other.add_ticks(np.arange(-more, 0, dtype=np.int32), ones) == more

def cap(headroom=2 * 1024 * 1024):
    with open("/proc/self/status") as f:
        vm = next(int(l.split()[1]) for l in f if l.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + headroom, resource.RLIM_INFINITY))

def uncap():
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
"""

CASES = {
    "copy": """
        cap()
        try:
            p.copy()
        except MemoryError:
            raised = True
        uncap()
    """,
    "append into an empty profile": """
        empty = volprofile.Profile()
        cap()
        try:
            empty.append(p)
        except MemoryError:
            raised = True
        uncap()
        check_invariants(empty)
        assert len(empty) == 0
    """,
    "append": """
        cap()
        try:
            p.append(other)
        except MemoryError as e:
            raised = "unchanged" in str(e)
        uncap()
    """,
    "append, headroom swept": """
        # At every headroom the append either merges everything or raises
        # with nothing changed; it never reports a NaN refusal (False) for
        # lack of memory, whichever of its buffers the cap stops. Each try
        # appends into a fresh copy (the last one freed first), since a
        # failed try may leave some buffers grown.
        # Both rankings compared byte for byte after every failed try; the
        # full check on the last one, which got furthest.
        failures = 0
        q = last_failed = None
        both = (p.bins("price").tobytes(), p.bins("volume").tobytes())
        for step in range(40):
            q = None
            q = p.copy()
            cap(step * 512 * 1024)
            try:
                result = q.append(other)
            except MemoryError as e:
                uncap()
                assert "unchanged" in str(e)
                assert (q.bins("price").tobytes(), q.bins("volume").tobytes()) == both, step
                failures += 1
                last_failed = q
                continue
            uncap()
            assert result is True, f"append returned {result!r} at step {step}"
            break
        else:
            raise AssertionError("the append never succeeded")
        check_invariants(last_failed)
        assert last_failed.bins().tolist() == before
        check_invariants(q)
        assert q.bins().tolist() == other.bins().tolist() + before
        raised = failures > 0
    """,
    "add_tick": """
        taken = 0
        cap()
        try:
            for price in range(n, n + more):   # memory runs out on the way
                assert p.add_tick(price, 1.0)
                taken += 1
        except MemoryError as e:
            raised = "unchanged" in str(e)
        uncap()
        rows = p.bins().tolist()
        assert len(rows) == n + taken and rows[:n] == before
        assert [r[0] for r in rows[n:]] == list(range(n, n + taken))
        before = rows
    """,
    "add_ticks aggregated into an empty profile": """
        empty = volprofile.Profile()
        cap()
        try:
            empty.add_ticks(fresh, ones, aggregate=True)
        except MemoryError as e:
            raised = "unchanged" in str(e)
        uncap()
        check_invariants(empty)
        assert len(empty) == 0
    """,
    "add_ticks aggregated, headroom swept": """
        # Short of memory while summing, nothing changes; short of it while
        # the sums go in, the sums of the first prices (in order of first
        # appearance) stay. Each try works on a fresh copy.
        seen = set()
        q = None
        both = (p.bins("price").tobytes(), p.bins("volume").tobytes())
        for step in range(32):
            q = None
            q = p.copy()
            cap(step * 1024 * 1024)
            try:
                q.add_ticks(fresh, ones, aggregate=True)
            except MemoryError as e:
                uncap()
                if "unchanged" in str(e):
                    assert (q.bins("price").tobytes(), q.bins("volume").tobytes()) == both
                    if "unchanged" not in seen:
                        check_invariants(q)
                    seen.add("unchanged")
                else:
                    assert "stay in the profile" in str(e), str(e)
                    if "partial" not in seen:
                        check_invariants(q)
                    rows = q.bins().tolist()
                    assert n <= len(rows) < n + more and rows[:n] == before
                    assert [r[0] for r in rows[n:]] == list(range(n, len(rows)))
                    seen.add("partial")
                continue
            uncap()
            break
        check_invariants(q)
        assert len(q) == n + more
        raised = seen == {"unchanged", "partial"}
    """,
    "add_ticks": """
        cap()
        try:
            p.add_ticks(fresh, ones)
        except MemoryError as e:
            raised = "stay in the profile" in str(e)
        uncap()
        rows = p.bins().tolist()
        assert n <= len(rows) < n + more and rows[:n] == before
        before = rows
    """,
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_memory_error(case):
    here = os.path.dirname(os.path.abspath(__file__))
    code = (f"import sys; sys.path.insert(0, {here!r}); from conftest import check_invariants\n"
            + PRELUDE + "raised = False\n" + textwrap.dedent(CASES[case]) + textwrap.dedent("""
        assert raised, "no MemoryError"
        check_invariants(p)
        assert p.bins().tolist() == before, "the profile changed"
        print("ok")
    """))
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stderr
