"""The module set-up and the conventions every Python-facing call follows."""

import importlib
import inspect
import subprocess
import sys
import textwrap

import pytest

import ruvo

KNN_FUNCTIONS = [
    "cosine_similarity",
    "euclidean_distance",
    "dot_product",
    "l2_distance",
    "normalize",
    "knn_search",
]


# Everything the set-up adds to ruvo, in the order it is added.
RUVO_MEMBERS = ["Database", "Connection", "QueryResult", "knn", "lstm", "spread", "louvain",
                "search", "dream"]


def test_module_lists_its_members_in_all_in_set_up_order():
    assert ruvo.__all__ == RUVO_MEMBERS
    assert all(hasattr(ruvo, name) for name in ruvo.__all__)
    assert ruvo.knn.__all__ == KNN_FUNCTIONS
    assert [name for name in vars(ruvo.knn) if not name.startswith("__")] == KNN_FUNCTIONS


def test_submodule_is_an_attribute_with_its_short_name_only():
    assert ruvo.knn.__name__ == "knn"
    assert "ruvo.knn" not in sys.modules
    from ruvo import knn

    assert knn is ruvo.knn
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module("ruvo.knn")


def test_functions_are_builtins_bound_to_their_submodule():
    for name in KNN_FUNCTIONS:
        function = getattr(ruvo.knn, name)
        assert function.__name__ == name
        assert function.__module__ == "knn"
        assert type(function).__name__ == "builtin_function_or_method"


@pytest.mark.parametrize(
    "name, signature, first_line",
    [
        ("cosine_similarity", "(a, b)", "Cosine similarity between two vectors."),
        ("euclidean_distance", "(a, b)", "Euclidean distance between two vectors."),
        ("dot_product", "(a, b)", "Dot product of two vectors."),
        ("l2_distance", "(a, b)", "L2 (euclidean) distance between two vectors."),
        ("normalize", "(v)", "Normalize a vector to unit length."),
        ("knn_search", "(vectors, query, k, metric='cosine')",
         "Brute-force kNN search over a set of vectors."),
    ],
)
def test_text_signature_and_docstring(name, signature, first_line):
    function = getattr(ruvo.knn, name)
    assert str(inspect.signature(function)) == signature
    assert function.__doc__.splitlines()[0] == first_line
    params = inspect.signature(function).parameters.values()
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in params)


def test_knn_search_docstring_names_the_metrics():
    doc = ruvo.knn.knn_search.__doc__
    assert "Returns `k` closest `(index, score)` pairs sorted by descending score." in doc
    for metric in ("cosine", "euclidean", "l2", "dot"):
        assert metric in doc


def test_module_is_abi3_extension():
    assert ruvo.__file__.endswith(".abi3.so")
    assert ruvo.__name__ == "ruvo"
    assert ruvo.__doc__


# The caller's own allocator settings stay as they were.
@pytest.mark.parametrize("allocator_settings", [None, "narenas:2"])
def test_import_starts_no_thread_and_touches_no_file(tmp_path, allocator_settings):
    # A fresh interpreter in an empty working folder: importing ruvo must leave
    # the thread count and the folder as they were, also a while later (a
    # thread that the libraries ruvo loads start, such as the background
    # thread of Arrow's allocator, may appear only after the import returned).
    code = textwrap.dedent(
        """
        import os, sys, threading, time
        before = os.listdir(".")
        tasks_before = sorted(os.listdir("/proc/self/task"))
        import ruvo
        time.sleep(0.2)
        tasks = sorted(os.listdir("/proc/self/task"))
        names = [open(f"/proc/self/task/{t}/comm").read().strip() for t in tasks]
        assert tasks == tasks_before, names
        assert os.listdir(".") == before, os.listdir(".")
        assert threading.active_count() == 1
        assert "pyarrow" not in sys.modules
        # The allocator's settings were the loader's for the load only.
        import ctypes
        getenv = ctypes.CDLL(None).getenv
        getenv.restype = ctypes.c_char_p
        expected = os.environ.get("JE_ARROW_MALLOC_CONF")
        assert getenv(b"JE_ARROW_MALLOC_CONF") == (expected and expected.encode())
        """
    )
    env = {"PYTHONPATH": ":".join(p for p in sys.path if p)}
    if allocator_settings:
        env["JE_ARROW_MALLOC_CONF"] = allocator_settings
    subprocess.run([sys.executable, "-c", code], cwd=tmp_path, check=True, env=env)


def test_fault_exception_class_is_not_a_module_attribute():
    assert not any(
        isinstance(value, type) and issubclass(value, BaseException)
        for value in vars(ruvo).values()
    )


@pytest.mark.parametrize(
    "cls, full_name, signature",
    [
        (lambda: ruvo.Database, "ruvo.Database", "(path)"),
        (lambda: ruvo.Connection, "ruvo.Connection", "(database)"),
        (lambda: ruvo.QueryResult, "ruvo.QueryResult", None),
        (lambda: ruvo.dream.PyDreamConfig, "ruvo.dream.PyDreamConfig", "(max_memories=200, "),
    ],
)
def test_class_names_and_signatures(cls, full_name, signature):
    cls = cls()
    assert f"{cls.__module__}.{cls.__qualname__}" == full_name
    assert cls.__doc__
    if signature is None:
        assert cls.__text_signature__ is None
    else:
        assert str(inspect.signature(cls)).startswith(signature)


def test_query_result_has_no_constructor():
    with pytest.raises(TypeError, match="^cannot create 'ruvo.QueryResult' instances$"):
        ruvo.QueryResult()
