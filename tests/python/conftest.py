import os
import sys

# The tests import the module straight from the CMake build tree.
_here = os.path.dirname(os.path.abspath(__file__))
_default = os.path.join(_here, "..", "..", "build", "release", "python")
sys.path.insert(0, os.environ.get("ORV_SDK_MODULE_DIR", _default))


import pytest  # noqa: E402

from provider_support import release_databases  # noqa: E402


@pytest.fixture(autouse=True)
def _databases_held_for_one_test():
    """The test database servers that a test held (provider_support.hold_databases) are let go
    when it ends."""
    yield
    release_databases()
