"""Profile.to_html and _repr_html_: the command's --html page, with the same
data as the command writes for the same trades."""

import csv
import html
import json
import os
import re
import subprocess

import numpy as np
import pytest

from volprofile import Profile

SAMPLE = os.path.join(os.environ.get("VOLPROFILE_SOURCE_DIR", ""), "data", "sample_trades.csv")


def page_data(text):
    found = re.findall(r'<script type="application/json" id="vp-data">(.*?)</script>', text, re.S)
    assert len(found) == 1
    return json.loads(found[0])


def command():
    build = os.environ.get("VOLPROFILE_BUILD_DIR")
    path = os.path.join(build, "tools", "volprofile") if build else None
    if not path or not os.access(path, os.X_OK) or not os.path.exists(SAMPLE):
        pytest.skip("the volprofile command is not built (run the tests through ctest)")
    return path


def sample_profile():
    with open(SAMPLE) as f:
        rows = list(csv.DictReader(f))
    p = Profile(price_scale=100)
    buy = np.array([r["side"] == "buy" for r in rows])
    size = np.array([float(r["size"]) for r in rows])
    p.add_ticks(np.array([float(r["price"]) for r in rows]), size, np.where(buy, size, 0.0),
                np.where(buy, 0.0, size))
    return p


def test_the_same_page_and_data_as_the_command(tmp_path):
    out = tmp_path / "cmd.html"
    r = subprocess.run([command(), SAMPLE, "--per-tick", "--price-scale", "100", "--html", str(out)],
                       capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    mine = tmp_path / "mine.html"
    sample_profile().to_html(mine, title="sample_trades.csv", side=True)
    theirs_text, mine_text = out.read_text(), mine.read_text()
    # The page around the data is the same file.
    strip = lambda t: re.sub(r'<script type="application/json" id="vp-data">.*?</script>', "", t, flags=re.S)
    assert strip(mine_text) == strip(theirs_text)
    theirs, ours = page_data(theirs_text), page_data(mine_text)
    t, o = theirs["periods"][0], ours["periods"][0]
    assert o.pop("vwap") == pytest.approx(t.pop("vwap"), rel=1e-12)
    assert o == t
    for k in ("digits", "title", "row_size", "side", "live"):
        assert ours[k] == theirs[k], k
    assert ours["subtitle"] == theirs["subtitle"]


def test_empty_profile_title_text_and_the_notebook_view(tmp_path):
    p = Profile(price_scale=10)
    p.to_html(tmp_path / "empty.html")
    d = page_data((tmp_path / "empty.html").read_text())
    assert d["periods"][0]["v"] == [] and d["periods"][0]["poc"] is None
    assert d["subtitle"] == "no trades"
    p.add_tick(10.5, 3)
    p.to_html(tmp_path / "t.html", title="</script><!-- & x")
    text = (tmp_path / "t.html").read_text()
    assert text.count("</script>") == 2
    assert page_data(text)["title"] == "</script><!-- & x"
    view = p._repr_html_()
    assert view.startswith("<iframe") and 'sandbox="allow-scripts"' in view
    inner = html.unescape(re.search(r'srcdoc="(.*)"></iframe>$', view, re.S).group(1))
    assert page_data(inner)["periods"][0]["p"] == [105]
    with pytest.raises(OSError):
        p.to_html(tmp_path / "no" / "such" / "x.html")
    with pytest.raises(TypeError, match="title must be a str, not bytes"):
        p.to_html(tmp_path / "b.html", title=b"day")
    assert not (tmp_path / "b.html").exists()
