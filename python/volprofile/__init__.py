"""Fast exact volume profiles of traded prices.

Profile keeps the distribution of traded volume over integer prices; add ticks
one by one or in bulk from NumPy arrays, read the bins by price or by volume
rank, analyse them (point of control, value area, nodes, totals), and store
them (to_bytes, from_bytes, save, load, pickling). volprofile.dask builds
profiles from Dask or pandas DataFrames across worker processes.

The compiled part is the private submodule volprofile._core; everything public
is re-exported here.
"""

import copyreg as _copyreg
import os as _os

from . import _core
from ._core import *  # noqa: F401,F403  (the classes, bin_dtype, stored_info)
from ._core import __version__  # noqa: F401

# The classes are public under this package's name (repr, help, pickling).
for _name, _obj in vars(_core).items():
    if isinstance(_obj, type) and getattr(_obj, "__module__", None) == _core.__name__:
        _obj.__module__ = __name__
del _name, _obj


def _save(self, path, *, price_scale=None, bucket=False):
    """Writes the profile to path as a stored profile (see to_bytes). A regular
    file or a missing path is replaced atomically: the bytes go to a temporary
    file beside it (PATH.volprofile-partial.PID.N), then renamed over it, so a
    failed save leaves the old file whole; a symlink is followed and its target
    replaced, keeping its mode. A character device or a FIFO is written in
    place; a directory is refused. OSError when the file cannot be written."""
    data = self.to_bytes(price_scale=price_scale, bucket=bucket)
    name = _os.fspath(path)
    _core._write_stored(_os.fsencode(name), name, data)


def _load(cls, path):
    """The profile stored in the file at path (written by Profile.save or the
    command's --save), as an instance of cls. ValueError naming the file and
    what is wrong with it; OSError when it cannot be read. The header is
    checked as soon as its bytes are read, and no more bytes are read than it
    gives (a longer file is refused), so a path such as /dev/zero is refused at
    once."""
    name = _os.fspath(path)
    return _core._load_file(cls, _os.fsencode(name), name)


def load(path):
    """The profile stored in the file at path (written by Profile.save or the
    command's --save). ValueError naming the file and what is wrong with it;
    OSError when it cannot be read."""
    return _load(Profile, path)  # noqa: F405


def _reduce_ex(self, protocol):
    """Pickles through __getstate__ and __setstate__ at every protocol: below
    protocol 2, object's own way would go through copyreg's fallback, which
    cannot make an instance of a compiled class."""
    if type(self).__reduce__ is not object.__reduce__:
        return self.__reduce__()
    return _copyreg.__newobj__, (type(self),), self.__getstate__()


from ._footprint import footprint  # noqa: E402,F401
from ._timed import developing, levels  # noqa: E402,F401
from ._tpo import tpo  # noqa: E402,F401
from ._html import repr_html as _repr_html, to_html as _to_html  # noqa: E402

Profile.save = _save  # noqa: F405
Profile.load = classmethod(_load)  # noqa: F405
Profile.__reduce_ex__ = _reduce_ex  # noqa: F405
Profile.to_html = _to_html  # noqa: F405
Profile._repr_html_ = _repr_html  # noqa: F405
Bin.__reduce_ex__ = _reduce_ex  # noqa: F405
