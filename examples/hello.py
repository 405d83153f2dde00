"""Imports orv_sdk and prints its version and build report."""

import orv_sdk

print(f"orv_sdk {orv_sdk.version()}")
print(orv_sdk.full_version())
