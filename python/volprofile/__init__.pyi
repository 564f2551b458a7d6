"""Fast exact volume profiles of traded prices (the package volprofile; the
extension is its private submodule volprofile._core)."""

import decimal
import fractions
import os
from typing import Any, Dict, Literal, Optional, Sequence, SupportsIndex, Tuple, Type, TypeVar, Union

import numpy as np
import numpy.typing as npt

_Prices = Union[npt.ArrayLike, Sequence[int], Sequence[float]]
_Numbers = Union[npt.ArrayLike, Sequence[float]]
# A price argument: an integer in price units, or with a price scale any of these.
_Price = Union[int, float, decimal.Decimal, fractions.Fraction]
_P = TypeVar("_P", bound="Profile")

__version__: str
"""The library's version, e.g. "0.2.0"."""

bin_dtype: np.dtype
"""Record type of Profile.bins(): price, high, low (int32); volume, a, b (float64)."""

class Bin:
    """One bin of a profile: a read-only record, a copy of the bin when it was read."""
    @property
    def price(self) -> int:
        """Reference price of the bin."""
    @property
    def high(self) -> int:
        """Highest price the bin covers (inclusive)."""
    @property
    def low(self) -> int:
        """Lowest price the bin covers (inclusive)."""
    @property
    def volume(self) -> float:
        """Volume of the bin."""
    @property
    def a(self) -> float:
        """First further quantity (e.g. buy volume)."""
    @property
    def b(self) -> float:
        """Second further quantity (e.g. sell volume)."""
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __getstate__(self) -> Tuple[int, int, int, float, float, float]: ...
    def __setstate__(self, state: Tuple[int, int, int, float, float, float]) -> None: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> Union[str, Tuple[Any, ...]]: ...

class ValueArea:
    """The value area: price positions poc, low..high and the price range they cover."""
    @property
    def poc(self) -> int:
        """Price position of the point of control."""
    @property
    def low(self) -> int:
        """Lowest price position of the run."""
    @property
    def high(self) -> int:
        """Highest price position of the run."""
    @property
    def price_low(self) -> int:
        """The low bound of the bin at position low."""
    @property
    def price_high(self) -> int:
        """The high bound of the bin at position high."""
    @property
    def volume(self) -> float:
        """Volume of the run."""
    @property
    def total(self) -> float:
        """Volume of the whole profile."""

class NodeZone:
    """A volume node and its zone: price positions low <= centre <= high and the
    prices they cover, the volume at the centre and its prominence."""
    @property
    def centre(self) -> int:
        """Price position of the node."""
    @property
    def low(self) -> int:
        """Lowest price position of the zone."""
    @property
    def high(self) -> int:
        """Highest price position of the zone."""
    @property
    def price_low(self) -> int:
        """The low bound of the bin at position low."""
    @property
    def price_high(self) -> int:
        """The high bound of the bin at position high."""
    @property
    def volume(self) -> float:
        """The (smoothed) volume at the centre."""
    @property
    def prominence(self) -> float:
        """How far the node stands out from the ground around it."""

class VolumeNodes:
    """Price positions, ascending, of the local volume maxima and minima, with their zones."""
    @property
    def high(self) -> list[int]:
        """Positions of the high-volume nodes (a new list on each access)."""
    @property
    def low(self) -> list[int]:
        """Positions of the low-volume nodes (a new list on each access)."""
    @property
    def high_zones(self) -> list[NodeZone]:
        """The high-volume nodes with their zones."""
    @property
    def low_zones(self) -> list[NodeZone]:
        """The low-volume nodes with their zones."""
    @property
    def volumes(self) -> np.ndarray:
        """The volumes the nodes were found on, one per price position (smoothed when asked)."""

class Totals:
    """Sums over all bins, in ascending price order."""
    @property
    def volume(self) -> float:
        """Total volume."""
    @property
    def a(self) -> float:
        """Sum of the first quantity."""
    @property
    def b(self) -> float:
        """Sum of the second quantity."""
    @property
    def delta(self) -> float:
        """a - b."""
    @property
    def vwap(self) -> float:
        """Volume-weighted average price; NaN when the total volume is 0."""
    @property
    def bins(self) -> int:
        """Number of bins."""

class Profile:
    """A volume profile: bins of volume over integer prices.

    Range mode (the default) adds a tick into the bin whose [low, high] holds its
    price; bucket mode (bucket=True) into the bin whose price lies in the tick's
    price bucket, whose width grows with the price level.

    Profile(price_scale=K) reads every price argument of its calls as a decimal
    in units of 1/K, exactly or not at all, and records K in its stored bytes.
    """
    def __init__(self, *, price_scale: Optional[int] = None) -> None:
        """An empty profile; price_scale=K (1, 10, ..., 10**9) reads prices as
        decimals in units of 1/K."""
    @property
    def price_scale(self) -> Optional[int]:
        """The scale price arguments are read at (None: whole price units)."""
    def add_tick(self, price: _Price, volume: float, a: float = 0.0, b: float = 0.0, *,
                 bucket: bool = False, row_size: Optional[_Price] = None,
                 price_scale: Optional[int] = None) -> bool:
        """Adds one tick; False (nothing changed) when the bin's new volume would be
        NaN. ValueError for a price outside 32 bits, with more decimals than the
        price scale allows, or a NaN or infinite volume, a or b; TypeError for a
        bool or a float price without a price scale; MemoryError when memory runs
        out."""
    def replace_tick(self, price: _Price, volume: float, a: float = 0.0, b: float = 0.0, *,
                     bucket: bool = False, row_size: Optional[_Price] = None,
                     price_scale: Optional[int] = None) -> bool:
        """Same as add_tick: the volume and quantities are added."""
    def add_range(self, price: _Price, high: _Price, low: _Price, volume: float, a: float = 0.0,
                  b: float = 0.0, *, bucket: bool = False,
                  price_scale: Optional[int] = None) -> bool:
        """Adds a whole bin: into the bin matching price (only volume, a, b), or
        stored as given."""
    def replace_range(self, price: _Price, high: _Price, low: _Price, volume: float,
                      a: float = 0.0, b: float = 0.0, *, bucket: bool = False,
                      price_scale: Optional[int] = None) -> bool:
        """Same as add_range."""
    def add_ticks(self, prices: _Prices, volumes: _Numbers, a: Optional[_Numbers] = None,
                  b: Optional[_Numbers] = None, *, bucket: bool = False,
                  row_size: Optional[_Price] = None, side: Optional[npt.ArrayLike] = None,
                  aggregate: bool = False, price_scale: Optional[int] = None) -> int:
        """Adds many ticks in order; returns how many were taken. ValueError before
        anything is added for different lengths, non-numeric data, float prices
        without a price scale, prices with more decimals than it allows or out of
        range, NaN or infinite volumes or quantities; TypeError for bools and
        masked arrays. price_scale=K: decimal prices read exactly in units of 1/K.
        row_size=R: each tick into the row [floor(p/R)*R, floor(p/R)*R + R - 1].
        side: bool (True = buy) or int8 (1 buy, -1 sell) array filling a (buy) and
        b (sell) instead of a and b. aggregate=True: sum per price first (faster;
        equal volumes may rank differently and fractional sums into existing bins
        may differ in their last bits)."""
    def append(self, other: Profile) -> bool:
        """Merges every bin of other into this profile; False when some bin was
        refused for a NaN sum (the others are merged)."""
    def regroup(self, *, rows: Optional[int] = None, row_size: Optional[_Price] = None,
                price_scale: Optional[int] = None) -> Profile:
        """A new profile of whole rows of equal width: row_size=R (price units, or a
        decimal at a price scale), or the smallest width giving at most rows=N rows
        over the reference prices; this profile is not changed."""
    def shrink(self, n: int) -> bool:
        """Compacts to n bins by absorbing the smallest interior bins; False when it
        had to stop early."""
    def sort_equal_volumes(self) -> None:
        """Orders every run of equal volumes by descending price."""
    def clear(self) -> None:
        """Removes every bin."""
    def copy(self: _P) -> _P:
        """An independent copy, of the same class and with the same attributes."""
    def to_bytes(self, *, price_scale: Optional[int] = None, bucket: bool = False) -> bytes:
        """The profile as a stored profile (docs/format.md): every slot, flag and
        both rankings; price_scale (the profile's by default, else 1) and bucket
        are recorded for whoever merges."""
    @classmethod
    def from_bytes(cls: Type[_P], data: Union[bytes, bytearray, memoryview]) -> _P:
        """The profile stored in data, as an instance of cls; ValueError naming what
        is wrong otherwise."""
    def save(self, path: Union[str, os.PathLike[str]], *, price_scale: Optional[int] = None,
             bucket: bool = False) -> None:
        """Writes to_bytes() to path: a file is replaced atomically (through a
        temporary file beside it, symlinks followed, its mode kept), a device or
        FIFO written in place, a directory refused."""
    def to_html(self, path: Union[str, os.PathLike[str]], *, title: Optional[str] = None,
                value_area: float = 0.7, side: bool = False) -> None:
        """Writes the command's interactive page (--html) of the profile to path:
        one self-contained file that loads nothing."""
    def _repr_html_(self) -> str:
        """The page in an iframe, a small interactive chart in a notebook."""
    @classmethod
    def load(cls: Type[_P], path: Union[str, os.PathLike[str]]) -> _P:
        """The profile stored in the file at path, as an instance of cls;
        ValueError naming the file."""
    def __getstate__(self) -> Tuple[bytes, Optional[int], Optional[Dict[str, Any]]]: ...
    def __setstate__(self, state: Union[bytes, Tuple[bytes, Optional[int], Optional[Dict[str, Any]]]]) -> None: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> Union[str, Tuple[Any, ...]]: ...
    def __copy__(self: _P) -> _P: ...
    def __deepcopy__(self: _P, memo: Dict[int, Any]) -> _P: ...
    def __len__(self) -> int: ...
    @property
    def max_volume(self) -> float:
        """The largest volume; 0.0 when empty or negative."""
    def by_price(self, i: int) -> Bin:
        """The bin at price position i (0 = lowest price); IndexError out of range."""
    def by_volume(self, i: int) -> Bin:
        """The bin at volume position i (0 = largest volume); IndexError out of range."""
    def bins(self, order: Literal["price", "volume"] = "price") -> np.ndarray:
        """All bins as a structured array of dtype bin_dtype."""
    def point_of_control(self) -> Optional[int]:
        """Price position of the largest volume (ties: nearest the middle of the
        price span, then the lower price); None when empty."""
    def value_area(self, fraction: float = 0.7,
                   rule: Literal["two_rows", "one_row"] = "two_rows", *,
                   step: Optional[Literal["one", "two"]] = None,
                   gaps: Literal["skip", "zero"] = "skip",
                   tie: Literal["up", "down", "larger-next"] = "up",
                   row_size: Optional[_Price] = None, bucket: bool = False) -> Optional[ValueArea]:
        """The run around the point of control holding at least fraction of the
        volume, grown under the rules step (or rule), gaps and tie (the grid of
        gaps="zero": rows of row_size, or the buckets); None when empty.
        ValueError unless 0 < fraction <= 1."""
    def volume_nodes(self, radius: int = 1, *, smooth: Optional[Literal["gaussian"]] = None,
                     sigma_rows: float = 1.0, method: Literal["extrema", "percentile"] = "extrema",
                     min_prominence: float = 0.0, low_percentile: float = 20.0,
                     high_percentile: float = 80.0) -> VolumeNodes:
        """Volume nodes with their zones: local maxima and minima within radius
        positions, or runs past the percentiles, on the volumes smoothed first
        when asked; ValueError when radius < 1 or an argument is out of range."""
    def totals(self) -> Totals:
        """Sums of volume, a, b, their delta, the VWAP and the number of bins."""

def load(path: Union[str, os.PathLike[str]]) -> Profile:
    """The profile stored in the file at path (Profile.load)."""

def stored_info(data: Union[bytes, bytearray, memoryview]) -> Tuple[int, bool]:
    """(price_scale, bucket) recorded in a stored profile; ValueError as from_bytes."""

def footprint(time: npt.ArrayLike, price: npt.ArrayLike, volume: npt.ArrayLike,
              side: Optional[npt.ArrayLike] = None, *, bar: str = "5min", tz: str = "UTC",
              row_size: Optional[float] = None, price_scale: Optional[int] = None,
              session: Optional[str] = None, imbalance_ratio: float = 3,
              imbalance_min: float = 0, stacked: int = 3,
              infer_side: Optional[Literal["tick"]] = None) -> Tuple[Any, Any]:
    """The footprint of trades (docs/orderflow.md): (cells, bars) as pandas
    DataFrames with the columns of volprofile --footprint's CSV, or NumPy
    structured arrays where pandas is not installed."""

def developing(time: npt.ArrayLike, price: npt.ArrayLike, volume: npt.ArrayLike,
               side: Optional[npt.ArrayLike] = None, *, step: str = "5min",
               split: Optional[str] = "day", tz: str = "UTC", session: Optional[str] = None,
               row_size: Optional[float] = None, price_scale: Optional[int] = None,
               fraction: float = 0.7, bucket: bool = False,
               vwap_bands: Optional[Union[float, Sequence[float]]] = None,
               anchor: Optional[Any] = None, va_step: Literal["one", "two"] = "two",
               va_gaps: Literal["skip", "zero"] = "skip",
               va_tie: Literal["up", "down", "larger-next"] = "up") -> Any:
    """The developing rows of volprofile --developing STEP on the same trades, bit
    for bit, as a pandas DataFrame: period, [anchor,] time, poc, va_low, va_high,
    volume, delta, cvd, vwap, vwap_sd and the bands of vwap_bands."""

def levels(time: npt.ArrayLike, price: npt.ArrayLike, volume: npt.ArrayLike,
           side: Optional[npt.ArrayLike] = None, *, split: Optional[str] = "day", tz: str = "UTC",
           session: Optional[str] = None, row_size: Optional[float] = None,
           rows: Optional[int] = None, price_scale: Optional[int] = None, fraction: float = 0.7,
           bucket: bool = False, naked_only: bool = False,
           va_step: Literal["one", "two"] = "two", va_gaps: Literal["skip", "zero"] = "skip",
           va_tie: Literal["up", "down", "larger-next"] = "up") -> Any:
    """Each period's point of control and value-area edges with the first later
    trade that touched each, as volprofile --levels gives them, as a pandas
    DataFrame: period, kind, price, low, high, touched_at, touched_in."""

def tpo(time: npt.ArrayLike, price: npt.ArrayLike, *, volume: Optional[npt.ArrayLike] = None,
        period: str = "30min", split: str = "day", tz: str = "UTC", session: Optional[str] = None,
        row_size: Optional[float] = None, price_scale: Optional[int] = None,
        fill: Literal["range", "trades"] = "range", ib: int = 2, excess: int = 2,
        value_area: float = 0.7, va_step: Literal["one", "two"] = "two",
        va_gaps: Literal["skip", "zero"] = "skip",
        va_tie: Literal["up", "down", "larger-next"] = "up") -> Tuple[Any, Any]:
    """The letter profiles of trades (docs/analysis.md): (rows, profiles) as
    pandas DataFrames with the columns of volprofile --tpo's CSV and --summary
    CSV, or NumPy structured arrays where pandas is not installed."""
