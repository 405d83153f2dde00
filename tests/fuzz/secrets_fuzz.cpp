// Redaction of a text with one or two secrets, each counting as a run of its head or only whole:
// the whole text redacted, and that redacted again, are what the plain search gives (for inputs
// small enough for it), and a head is the start of the whole. The text stands in a
// block of exactly its length, so that a read past its end is a finding.
//
// Input: a byte of flags (1: the first secret counts only whole; 2: a second secret; 4: it counts
// only whole; the rest: the length a head asks for, in steps of 8 bytes), the first secret's
// length and bytes, then the second's if there is one, then the text.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"
#include "ledra/access/secrets.hpp"
#include "secrets_oracle.hpp"

ORV_FUZZ_TARGET(secrets) {
    using orv::ledra::Secret;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (in.size() < 2) return 0;
    const auto flags = static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
    std::vector<Secret> secrets;
    for (int k = 0; k < ((flags & 2) ? 2 : 1); ++k) {
        if (in.empty()) return 0;
        const std::size_t length = static_cast<unsigned char>(in[0]);
        if (in.size() < 1 + length) return 0;
        secrets.emplace_back(std::string(in.substr(1, length)), (flags & (k == 0 ? 1 : 4)) != 0);
        in.remove_prefix(1 + length);
    }
    const std::unique_ptr<char[]> block(new char[in.size()]);
    std::copy(in.begin(), in.end(), block.get());
    const std::string_view text(block.get(), in.size());

    const std::string shown = orv::ledra::redact_secrets(text, secrets);
    // The plain search takes time in the text's length times the secrets' for each start. The
    // redacted text redacted again is compared too: a "[redacted]" can only join an occurrence
    // that a secret holding "[" begins before it.
    if (text.size() <= 2048) {
        ORV_FUZZ_CHECK(shown == orv::ledra::plain_redaction(std::string(text), secrets));
        ORV_FUZZ_CHECK(orv::ledra::redact_secrets(shown, secrets) == orv::ledra::plain_redaction(shown, secrets));
    }
    bool whole = false;
    const std::string head = orv::ledra::redact_secrets_head(text, secrets, std::size_t{8} * (flags >> 3), whole);
    ORV_FUZZ_CHECK(shown.compare(0, head.size(), head) == 0);
    ORV_FUZZ_CHECK(!whole || head == shown);
    return 0;
}
