"""The checked-in schema documents of the configuration sections (written by the C++ test
test_config / ConfigSchema, which compares its output with these same files) are valid draft-7
schemas and accept and refuse the sections they describe."""
import json
import os

import jsonschema
import pytest

_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "config")
_FILES = [
    "common_config.schema.json",
    "uniswap_v3_protocol.schema.json",
    "pools_historical_state.schema.json",
]


def _load(name):
    with open(os.path.join(_DIR, name), encoding="utf-8") as f:
        return json.load(f)


@pytest.mark.parametrize("name", _FILES)
def test_documents_are_draft7_schemas(name):
    doc = _load(name)
    assert doc["$schema"] == "http://json-schema.org/draft-07/schema#"
    jsonschema.Draft7Validator.check_schema(doc)


def _valid(name, instance):
    return jsonschema.Draft7Validator(_load(name)).is_valid(instance)


# The sections and whether each breaks its schema; the C++ test ConfigSchema.SectionCases checks
# the simulator's own validator on the same table.
with open(os.path.join(_DIR, "section_cases.json"), encoding="utf-8") as f:
    _CASES = json.load(f)

_TABLE = [(name, c["instance"], c["valid"]) for name in _FILES for c in _CASES[name]]


@pytest.mark.parametrize("name,instance,ok", _TABLE)
def test_sections(name, instance, ok):
    assert _valid(name, instance) is ok
