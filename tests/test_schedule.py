"""Irradiation steps and schedules: Pulse, Cooldown, PulseSchedule, cooldown_steps,
the transmutation plan's refusals and the tally time correction's argument handling."""
import inspect
import math

import pytest

import kova._core as core
from kova._core import Cooldown, Pulse, PulseSchedule, cooldown_steps
from kova.sources import Discrete, Histogram

YEAR = 3.15576e7


def source(values=(1.0, 3.0), boundaries=(1.0, 1.0e6, 2.0e7)):
    return core.NeutronSource(energy=Histogram(list(boundaries), list(values)))


def notes(exc):
    return getattr(exc, "__notes__", [])


# ---- registration and signatures -------------------------------------------------------------


def test_exec_step_order():
    names = core.__all__
    i = names.index("DataUncertainty")
    assert names[i:i + 7] == ["DataUncertainty", "NeutronSource", "Pulse", "Cooldown", "PulseSchedule",
                              "cooldown_steps", "DoseResult"]
    for cls in (Pulse, Cooldown, PulseSchedule, core.DoseResult, core.NeutronSource):
        assert cls.__module__ == "kova._core"


@pytest.mark.parametrize("obj, text", [
    (Pulse, "(rate, duration, source=None, flux_std_dev=None, flux_covariance=None)"),
    (Cooldown, "(duration)"),
    (PulseSchedule, "(steps)"),
    (cooldown_steps, "(start, stop, n, spacing='log')"),
    (PulseSchedule.time_correct_tally, "(self, /, results, steps=None, data_uncertainty=None)"),
])
def test_text_signatures(obj, text):
    assert str(inspect.signature(obj)) == text


def test_docstrings():
    # The interpreter serves the text signature separately and __doc__ as the description.
    assert Pulse.__text_signature__ == "(rate, duration, source=None, flux_std_dev=None, flux_covariance=None)"
    assert Pulse.__doc__.startswith("One irradiation campaign: a neutron source held at a constant `rate` (n/s)")
    assert Cooldown.__doc__ == "A cooling step: no source, the materials just decay for `duration`."
    assert cooldown_steps.__text_signature__ == '(start, stop, n, spacing="log")'
    assert cooldown_steps.__doc__.startswith("Build a run of cooling steps at log-spaced *cumulative* times.")
    assert PulseSchedule.sources.__doc__.startswith("The distinct neutron sources used by the pulses, in first-appearance")
    assert PulseSchedule.time_correct_tally.__text_signature__ == "($self, results, steps=None, data_uncertainty=None)"
    assert PulseSchedule.time_correct_tally.__doc__.startswith(
        "Time-correct a decay-photon tally into shutdown dose rate(s).")
    assert Pulse.rate.__doc__ == "Source emission rate in particles/second."


# ---- durations -----------------------------------------------------------------------------


@pytest.mark.parametrize("duration, seconds", [
    (3600, 3600.0), (0.5, 0.5), (-0.0, 0.0), ((1, "a"), YEAR), ((30, "d"), 2.592e6), ((2, "hours"), 7200.0),
    ((1.5, "min"), 90.0), ((3, "s"), 3.0), ((2, "yr"), 2 * YEAR), (True, 1.0),
])
def test_duration_forms(duration, seconds):
    assert Cooldown(duration).duration == seconds
    assert Pulse(0, duration).duration == seconds


@pytest.mark.parametrize("duration, exc, message", [
    ((1, "H"), ValueError, 'unknown duration unit "H"; use one of: s, min, h, d, a (year)'),
    ((1, 'we"ek'), ValueError, 'unknown duration unit "we\\"ek"; use one of: s, min, h, d, a (year)'),
    ((-5, "h"), ValueError, "duration value must be a finite, non-negative number"),
    ((math.nan, "h"), ValueError, "duration value must be a finite, non-negative number"),
    (-5, ValueError, "duration must be a finite, non-negative number"),
    (math.inf, ValueError, "duration must be a finite, non-negative number"),
    (math.nan, ValueError, "duration must be a finite, non-negative number"),
    ([1, "a"], TypeError, "duration must be a number of seconds or a (value, unit) tuple, e.g. (1, 'a') or (30, 'd')"),
    ((1, "a", 2), TypeError, "duration must be a number of seconds or a (value, unit) tuple, e.g. (1, 'a') or (30, 'd')"),
    ((1, 2), TypeError, "duration must be a number of seconds or a (value, unit) tuple, e.g. (1, 'a') or (30, 'd')"),
    ("3600", TypeError, "duration must be a number of seconds or a (value, unit) tuple, e.g. (1, 'a') or (30, 'd')"),
    (None, TypeError, "duration must be a number of seconds or a (value, unit) tuple, e.g. (1, 'a') or (30, 'd')"),
])
def test_duration_refusals(duration, exc, message):
    with pytest.raises(exc) as e:
        Cooldown(duration)
    assert str(e.value) == message


# ---- Pulse -------------------------------------------------------------------------------------


@pytest.mark.parametrize("rate, duration, text", [
    (1e10, 3600, "Pulse(rate=1e10, duration=3600 s)"),
    (0, 0.5, "Pulse(rate=0e0, duration=0.5 s)"),
    (2.5e-3, (1, "d"), "Pulse(rate=2.5e-3, duration=86400 s)"),
    (123456.0, 1e-7, "Pulse(rate=1.23456e5, duration=0.0000001 s)"),
])
def test_pulse_repr(rate, duration, text):
    assert repr(Pulse(rate, duration)) == text


def test_pulse_properties_and_shared_source():
    s = source()
    p = Pulse(1e12, (1, "h"), s, flux_std_dev=(0.5, 0.3))
    assert p.rate == 1e12 and p.duration == 3600.0
    assert p.source is s
    assert p.flux_std_dev == [0.5, 0.3] and p.flux_covariance is None
    got = p.flux_std_dev
    got.append(9.0)
    assert p.flux_std_dev == [0.5, 0.3]  # a new list each time
    q = Pulse(1.0, 1.0, s, flux_covariance=[[1.0, 0.0], (0.0, 4.0)])
    assert q.flux_covariance == [[1.0, 0.0], [0.0, 4.0]] and q.flux_std_dev is None
    bare = Pulse(1.0, 1.0)
    assert bare.source is None and bare.flux_std_dev is None and bare.flux_covariance is None
    with pytest.raises(AttributeError):
        p.rate = 2.0


@pytest.mark.parametrize("kwargs, exc, message", [
    (dict(rate=-1, duration=1), ValueError, "rate must be non-negative"),
    (dict(rate=1, duration=1, source=42), TypeError, "Pulse source must be a NeutronSource"),
    (dict(rate=-1, duration=1, source="s"), TypeError, "Pulse source must be a NeutronSource"),
    (dict(rate=1, duration=1, source="SRC", flux_std_dev=[1, 1], flux_covariance=[[1]]), ValueError,
     "give flux_std_dev or flux_covariance, not both: the covariance's diagonal already states each bin's standard "
     "deviation"),
    (dict(rate=1, duration=1, flux_std_dev=[-1.0]), ValueError,
     "a flux error needs a source: it is the error on that source's Histogram values, and a sourceless pulse has no "
     "flux"),
    (dict(rate=1, duration=1, flux_covariance=[[1.0]]), ValueError,
     "a flux error needs a source: it is the error on that source's Histogram values, and a sourceless pulse has no "
     "flux"),
    (dict(rate=1, duration=1, source="SRC", flux_std_dev=[0.1, -0.2]), ValueError,
     "flux_std_dev entries must be non-negative"),
    (dict(rate=1, duration=-1, source="SRC", flux_std_dev=[0.1, 0.2]), ValueError,
     "duration must be a finite, non-negative number"),
])
def test_pulse_refusals(kwargs, exc, message):
    if kwargs.get("source") == "SRC":
        kwargs["source"] = source()
    with pytest.raises(exc) as e:
        Pulse(**kwargs)
    assert str(e.value) == message


@pytest.mark.parametrize("kwargs, name", [
    (dict(rate="fast", duration=1), "rate"),
    (dict(rate=1, duration=1, flux_std_dev="0.1"), "flux_std_dev"),
    (dict(rate=1, duration=1, flux_covariance=["ab"]), "flux_covariance"),
    (dict(rate=1, duration=1, flux_covariance="ab"), "flux_covariance"),
])
def test_pulse_conversion_errors_name_the_argument(kwargs, name):
    with pytest.raises(TypeError) as e:
        Pulse(**kwargs)
    assert f"while processing '{name}'" in notes(e.value)


@pytest.mark.parametrize("args, kwargs, message", [
    ((math.nan, 3600), {}, "rate must be a finite, non-negative number (got NaN)"),
    ((math.inf, 3600), {}, "rate must be a finite, non-negative number (got inf)"),
    ((1, 1), dict(flux_std_dev=[math.nan, 0.1]), "flux_std_dev entries must be finite, non-negative numbers"),
    ((1, 1), dict(flux_std_dev=[0.1, math.inf]), "flux_std_dev entries must be finite, non-negative numbers"),
])
def test_non_finite_rate_and_std_dev_are_refused_at_construction(args, kwargs, message):
    with pytest.raises(ValueError) as e:
        Pulse(*args, source(), **kwargs)
    assert str(e.value) == message


# ---- PulseSchedule ---------------------------------------------------------------------------


def test_schedule_length_and_repr():
    steps = [Pulse(1, 1), Cooldown(1), Pulse(1, 1), Cooldown(2), Cooldown(3)]
    s = PulseSchedule(steps)
    assert len(s) == 5
    assert repr(s) == "PulseSchedule(5 steps: 2 pulses, 3 cooldowns)"
    assert len(PulseSchedule(iter([Cooldown(1)]))) == 1  # any iterable
    assert len(PulseSchedule(x for x in steps)) == 5


@pytest.mark.parametrize("steps, exc, message", [
    ([], ValueError, "schedule must have at least one step"),
    ((), ValueError, "schedule must have at least one step"),
    ([Cooldown(1), 5], TypeError, "PulseSchedule steps must be Pulse or Cooldown objects"),
    ([Cooldown], TypeError, "PulseSchedule steps must be Pulse or Cooldown objects"),
])
def test_schedule_refusals(steps, exc, message):
    with pytest.raises(exc) as e:
        PulseSchedule(steps)
    assert str(e.value) == message


def test_schedule_iteration_error_propagates():
    def broken():
        yield Cooldown(1)
        raise KeyError("boom")

    with pytest.raises(KeyError):
        PulseSchedule(broken())
    with pytest.raises(TypeError):
        PulseSchedule(5)


def test_distinct_sources_by_identity():
    a, b, twin = source(), source((2.0, 2.0)), source()
    s = PulseSchedule([Pulse(1, 1, a), Cooldown(1), Pulse(1, 1, b), Pulse(1, 1, a), Pulse(1, 1), Pulse(1, 1, a),
                       Pulse(1, 1, twin)])
    got = s.sources
    assert len(got) == 3 and got[0] is a and got[1] is b and got[2] is twin
    assert PulseSchedule([Cooldown(1), Pulse(1, 1)]).sources == []


def test_schedule_keeps_sources_alive():
    import sys

    src = source()
    before = sys.getrefcount(src)
    p = Pulse(1, 1, src)
    s = PulseSchedule([p, p])
    del p
    assert sys.getrefcount(src) == before + 2  # one reference per step, none left by the Pulse
    del s
    assert sys.getrefcount(src) == before
    s = PulseSchedule([Pulse(1, 1, source())])
    assert isinstance(s.sources[0], core.NeutronSource)


# ---- cooldown_steps ------------------------------------------------------------------------


@pytest.mark.parametrize("args, kwargs, durations", [
    ((0, 100, 3), dict(spacing="linear"), [0.0, 50.0, 50.0]),
    ((1, 100, 3), {}, [1.0, 9.0, 90.0]),
    (((1, "h"), (100, "h"), 3), dict(spacing="log"), [3600.0, 9 * 3600.0, 90 * 3600.0]),
    ((10, 40, 4), dict(spacing="linear"), [10.0, 10.0, 10.0, 10.0]),
])
def test_cooldown_steps(args, kwargs, durations):
    out = cooldown_steps(*args, **kwargs)
    assert all(type(c) is Cooldown for c in out)
    assert [c.duration for c in out] == pytest.approx(durations, rel=1e-14)
    # The last cumulative time is stop.
    assert sum(c.duration for c in out) == pytest.approx(durations and sum(durations), rel=1e-14)


@pytest.mark.parametrize("args, kwargs, exc, message", [
    ((0, 100, 3), {}, ValueError,
     "start must be positive for log spacing: the first point is a ratio from it, and zero has no logarithm. Use a "
     "short first time such as (1, 'h'), or spacing='linear'."),
    ((10, 5, 3), {}, ValueError, "stop (5 s) must be after start (10 s)"),
    ((10, 10, 3), dict(spacing="linear"), ValueError, "stop (10 s) must be after start (10 s)"),
    ((10, 5, 1), {}, ValueError, "n must be at least 2: one point is a single Cooldown, which needs no help"),
    ((1, 5, 3), dict(spacing="Log"), ValueError, "unknown spacing=\"Log\"; expected 'log' or 'linear'"),
    ((1, (5, "parsec"), 3), {}, ValueError, 'unknown duration unit "parsec"; use one of: s, min, h, d, a (year)'),
    (("x", (5, "parsec"), 3), {}, TypeError,
     "duration must be a number of seconds or a (value, unit) tuple, e.g. (1, 'a') or (30, 'd')"),
])
def test_cooldown_steps_refusals(args, kwargs, exc, message):
    with pytest.raises(exc) as e:
        cooldown_steps(*args, **kwargs)
    assert str(e.value) == message


def test_cooldown_steps_argument_conversion():
    with pytest.raises(OverflowError) as e:
        cooldown_steps(1, 10, -1)
    assert "while processing 'n'" in notes(e.value)
    with pytest.raises(TypeError) as e:
        cooldown_steps(1, 10, 3, spacing=None)
    assert "while processing 'spacing'" in notes(e.value)


# ---- transmutation plan refusals (through Material.transmute) ---------------------------------


@pytest.fixture
def material():
    return core.Material({"Fe56": 1.0}, 7.8)


@pytest.mark.parametrize("make_steps, message", [
    (lambda: [Pulse(1, 1, source()), Pulse(1, 1)],
     "Material.transmute irradiation pulses must carry a NeutronSource whose energy is a Histogram (the spectrum); "
     "use Cooldown for decay-only steps"),
    (lambda: [Pulse(1, 1, core.NeutronSource(energy=Discrete([1e6], [1.0])))],
     "Material.transmute pulse source energy must be a Histogram, e.g. NeutronSource(energy=kova.sources.Histogram"
     "(boundaries, flux)); the pulse rate gives the flux magnitude [n/cm^2/s]"),
    (lambda: [Pulse(1, 1, source(), flux_std_dev=[0.1, 0.1, 0.1])],
     "flux_std_dev has 3 entries but the pulse source's Histogram has 2 bins; they must line up, since each entry is "
     "the error on the bin beside it"),
    (lambda: [Pulse(1, 1, source(), flux_covariance=[[1.0]])],
     "the flux covariance must be 2 x 2, one row and column per spectrum bin"),
])
def test_plan_refusals(material, make_steps, message):
    with pytest.raises(ValueError) as e:
        material.transmute(PulseSchedule(make_steps()))
    assert str(e.value) == message


# ---- tally time correction: the checks made before the chain is read ------------------------


class Tally:
    def __init__(self, parents, scores=("dose",)):
        self.parent_nuclides = parents
        self.scores = list(scores)


class Result:
    def __init__(self, parents, mean, sd, scores=("dose",)):
        self.tally = Tally(parents, scores)
        self.mean = mean
        self.standard_deviation = sd


def test_tally_refusals_before_the_chain():
    a, b = source(), source()
    r = Result(["Co60"], [1.0], [0.1])
    with pytest.raises(ValueError, match=r"^schedule has no pulses \(all cooldowns\); nothing to time-correct$"):
        PulseSchedule([Cooldown(1), Pulse(1, 1)]).time_correct_tally(r)
    two = PulseSchedule([Pulse(1, 1, a), Pulse(1, 1, b)])
    with pytest.raises(ValueError) as e:
        two.time_correct_tally(r)
    assert str(e.value) == (
        "this schedule uses 2 distinct sources, so pass a dict {source: results[tally]} mapping each source in "
        "schedule.sources to its transport run's tally result")
    with pytest.raises(ValueError) as e:
        two.time_correct_tally({a: r, source(): r})
    assert str(e.value).startswith("results dict is missing a tally result for one of the schedule's sources")
    four = PulseSchedule([Pulse(1, 1, a), Cooldown(1), Cooldown(1), Cooldown(1)])
    for steps, exc, message in [
        (True, TypeError, "steps must be None, an int, or a sequence of ints"),
        ("1", TypeError, "steps must be None, an int, or a sequence of ints"),
        ([1, "x"], TypeError, "steps must be None, an int, or a sequence of ints"),
        (1.0, TypeError, "steps must be None, an int, or a sequence of ints"),
        (5, IndexError, "schedule step 5 out of range for 4 steps"),
        (4, IndexError, "schedule step 4 out of range for 4 steps"),
        (-5, IndexError, "schedule step -5 out of range for 4 steps"),
        ([0, -5], IndexError, "schedule step -5 out of range for 4 steps"),
    ]:
        with pytest.raises(exc) as e:
            four.time_correct_tally(r, steps=steps)
        assert str(e.value) == message
    with pytest.raises(TypeError) as e:
        four.time_correct_tally(r, data_uncertainty=5)
    assert "while processing 'data_uncertainty'" in notes(e.value)


def test_dose_result_has_no_constructor():
    with pytest.raises(TypeError):
        core.DoseResult()
