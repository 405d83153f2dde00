"""The memory of a GraphQL reply stays within the reply cap (max-reply-bytes) whatever the
reply's bytes, charset, status and framing.

Each case makes one query in a child process, against a reply of the test service that is a
little smaller than the cap as sent but whose text may be up to three times as long (a byte
0xFF is the three bytes of U+FFFD; a Latin-1 byte past ASCII two; a UTF-16 unit up to three),
and compares the query's peak resident memory with the cap. A reply refused for its status
keeps only the head its message shows, so it takes next to nothing.
"""
import json
import os
import subprocess
import sys
import urllib.parse

import pytest

from provider_support import MODULE_DIR, graphql_service

CAP = 64 << 20
SIZE = CAP - (CAP >> 4)  # as sent, under the cap: only the text can pass it
TOO_LARGE = f"reply larger than {CAP} bytes"
VALID_START = urllib.parse.quote('{"data":{"tokenInfo":{"address":"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48",'
                                 '"name":"USD Coin","symbol":"USDC","decimals":6,"verified":true}}}')

# (case, the /bulk query, the most the query may take in caps, what the outcome holds)
CASES = [
    ("bad UTF-8", f"size={SIZE}&fill=ff", 1.25, [TOO_LARGE]),
    ("bad UTF-8, chunked", f"size={SIZE}&fill=ff&chunked=1", 1.25, [TOO_LARGE]),
    ("Latin-1", f"size={SIZE}&fill=e9&charset=iso-8859-1", 1.25, [TOO_LARGE]),
    ("Latin-1, status 500", f"size={SIZE}&fill=e9&charset=iso-8859-1&status=500", 1.25, [TOO_LARGE]),
    ("UTF-16LE by its mark", f"size={SIZE}&fill=ff&start=%FF%FE", 1.25, [TOO_LARGE]),
    ("valid", f"size={SIZE}&fill=20&start={VALID_START}", 1.25, ["ok: ", "USD Coin"]),
    # Refused for its status with a text under the cap: the message gives the text's length.
    ("Latin-1, status 500, text under the cap", f"size={SIZE // 2}&fill=e9&charset=iso-8859-1&status=500", 0.25,
     ["Request failed with status: 500 Internal Server Error", f"(truncated; was {SIZE} bytes long)"]),
]

# The query's peak is the high-water mark of the resident set, started again from what the
# process holds just before the query (/proc/self/clear_refs), less that: a child's ru_maxrss
# would count its parent's peak as well, which it inherits when it starts.
CHILD = r'''
import json, sys
sys.path.insert(0, sys.argv[1])
from orv_sdk import ledra

def memory(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024

p = ledra.LedraDataProvider(sys.argv[2])
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
own = memory("VmRSS")
try:
    outcome = "ok: " + repr(p.token_info("Ethereum", "USDC"))
except Exception as e:
    outcome = type(e).__name__ + ": " + str(e)
print(json.dumps({"peak": memory("VmHWM") - own, "outcome": outcome}))
'''


@pytest.fixture(scope="module")
def service():
    with graphql_service() as url:
        yield url


@pytest.mark.parametrize("case, query, most, outcome", CASES, ids=[c[0] for c in CASES])
def test_a_reply_takes_no_more_memory_than_its_cap(service, tmp_path, case, query, most, outcome):
    settings = tmp_path / "settings.toml"
    settings.write_text(f'[proxy]\nurl = "{service}/bulk?{query}"\n'
                        f"max-reply-bytes = {CAP}\nstall-timeout = 60\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith("LEDRA_")}
    out = subprocess.run([sys.executable, "-c", CHILD, MODULE_DIR, str(settings)], env=env, capture_output=True,
                         text=True, timeout=300, check=False)
    assert out.returncode == 0, out.stderr
    result = json.loads(out.stdout)
    assert result["peak"] <= most * CAP, f"{case}: the query took {result['peak'] / CAP:.2f} times the cap"
    for text in outcome:
        assert text in result["outcome"], result["outcome"][:300]
