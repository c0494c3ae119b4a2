"""Kova: activation and transmutation of materials under neutron irradiation."""

from . import _core
from ._core import *  # noqa: F401,F403
from . import _pickle

_pickle.register()

__all__ = list(_core.__all__)
