"""Profile.to_html and Profile._repr_html_: the command's interactive page
(--html), the same file (_page.html, copied from tools/html_page.html) with
the same data, made here from the profile's bins."""

import html as _html
import json as _json
import math as _math
import os as _os

_MARKER = "<!--VOLPROFILE-DATA-->"


def _page_template():
    with open(_os.path.join(_os.path.dirname(__file__), "_page.html"), encoding="utf-8") as f:
        return f.read()


def _number(v):
    return float(v) if _math.isfinite(v) else None


def _short_volume(v):
    # About four significant digits, as the command's subtitle writes them.
    a = abs(v)
    for limit, suffix in ((1e12, "T"), (1e9, "G"), (1e6, "M"), (1e3, "k")):
        if a >= limit:
            return ("%.4g" % (v / limit)) + suffix
    return "%.4g" % v


def page_data(profile, *, title=None, value_area=0.7, side=False, live=False):
    """The page's data for profile, as the command's --html writes it for a
    run without --split (the VWAP is the bins' own)."""
    scale = profile.price_scale or 1
    digits = round(_math.log10(scale))
    bins = profile.bins("price")
    n = len(bins)
    prices = [int(p) for p in bins["price"]]
    lows = [min(int(lo), int(hi)) for lo, hi in zip(bins["low"], bins["high"])]
    highs = [max(int(lo), int(hi)) for lo, hi in zip(bins["low"], bins["high"])]
    period = {"label": "", "p": [p - q for p, q in zip(prices, [0] + prices[:-1])]}
    if any(lo != p for lo, p in zip(lows, prices)):
        period["lo"] = [lo - p for lo, p in zip(lows, prices)]
    if any(hi != p for hi, p in zip(highs, prices)):
        period["hi"] = [hi - p for hi, p in zip(highs, prices)]
    period["v"] = [_number(v) for v in bins["volume"]]
    period["a"] = [_number(v) for v in bins["a"]]
    period["b"] = [_number(v) for v in bins["b"]]
    poc = profile.point_of_control()
    period["poc"] = poc
    va = profile.value_area(value_area) if n else None
    if va is not None:
        period.update(va_lo=va.low, va_hi=va.high, va_low=va.price_low, va_high=va.price_high)
    else:
        period.update(va_lo=None, va_hi=None, va_low=None, va_high=None)
    t = profile.totals()
    period["vwap"] = _number(t.vwap)
    period["volume"] = _number(t.volume)
    period["buy"] = _number(t.a)
    period["sell"] = _number(t.b)
    subtitle = "%d %s, volume %s" % (n, "row" if n == 1 else "rows", _short_volume(t.volume))
    if _math.isfinite(t.vwap):
        subtitle += ", VWAP %.*f" % (digits + 2, t.vwap / scale)
    subtitle += ", value area %s%%" % ("%g" % (value_area * 100))
    if n == 0:
        subtitle = "no trades"
    widest = max([hi - lo + 1 for lo, hi in zip(lows, highs)] or [1])
    period["row_size"] = widest  # the base of the page's coarser rows, as the command's
    return {"digits": digits, "title": title or "", "subtitle": subtitle, "row_size": widest,
            "side": bool(side), "live": live, "periods": [period]}


def render(data):
    """The whole page around data (a dict from page_data)."""
    text = _json.dumps(data, separators=(",", ":"), allow_nan=False, ensure_ascii=False)
    # Nothing in the data may end the script element or open a comment.
    text = text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
    page = _page_template()
    return page.replace(_MARKER, '<script type="application/json" id="vp-data">' + text + "</script>", 1)


def to_html(self, path, *, title=None, value_area=0.7, side=False):
    """Writes the profile's interactive page to path: the command's --html
    page (one self-contained file that loads nothing: a tooltip per row, zoom
    and pan on the price axis, coarser rows chosen in the page, the point of
    control, value area and VWAP as lines, light and dark themes). title:
    shown after "Volume profile"; value_area: its fraction; side: a and b are
    buy and sell volume (named so in the tooltip). OSError when the file
    cannot be written."""
    if title is not None and not isinstance(title, str):
        raise TypeError("title must be a str, not %s" % type(title).__name__)
    page = render(page_data(self, title=title, value_area=value_area, side=side))
    with open(_os.fspath(path), "w", encoding="utf-8") as f:
        f.write(page)


def repr_html(self):
    """The page in an iframe, for notebooks: a small interactive chart."""
    page = render(page_data(self))
    return ('<iframe style="width:100%;height:420px;border:0" sandbox="allow-scripts" srcdoc="'
            + _html.escape(page, quote=True) + '"></iframe>')
