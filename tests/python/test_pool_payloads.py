"""The schema of pool payloads (written by the C++ test test_uniswap_v3 / PoolPayloads, which
compares its output with the checked-in document) is a valid draft-7 schema, and Python's
jsonschema gives every document of the payload table the verdict that the simulator's own
validator gives (PoolPayloads.DocumentTable checks the same table in C++)."""
import json
import os

import jsonschema
import pytest

_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "uniswap_v3")


def _load(name):
    with open(os.path.join(_DIR, name), encoding="utf-8") as f:
        return json.load(f)


_SCHEMA = _load("user_or_raw.schema.json")
_CASES = _load("payload_cases.json")["cases"]


def test_schema_is_a_draft7_schema():
    assert _SCHEMA["$schema"] == "http://json-schema.org/draft-07/schema#"
    jsonschema.Draft7Validator.check_schema(_SCHEMA)


@pytest.mark.parametrize("case", _CASES, ids=[c["why"] for c in _CASES])
def test_payload_verdicts(case):
    assert jsonschema.Draft7Validator(_SCHEMA).is_valid(case["payload"]) is case["schema"]
