"""The installed package beside another pyarrow release of the series it links.

Builds the wheel, then installs it into a fresh virtual environment that
already holds pyarrow 26.0.0 (the build uses the pinned 26.0.1): the install
must keep that pyarrow and the module must import and run. It needs a
compiler, a few minutes and the package index, so it runs only when
RUVO_PACKAGING_TEST=1 (scripts/packaging-test.sh sets it).
"""

import os
import subprocess
import sys
import textwrap

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OTHER_PYARROW = "26.0.0"

pytestmark = pytest.mark.skipif(
    os.environ.get("RUVO_PACKAGING_TEST") != "1",
    reason="builds a wheel and a virtual environment; run scripts/packaging-test.sh",
)


def run(*command, cwd=None):
    # Nothing of the calling environment's Python path may leak in.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    return subprocess.run(command, cwd=cwd, env=env, check=True, capture_output=True, text=True)


def test_wheel_installs_and_runs_beside_another_pyarrow_of_the_series(tmp_path):
    wheels = tmp_path / "wheels"
    run(sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-q",
        "-w", str(wheels), REPO)
    (wheel,) = wheels.glob("ruvo-*.whl")

    env = tmp_path / "env"
    run(sys.executable, "-m", "venv", str(env))
    python = str(env / "bin" / "python")
    run(python, "-m", "pip", "install", "-q", "--disable-pip-version-check",
        f"pyarrow=={OTHER_PYARROW}")
    # No index: the wheel's requirements must be met by what is installed.
    run(python, "-m", "pip", "install", "-q", "--disable-pip-version-check", "--no-index",
        str(wheel))
    run(python, "-m", "pip", "check")

    script = textwrap.dedent(
        f"""
        import pyarrow, ruvo
        assert pyarrow.__version__ == "{OTHER_PYARROW}", pyarrow.__version__
        assert ruvo.knn.knn_search([[0, 1], [1, 0]], [1, 0], 1) == [(1, 1.0)]
        print(ruvo.__file__)
        """
    )
    out = run(python, "-c", script, cwd=tmp_path).stdout
    assert out.strip().startswith(str(env))
