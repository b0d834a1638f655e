"""ruvo.dream: the configuration record built from Python and the
statistics records only the binding makes."""

import inspect

import pytest

import ruvo
from checks import raises_noted
from test_parameters import FakeNumpyBool

Config = ruvo.dream.PyDreamConfig

SIGNATURE = (
    "(max_memories=200, sample_recent_pct=0.6, sample_random_old_pct=0.2, "
    "sample_low_salience_pct=0.2, decay=0.85, threshold=0.01, max_hops=1, k_per_seed=20, "
    "prune_threshold=0.01, insight_min_community_size=3, louvain_resolution=1.0, "
    "max_bridge_nodes=10, enable_nrem=True, enable_supersedes=True, enable_rem=True, "
    "enable_insights=True, enable_afe=True, enable_synthesis=True, enable_dae=True)")


def test_submodule_classes_in_order():
    assert ruvo.dream.__name__ == "dream"
    assert ruvo.dream.__all__ == ["PyDreamConfig", "PyPhaseStats", "PyDreamStats"]
    for name in ruvo.dream.__all__:
        cls = getattr(ruvo.dream, name)
        assert (cls.__module__, cls.__qualname__) == ("ruvo.dream", name)


def test_config_signature_and_docstring():
    assert str(inspect.signature(Config)) == SIGNATURE
    assert Config.__doc__.splitlines()[-1] == "Python-visible dream configuration."
    assert ruvo.dream.PyPhaseStats.__doc__ == "Python-visible dream phase statistics."
    assert ruvo.dream.PyDreamStats.__doc__ == "Python-visible dream cycle statistics."


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((), {}, (200, 0.85, 0.01, 1, 20, 0.01, "PyDreamConfig(max_memories=200, decay=0.85)")),
        ((100,), {}, (100, 0.85, 0.01, 1, 20, 0.01, "PyDreamConfig(max_memories=100, decay=0.85)")),
        ((), {"decay": 1}, (200, 1.0, 0.01, 1, 20, 0.01, "PyDreamConfig(max_memories=200, decay=1)")),
        ((), {"decay": 1e-7, "threshold": -1, "max_hops": True, "k_per_seed": 2**64 - 1,
              "prune_threshold": float("nan")},
         (200, 1e-7, -1.0, 1, 2**64 - 1, None,
          "PyDreamConfig(max_memories=200, decay=0.0000001)")),
        ((), {"sample_recent_pct": 0.9, "sample_random_old_pct": 0.9,
              "enable_rem": FakeNumpyBool(False), "enable_dae": False},
         (200, 0.85, 0.01, 1, 20, 0.01, "PyDreamConfig(max_memories=200, decay=0.85)")),
    ],
)
def test_config_fields_and_repr(args, kwargs, expected):
    config = Config(*args, **kwargs)
    fields = (config.max_memories, config.decay, config.threshold, config.max_hops,
              config.k_per_seed, config.prune_threshold)
    assert fields[:5] == expected[:5]
    assert type(config.decay) is float and type(config.max_memories) is int
    if expected[5] is not None:
        assert fields[5] == expected[5]
    assert repr(config) == expected[6]


@pytest.mark.parametrize(
    "kwargs, error, parameter",
    [
        ({"max_memories": -1}, OverflowError, "max_memories"),
        ({"max_memories": 2**64}, OverflowError, "max_memories"),
        ({"max_hops": 1.5}, TypeError, "max_hops"),
        ({"k_per_seed": "20"}, TypeError, "k_per_seed"),
        ({"decay": "x"}, TypeError, "decay"),
        ({"enable_rem": 1}, TypeError, "enable_rem"),
        ({"enable_nrem": None}, TypeError, "enable_nrem"),
        # The first parameter in signature order decides.
        ({"enable_dae": 0, "decay": "x"}, TypeError, "decay"),
    ],
)
def test_config_refuses_values_naming_the_parameter(kwargs, error, parameter):
    raises_noted(lambda: Config(**kwargs), error, None, parameter)


def test_config_binding_errors():
    with pytest.raises(TypeError):
        Config(*range(20))
    with pytest.raises(TypeError):
        Config(unknown=1)
    with pytest.raises(TypeError):
        Config(1, max_memories=2)


def test_records_are_read_only_and_stats_cannot_be_made():
    config = Config()
    for name in ("decay", "max_memories", "sample_recent_pct", "other"):
        with pytest.raises(AttributeError):
            setattr(config, name, 1)
    assert not hasattr(config, "sample_recent_pct")
    for cls in (ruvo.dream.PyPhaseStats, ruvo.dream.PyDreamStats):
        with pytest.raises(TypeError, match=f"^cannot create 'ruvo.dream.{cls.__name__}' "
                                            "instances$"):
            cls()


def test_a_subclass_of_config_is_built():
    class Mine(Config):
        pass

    assert type(Mine(decay=0.5)) is Mine
    assert Mine(decay=0.5).decay == 0.5
