#!/usr/bin/env python3
"""Writes tests/fixtures/ledra/secret_echoes.json: the secrets of the GraphQL settings that the
redaction tests use and each one's forms as a service quotes them (tests/python/secret_forms.py),
so that the C++ tests of the exchange check the same forms in every message of an error's chain
as the Python tests check in the provider's exceptions and the call log.

    python3 scripts/gen_secret_echoes.py

The file holds the user, the API key, the URL (with "{port}" for the test service's port) and,
for each kind of secret, whether it is tested with the API key in the settings, the first bytes
of the secret that no message may show, and its forms: each one's name, the text the service
quotes (`ECHO(<form>)END`) and what a message must show in its place.
"""
import json
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))

from secret_forms import fixture  # noqa: E402

OUT = ROOT / "tests" / "fixtures" / "ledra" / "secret_echoes.json"


def main():
    OUT.write_text(json.dumps(fixture(), indent=1, ensure_ascii=False) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
