"""Kova: activation and transmutation of materials under neutron irradiation."""

from . import _core
from ._core import *  # noqa: F401,F403
from . import _pickle

_pickle.register()

__all__ = list(_core.__all__)


def _package_version():
    # The build writes the version of pyproject.toml beside the module, so it
    # names the very build imported (a build tree or an installed wheel).
    # Without that file (a source tree laid out by other means), the
    # installed distribution's metadata names it.
    try:
        from ._version import __version__ as version
        return version
    except ImportError:
        from importlib import metadata
        try:
            return metadata.version("kova")
        except metadata.PackageNotFoundError:
            return "unknown"


__version__ = _package_version()
