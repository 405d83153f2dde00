// A plain search for secrets, as the oracle of the redaction's tests: every form of each character
// of a secret followed from every place it reached, each run of backslashes place by place. Slow,
// but plainly what the forms say; compiled optimised in every build (see cmake/OrvArea.cmake).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ledra/access/secrets.hpp"

namespace orv::ledra {

// `text` as redact_secrets should give it.
std::string plain_redaction(std::string_view text, const std::vector<Secret>& secrets);

}  // namespace orv::ledra
