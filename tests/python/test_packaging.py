"""The built wheel installed as a user would install it, and used there.

Builds the wheel once, then installs it
- into a fresh virtual environment that already holds pyarrow 26.0.0 (the
  build uses the pinned 26.0.1): the install must keep that pyarrow;
- into a virtual environment made with --system-site-packages, over the
  pyarrow of the interpreter running the tests, which pip does not install
  again: ruvo and pyarrow sit in different site-packages folders;
- with --user (into a user base of its own, not the caller's), again beside
  the interpreter's pyarrow;
and runs the README's database example in each. It needs a compiler, a few
minutes and the package index, so it runs only when RUVO_PACKAGING_TEST=1
(scripts/packaging-test.sh sets it).
"""

import os
import subprocess
import sys
import textwrap

import pytest

from readme import database_example

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OTHER_PYARROW = "26.0.0"
# The interpreter the environments are made from; its own site-packages hold
# the "system" pyarrow.
BASE_PYTHON = getattr(sys, "_base_executable", sys.executable)

pytestmark = pytest.mark.skipif(
    os.environ.get("RUVO_PACKAGING_TEST") != "1",
    reason="builds a wheel and virtual environments; run scripts/packaging-test.sh",
)


def run(*command, cwd=None, env=None):
    # Nothing of the calling environment's Python path may leak in.
    clean = {k: v for k, v in os.environ.items()
             if k not in ("PYTHONPATH", "PYTHONHOME", "PYTHONUSERBASE")}
    clean.update(env or {})
    return subprocess.run(command, cwd=cwd, env=clean, check=True, capture_output=True, text=True)


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    wheels = tmp_path_factory.mktemp("wheels")
    # A build folder inside the work tree, so that a second run builds only
    # what changed.
    run(sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-q",
        "-C", "build-dir=" + os.path.join(REPO, "build", "wheel"), "-w", str(wheels), REPO)
    (built,) = wheels.glob("ruvo-*.whl")
    return built


def pip_install(python, *args, env=None):
    run(python, "-m", "pip", "install", "-q", "--disable-pip-version-check", *args, env=env)


def runs_the_readme_example(python, folder, env=None):
    """Runs the README's database example with `python` in `folder` and
    returns where ruvo and pyarrow were imported from."""
    code, output = database_example()
    script = folder / "example.py"
    script.write_text(code + "\n")
    out = run(python, str(script), cwd=folder, env=env).stdout
    assert out.splitlines() == output
    where = textwrap.dedent(
        """
        import ruvo, pyarrow
        print(ruvo.__file__)
        print(pyarrow.__file__)
        print(pyarrow.__version__)
        """
    )
    return run(python, "-c", where, cwd=folder, env=env).stdout.split()


def test_fresh_environment_beside_another_pyarrow_of_the_series(wheel, tmp_path):
    env = tmp_path / "env"
    run(BASE_PYTHON, "-m", "venv", str(env))
    python = str(env / "bin" / "python")
    pip_install(python, f"pyarrow=={OTHER_PYARROW}")
    # No index: the wheel's requirements must be met by what is installed.
    pip_install(python, "--no-index", str(wheel))
    run(python, "-m", "pip", "check")
    ruvo_file, pyarrow_file, version = runs_the_readme_example(python, tmp_path)
    assert ruvo_file.startswith(str(env))
    assert pyarrow_file.startswith(str(env))
    assert version == OTHER_PYARROW


def system_pyarrow():
    try:
        return run(BASE_PYTHON, "-c", "import pyarrow; print(pyarrow.__file__)").stdout.strip()
    except subprocess.CalledProcessError:
        pytest.skip(f"{BASE_PYTHON} has no pyarrow")


def test_environment_over_the_system_pyarrow(wheel, tmp_path):
    pyarrow_file = system_pyarrow()
    env = tmp_path / "env"
    run(BASE_PYTHON, "-m", "venv", "--system-site-packages", str(env))
    python = str(env / "bin" / "python")
    # Reinstalled even where the interpreter already holds a ruvo of this
    # version (after scripts/quickstart.sh), which pip would otherwise keep.
    pip_install(python, "--no-index", "--force-reinstall", "--no-deps", str(wheel))
    ruvo_file, found, _ = runs_the_readme_example(python, tmp_path)
    assert ruvo_file.startswith(str(env))
    assert found == pyarrow_file


def test_user_install_beside_the_system_pyarrow(wheel, tmp_path):
    pyarrow_file = system_pyarrow()
    user = {"PYTHONUSERBASE": str(tmp_path / "user")}
    pip_install(BASE_PYTHON, "--user", "--no-index", "--force-reinstall", "--no-deps", str(wheel),
                env=user)
    ruvo_file, found, _ = runs_the_readme_example(BASE_PYTHON, tmp_path, env=user)
    assert ruvo_file.startswith(user["PYTHONUSERBASE"])
    assert found == pyarrow_file
