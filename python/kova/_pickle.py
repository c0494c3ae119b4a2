"""Pickle support for Kova's value classes.

Engines that spread work over processes (multiprocessing, Dask, Ray) ship
arguments and results by pickling.  Each class is reduced to the call that
makes it again: its public constructor with the values it exposes where those
determine the object exactly, otherwise a private state function of
kova._core that reads and writes the stored fields unchanged.  A Material
carries its definition (composition, density, temperature, ...), not the
nuclear data it has loaded: the copy reads them again when it needs them.
"""

import copyreg

from . import _core


def _sources():
    return _core.sources


# The distribution classes live in kova.sources; pickle names them through
# these functions of this module, which find them there.
def make_discrete(energies, probabilities):
    return _sources().Discrete(energies, probabilities)


def make_histogram(boundaries, probabilities):
    return _sources().Histogram(boundaries, probabilities)


def make_uniform(low, high):
    return _sources().Uniform(low, high)


def make_normal(mean, std_dev):
    return _sources().Normal(mean, std_dev)


def make_isotropic():
    return _sources().Isotropic()


def make_monodirectional(direction):
    return _sources().Monodirectional(direction)


def _discrete(d):
    return make_discrete, (d.energies, d.probabilities)


def _histogram(h):
    return make_histogram, (h.boundaries, h.probabilities)


def _uniform(u):
    return make_uniform, (u.low, u.high)


def _normal(n):
    return make_normal, (n.mean, n.std_dev)


def _isotropic(_):
    return make_isotropic, ()


def _monodirectional(m):
    return make_monodirectional, (m.direction,)


def make_cylindrical_ring(origin, radius, phi, z):
    return _sources().CylindricalRing(origin=origin, radius=radius, phi=phi, z=z)


def _cylindrical_ring(r):
    return make_cylindrical_ring, (r.origin, r.radius, r.phi, r.z)


def make_neutron_source(position, energy, direction, strength):
    return _core.NeutronSource(position=position, energy=energy, direction=direction, strength=strength)


def _neutron_source(s):
    return make_neutron_source, (s.position, s.energy, s.direction, s.strength)


def make_pulse(rate, duration, source, flux_std_dev, flux_covariance):
    return _core.Pulse(rate, duration, source, flux_std_dev=flux_std_dev, flux_covariance=flux_covariance)


def _pulse(p):
    return make_pulse, (p.rate, p.duration, p.source, p.flux_std_dev, p.flux_covariance)


def _cooldown(c):
    return _core.Cooldown, (c.duration,)


def _pulse_schedule(s):
    # The steps hold the schedule's own source objects, so pickle's memo keeps
    # a source shared by several pulses shared in the copy.
    return _core.PulseSchedule, (_core._schedule_steps(s),)


def make_data_uncertainty(seed, samples, sources, attribution):
    return _core.DataUncertainty(seed=seed, samples=samples, sources=sources, attribution=attribution)


def _data_uncertainty(d):
    return make_data_uncertainty, (d.seed, d.samples, d.sources, d.attribution)


def _material(m):
    return _core._material_from_state, (_core._material_state(m),)


def _estimate(e):
    return _core._estimate_from_state, (_core._estimate_state(e),)


def _line_estimate(e):
    return _core._line_estimate_from_state, (_core._estimate_state(e),)


def _dose_result(d):
    return _core._dose_result_from_state, (d.mean, d.std_dev, d.data_std_dev, d.total_std_dev,
                                           d.data_uncertainty_info, d.by_nuclide, d.times)


def _clearance_result(c):
    return _core._clearance_from_state, (_core._clearance_state(c),)


def _transmutation_results(r):
    # The whole record as one versioned byte string: compositions, rates, reports, the replica
    # ensemble and the chain the production routes follow.
    return _core._results_from_state, (_core._results_state(r),)


_REDUCERS = {
    "Discrete": _discrete,
    "Histogram": _histogram,
    "Uniform": _uniform,
    "Normal": _normal,
    "Isotropic": _isotropic,
    "Monodirectional": _monodirectional,
    "CylindricalRing": _cylindrical_ring,
    "NeutronSource": _neutron_source,
    "Pulse": _pulse,
    "Cooldown": _cooldown,
    "PulseSchedule": _pulse_schedule,
    "DataUncertainty": _data_uncertainty,
    "Material": _material,
    "Estimate": _estimate,
    "LineEstimate": _line_estimate,
    "DoseResult": _dose_result,
    "ClearanceResult": _clearance_result,
    "TransmutationResults": _transmutation_results,
}


def register():
    """Enter the reducers in copyreg's table (classes this build lacks are skipped)."""
    for name, reducer in _REDUCERS.items():
        cls = getattr(_core, name, None) or getattr(_sources(), name, None)
        if isinstance(cls, type):
            copyreg.pickle(cls, reducer)
