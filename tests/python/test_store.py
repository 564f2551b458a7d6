"""Stored profiles from Python: to_bytes/from_bytes, save/load and pickling
give back the same profile (every slot, flag and both rankings, which the bytes
hold whole), and bad bytes raise ValueError with the loader's message."""

import concurrent.futures
import copy
import os
import pathlib
import pickle
import struct
import subprocess
import zlib

import numpy as np
import pytest

import volprofile
from conftest import check_invariants
from volprofile import Profile


def sample():
    """Runs of equal volumes left in arrival order, and slots absorbed by a
    shrink (still stored, in neither ranking)."""
    p = Profile()
    rng = np.random.default_rng(3)
    prices = rng.integers(0, 400, 3000)
    assert p.add_ticks(prices, rng.integers(1, 4, 3000).astype(float), side=rng.integers(0, 2, 3000).astype(bool)) == 3000
    assert p.shrink(60)
    check_invariants(p)
    return p


def same(a, b):
    """Equal in every observable respect: both rankings bin by bin (ties in the
    volume ranking included), and the same bytes, which hold every slot and flag."""
    assert a.bins("price").tobytes() == b.bins("price").tobytes()
    assert a.bins("volume").tobytes() == b.bins("volume").tobytes()
    assert a.to_bytes() == b.to_bytes()


def _built_elsewhere(n):
    p = Profile()
    for i in range(n):
        p.add_tick(i % 7, 1.0)
    return p


def test_round_trips(tmp_path):
    p = sample()
    q = Profile.from_bytes(p.to_bytes())
    check_invariants(q)
    same(q, p)
    for data in (bytearray(p.to_bytes()), memoryview(p.to_bytes()), np.frombuffer(p.to_bytes(), np.uint8)):
        same(Profile.from_bytes(data), p)
    same(pickle.loads(pickle.dumps(p)), p)
    same(copy.deepcopy(p), p)
    path = tmp_path / "p.vpf"
    p.save(path)
    same(volprofile.load(path), p)
    same(Profile.load(str(path)), p)
    assert os.listdir(tmp_path) == ["p.vpf"]  # no temporary file left
    # The loaded profile goes on like the original, slot numbers included.
    for r in (q, p):
        r.add_ticks(np.arange(-50, 450, 3), np.full(167, 2.0))
        r.shrink(30)
        check_invariants(r)
    same(q, p)


def disordered():
    """Ranges whose price lies outside them, or whose low is above their high,
    then ticks and an append: later bins stand where prices fall."""
    p, q = Profile(), Profile()
    assert p.add_range(30, 16, 15, 2.0)  # price above its range
    assert p.add_range(2, 0, 12, 3.0)  # low above high
    for price in (24, 26, 11, 6, 8, 0):
        assert p.add_tick(price, 1.0 + price % 3)
    assert q.add_range(18, 19, 25, 1.0, 0.5, 0.25)
    for price in (15, 20, 4):
        assert q.add_tick(price, 2.0)
    for r in (p, q):
        Profile.from_bytes(r.to_bytes())  # each loads on its own
    assert p.append(q)
    check_invariants(p, prices_ascend=False)
    prices = p.bins("price")["price"]
    assert (prices[1:] < prices[:-1]).any()
    return p


def test_disordered_profiles_round_trip_every_way(tmp_path):
    p = disordered()
    path = tmp_path / "d.vpf"
    p.save(path)
    for how, back in [("bytes", lambda: Profile.from_bytes(p.to_bytes())),
                      ("pickle", lambda: pickle.loads(pickle.dumps(p))),
                      ("deepcopy", lambda: copy.deepcopy(p)),
                      ("save/load", lambda: volprofile.load(path))]:
        q = back()
        check_invariants(q, prices_ascend=False)
        same(q, p)
        r = p.copy()
        for s in (q, r):
            s.add_ticks(np.arange(-5, 40, 3), np.full(15, 1.0))
            s.add_range(9, 3, 5, 4.0)
            s.append(s)
            s.shrink(7)
            check_invariants(s, prices_ascend=False)
        same(q, r)


def test_pickles_cross_process_boundaries():
    with concurrent.futures.ProcessPoolExecutor(1) as pool:
        got = pool.submit(_built_elsewhere, 100).result()
        back = pool.submit(copy.copy, sample()).result()
    check_invariants(got)
    same(got, _built_elsewhere(100))
    same(back, sample())
    assert type(got) is Profile and Profile.__module__ == "volprofile"


def test_scale_and_mode_are_recorded(tmp_path):
    p = sample()
    assert volprofile.stored_info(p.to_bytes()) == (1, False)
    assert volprofile.stored_info(p.to_bytes(price_scale=100, bucket=True)) == (100, True)
    same(Profile.from_bytes(p.to_bytes(price_scale=10**9)), p)
    # Only the scales the command reads (it prints prices as exact decimals).
    for bad in (0, -1, 7, 250, 2**32):
        with pytest.raises(ValueError, match="price_scale must be a power of ten from 1 to 1000000000"):
            p.to_bytes(price_scale=bad)
        with pytest.raises(ValueError, match="price_scale must be a power of ten"):
            p.save(tmp_path / "x.vpf", price_scale=bad)
    assert os.listdir(tmp_path) == []


def test_every_pickle_protocol_pickles_profiles_and_bins():
    # Protocols 0 and 1 went through copyreg's fallback, which aborted the
    # interpreter; every protocol now pickles through the stored bytes.
    p = sample()
    scaled = Profile(price_scale=100)
    assert scaled.add_tick(1.25, 2.0)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        same(pickle.loads(pickle.dumps(p, protocol=protocol)), p)
        back = pickle.loads(pickle.dumps(scaled, protocol=protocol))
        assert back.price_scale == 100 and back.bins().tolist() == scaled.bins().tolist()
        assert pickle.loads(pickle.dumps(Profile(), protocol=protocol)).price_scale is None
        b = p.by_volume(0)
        assert pickle.loads(pickle.dumps(b, protocol=protocol)) == b
    # The state earlier versions pickled (the bytes alone) still loads.
    old = Profile.__new__(Profile)
    old.__setstate__(p.to_bytes())
    same(old, p)
    with pytest.raises(ValueError, match="not the pickled state of a Profile"):
        Profile.__new__(Profile).__setstate__((1, 2))


class Labelled(Profile):
    """A subclass whose __init__ takes an argument, so that a copy made by
    calling it would fail."""

    def __init__(self, label):
        super().__init__()
        self.label = label
        self.notes = []

    def heaviest(self):
        return self.by_volume(0).price


def labelled():
    q = Labelled("AAA")
    assert q.add_ticks([5, 6, 5], [1.0, 2.0, 3.0]) == 3
    q.notes.append("day 1")
    q.me = q
    return q


def test_subclasses_keep_their_class_and_attributes():
    q = labelled()
    shallow = [q.copy(), copy.copy(q)]
    deep = [copy.deepcopy(q)] + [pickle.loads(pickle.dumps(q, protocol=n))
                                 for n in range(pickle.HIGHEST_PROTOCOL + 1)]
    for r in shallow + deep:
        assert type(r) is Labelled and r is not q
        check_invariants(r)
        same(r, q)
        assert r.label == "AAA" and r.notes == ["day 1"] and r.heaviest() == 5
    # As for any object: a shallow copy shares the values, a deep one copies
    # them, a reference to the profile itself included.
    assert all(r.notes is q.notes and r.me is q for r in shallow)
    assert all(r.notes is not q.notes and r.me is r for r in deep)
    for r in shallow + deep:  # independent containers
        assert r.add_tick(9, 1.0)
        check_invariants(r)
    assert len(q) == 2


def test_subclasses_load_as_themselves(tmp_path):
    q = labelled()
    path = tmp_path / "q.vpf"
    q.save(path)
    for r in (Labelled.from_bytes(q.to_bytes()), Labelled.load(path), Labelled.load(str(path))):
        assert type(r) is Labelled and vars(r) == {}  # made without calling Labelled.__init__
        check_invariants(r)
        same(r, q)
    assert type(Profile.from_bytes(q.to_bytes())) is Profile
    assert type(volprofile.load(path)) is Profile


def test_bad_bytes_raise_value_error_with_the_loaders_message(tmp_path):
    data = sample().to_bytes()
    flipped = bytearray(data)
    flipped[500] ^= 0x10
    version = bytearray(data)
    version[8] = 2
    cases = [
        (b"", "not a profile file"),
        (b"price,volume\n1,2\n", "not a profile file"),
        (data[:40], "truncated at byte 40"),
        (data[:-1], "truncated at byte %d (the profile has %d bytes)" % (len(data) - 1, len(data))),
        (data + b"\0", "followed by 1 more"),
        (bytes(flipped), "checksum mismatch"),
        (bytes(version), "unsupported format version 2"),
    ]
    for bad, message in cases:
        with pytest.raises(ValueError) as e:
            Profile.from_bytes(bad)
        assert message in str(e.value)
        with pytest.raises(ValueError):
            volprofile.stored_info(bad)
    path = tmp_path / "bad.vpf"
    path.write_bytes(data[:40])
    with pytest.raises(ValueError, match="^%s: truncated at byte 40" % path):
        volprofile.load(path)
    with pytest.raises(FileNotFoundError):
        volprofile.load(tmp_path / "absent.vpf")
    with pytest.raises(IsADirectoryError):
        volprofile.load(tmp_path)
    # The header is checked once its bytes are in, and no more is read than it
    # gives: /dev/zero is refused at once, a longer file too.
    with pytest.raises(ValueError, match="^/dev/zero: not a profile file"):
        volprofile.load("/dev/zero")
    path.write_bytes(data + b"\0\0")
    with pytest.raises(ValueError, match="followed by 2 more"):
        volprofile.load(os.fsencode(path))
    with pytest.raises(FileNotFoundError):
        sample().save(tmp_path / "no" / "dir.vpf")
    with pytest.raises(TypeError):
        Profile.from_bytes("not bytes")
    with pytest.raises(ValueError, match="contiguous"):  # NumPy's own refusal
        Profile.from_bytes(np.frombuffer(data, np.uint8)[::2])


def with_scale(data, scale):
    """Stored bytes with another price scale recorded, checksums mended: a file
    the module wrote before it took only the command's scales."""
    out = bytearray(data)
    out[16:20] = struct.pack("<I", scale)
    out[28:32] = struct.pack("<I", zlib.crc32(bytes(out[:28])))
    out[-4:] = struct.pack("<I", zlib.crc32(bytes(out[:-4])))
    return bytes(out)


def test_the_command_reads_every_scale_the_module_writes(tmp_path):
    build = os.environ.get("VOLPROFILE_BUILD_DIR")
    command = pathlib.Path(build or "", "tools", "volprofile")
    if not build or not command.exists():
        pytest.skip("the command is not built here (run the tests through ctest)")
    for digits in range(10):
        k = 10**digits
        p = Profile(price_scale=k)  # 1 and its smallest step above, in units of 1/K
        assert p.add_tick(1, 2.0) and p.add_ticks([1 + 1 / k], [3.0]) == 1
        path = tmp_path / ("k%d.vpf" % k)
        p.save(path)
        run = subprocess.run([str(command), "--price-scale", str(k), "--format", "csv", str(path)],
                             capture_output=True, text=True)
        assert run.returncode == 0, (k, run.stderr)
        # Prices printed back as the decimals they were.
        rows = [line.split(",") for line in run.stdout.splitlines()]
        at = {name: i for i, name in enumerate(rows[0])}
        shown = [(r[at["price"]], r[at["volume"]]) for r in rows[1:]]
        assert shown == [("%.*f" % (digits, 1), "2"), ("%.*f" % (digits, 1 + 1 / k), "3")], (k, run.stdout)
    # A file of another scale still loads in Python; the command says why it cannot read it.
    legacy = tmp_path / "seven.vpf"
    legacy.write_bytes(with_scale(sample().to_bytes(), 7))
    assert volprofile.stored_info(legacy.read_bytes()) == (7, False)
    same(volprofile.load(legacy), sample())
    run = subprocess.run([str(command), str(legacy)], capture_output=True, text=True)
    assert run.returncode != 0
    assert run.stderr.startswith(
        "volprofile: %s was stored with price scale 7, which the command cannot read: it prints prices as "
        "decimals, so it takes only --price-scale 1, 10, 100, ..., 1000000000" % legacy), run.stderr


def test_save_replaces_files_only(tmp_path):
    """Through a symlink the target is replaced and keeps its mode; a FIFO is
    written in place; a directory is refused and stays."""
    p = sample()
    data = p.to_bytes()
    target = tmp_path / "target.vpf"
    target.write_bytes(b"old")
    target.chmod(0o600)
    (tmp_path / "link.vpf").symlink_to("target.vpf")
    p.save(tmp_path / "link.vpf")
    assert (tmp_path / "link.vpf").is_symlink()
    assert target.read_bytes() == data
    assert target.stat().st_mode & 0o7777 == 0o600
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        got = pool.submit(fifo.read_bytes)
        p.save(fifo)
        assert got.result(timeout=30) == data
    assert fifo.is_fifo()
    with pytest.raises(IsADirectoryError):
        p.save(tmp_path)
    assert sorted(n.name for n in tmp_path.iterdir()) == ["fifo", "link.vpf", "target.vpf"]
