"""Fast exact volume profiles of traded prices (the package volprofile; the
extension is its private submodule volprofile._core)."""

import os
from typing import Any, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

_Prices = Union[npt.ArrayLike, Sequence[int]]
_Numbers = Union[npt.ArrayLike, Sequence[float]]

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

class VolumeNodes:
    """Price positions, ascending, of the local volume maxima and minima."""
    @property
    def high(self) -> list[int]:
        """Positions of the high-volume nodes (a new list on each access)."""
    @property
    def low(self) -> list[int]:
        """Positions of the low-volume nodes (a new list on each access)."""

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
    """
    def __init__(self) -> None:
        """An empty profile."""
    def add_tick(self, price: int, volume: float, a: float = 0.0, b: float = 0.0, *,
                 bucket: bool = False, row_size: Optional[int] = None) -> bool:
        """Adds one tick; False (nothing changed) when the bin's new volume would be
        NaN. ValueError for a price outside 32 bits or a NaN or infinite volume, a
        or b; TypeError for a bool; MemoryError when memory runs out."""
    def replace_tick(self, price: int, volume: float, a: float = 0.0, b: float = 0.0, *,
                     bucket: bool = False, row_size: Optional[int] = None) -> bool:
        """Same as add_tick: the volume and quantities are added."""
    def add_range(self, price: int, high: int, low: int, volume: float, a: float = 0.0,
                  b: float = 0.0, *, bucket: bool = False) -> bool:
        """Adds a whole bin: into the bin matching price (only volume, a, b), or
        stored as given."""
    def replace_range(self, price: int, high: int, low: int, volume: float, a: float = 0.0,
                      b: float = 0.0, *, bucket: bool = False) -> bool:
        """Same as add_range."""
    def add_ticks(self, prices: _Prices, volumes: _Numbers, a: Optional[_Numbers] = None,
                  b: Optional[_Numbers] = None, *, bucket: bool = False,
                  row_size: Optional[int] = None, side: Optional[npt.ArrayLike] = None,
                  aggregate: bool = False) -> int:
        """Adds many ticks in order; returns how many were taken. ValueError before
        anything is added for different lengths, non-numeric data, float or
        out-of-range prices, NaN or infinite volumes or quantities; TypeError for
        bools and masked arrays. row_size=R: each tick into the row [floor(p/R)*R,
        floor(p/R)*R + R - 1]. side: bool (True = buy) or int8 (1 buy, -1 sell)
        array filling a (buy) and b (sell) instead of a and b. aggregate=True: sum
        per price first (faster; equal volumes may rank differently and fractional
        sums into existing bins may differ in their last bits)."""
    def append(self, other: Profile) -> bool:
        """Merges every bin of other into this profile; False when some bin was
        refused for a NaN sum (the others are merged)."""
    def regroup(self, *, rows: Optional[int] = None, row_size: Optional[int] = None) -> Profile:
        """A new profile of whole rows of equal width: row_size=R, or the smallest
        width giving at most rows=N rows over the reference prices; this profile
        is not changed."""
    def shrink(self, n: int) -> bool:
        """Compacts to n bins by absorbing the smallest interior bins; False when it
        had to stop early."""
    def sort_equal_volumes(self) -> None:
        """Orders every run of equal volumes by descending price."""
    def clear(self) -> None:
        """Removes every bin."""
    def copy(self) -> Profile:
        """An independent copy."""
    def to_bytes(self, *, price_scale: int = 1, bucket: bool = False) -> bytes:
        """The profile as a stored profile (docs/format.md): every slot, flag and
        both rankings; price_scale and bucket are recorded for whoever merges."""
    @staticmethod
    def from_bytes(data: Union[bytes, bytearray, memoryview]) -> Profile:
        """The profile stored in data; ValueError naming what is wrong otherwise."""
    def save(self, path: Union[str, os.PathLike[str]], *, price_scale: int = 1,
             bucket: bool = False) -> None:
        """Writes to_bytes() to path (through a temporary file beside it)."""
    @staticmethod
    def load(path: Union[str, os.PathLike[str]]) -> Profile:
        """The profile stored in the file at path; ValueError naming the file."""
    def __getstate__(self) -> bytes: ...
    def __setstate__(self, state: bytes) -> None: ...
    def __copy__(self) -> Profile: ...
    def __deepcopy__(self, memo: object) -> Profile: ...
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
                   rule: Literal["two_rows", "one_row"] = "two_rows") -> Optional[ValueArea]:
        """The run around the point of control holding at least fraction of the
        volume; None when empty. ValueError unless 0 < fraction <= 1."""
    def volume_nodes(self, radius: int) -> VolumeNodes:
        """Local volume maxima and minima within radius positions; ValueError when
        radius < 1."""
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
