// What every fuzz target may need: the module's type registrations, and notes on refusals.

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "fuzz_target.hpp"
#include "lang/register.hpp"
#include "ledra/register.hpp"
#include "uniswap_v3/register.hpp"

namespace orv::fuzz {

void register_types() {
    static std::once_flag once;
    std::call_once(once, [] {
        lang::register_lang_types();
        univ3::register_uniswap_v3_types();
        ledra::register_ledra_types();
    });
}

void note(std::string_view what) {
    static const bool verbose = std::getenv("ORV_FUZZ_VERBOSE") != nullptr;
    if (verbose) std::fprintf(stderr, "refused: %.*s\n", static_cast<int>(what.size()), what.data());
}

}  // namespace orv::fuzz
