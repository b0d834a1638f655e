import subprocess
import sys
import textwrap

import ruvo


def test_module_is_abi3_extension():
    assert ruvo.__file__.endswith(".abi3.so")
    assert ruvo.__name__ == "ruvo"
    assert ruvo.__doc__


def test_import_starts_no_thread_and_touches_no_file(tmp_path):
    # A fresh interpreter in an empty working folder: importing ruvo must leave
    # the thread count and the folder as they were.
    code = textwrap.dedent(
        """
        import os, sys, threading
        before = os.listdir(".")
        tasks_before = len(os.listdir("/proc/self/task"))
        import ruvo
        assert os.listdir(".") == before, os.listdir(".")
        assert len(os.listdir("/proc/self/task")) == tasks_before
        assert threading.active_count() == 1
        """
    )
    subprocess.run(
        [sys.executable, "-c", code],
        cwd=tmp_path,
        check=True,
        env={"PYTHONPATH": ":".join(p for p in sys.path if p)},
    )
