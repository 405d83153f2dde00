// A fuzz target: one function of the input bytes, built two ways.
//
//   make fuzz          clang with -fsanitize=fuzzer,address,undefined: each target is the
//                      libFuzzer entry point of its own binary build/fuzz/fuzz_<name>, run for a
//                      while from its seed corpus tests/fixtures/fuzz/<name>.
//   ctest -L fuzz      every target is linked into the one binary fuzz_replay, which runs it
//                      over its seed corpus (one test per target; `make test-sanitize` runs
//                      them under ASan and UBSan).
//
// A target returns normally for any input, a refused one included; ORV_FUZZ_CHECK stops the
// process on a broken property, which both ways report as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orv::fuzz {

using Target = int (*)(const std::uint8_t* data, std::size_t size);

// The replay binary's table of targets.
bool register_target(std::string_view name, Target target);

// The type registrations of the module, once per process (the readers of polymorphic records
// need them).
void register_types();

// Why an input was refused, printed when ORV_FUZZ_VERBOSE is set (for keeping seed corpora
// valid: `ORV_FUZZ_VERBOSE=1 fuzz_replay NAME DIR`).
void note(std::string_view what);

[[noreturn]] inline void check_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: fuzz property broken: %s\n", file, line, what);
    std::abort();
}

}  // namespace orv::fuzz

#define ORV_FUZZ_CHECK(cond) \
    ((cond) ? (void)0 : ::orv::fuzz::check_failed(#cond, __FILE__, __LINE__))

#ifdef ORV_FUZZ_LIBFUZZER
#define ORV_FUZZ_EXPORT(name)                                                          \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
        return orv_fuzz_##name(data, size);                                            \
    }
#else
#define ORV_FUZZ_EXPORT(name) \
    [[maybe_unused]] static const bool orv_fuzz_registered_##name = ::orv::fuzz::register_target(#name, &orv_fuzz_##name);
#endif

#define ORV_FUZZ_TARGET(name)                                                  \
    static int orv_fuzz_##name(const std::uint8_t* data, std::size_t size);   \
    ORV_FUZZ_EXPORT(name)                                                      \
    static int orv_fuzz_##name(const std::uint8_t* data, std::size_t size)
