import os
import sys

# The tests import the module straight from the CMake build tree.
_here = os.path.dirname(os.path.abspath(__file__))
_default = os.path.join(_here, "..", "..", "build", "release", "python")
sys.path.insert(0, os.environ.get("ORV_SDK_MODULE_DIR", _default))
