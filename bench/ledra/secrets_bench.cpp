// Redaction of texts built to make a secret's search slow: 1 MiB (ORV_BENCH_REDACT_KIB sets
// another size) of each hostile text, for a 32-byte key of letters and digits, for keys of the
// same length that begin with 2, 6, 12 and 16 backslashes, and for long keys that repeat one
// character, a percent sign or two letters 1,024 or 4,096 times over before 12 letters and digits,
// and for URL queries (which count only whole) of one letter, two letters or "k=v&" over and over
// to 1,024 or 4,096 bytes. A key's backslashes may stand for many places in a run of
// backslashes, and a long repeating key begins again at every place of a text that repeats it, so
// the time per text must grow neither with the backslashes nor with the length: every key should
// stay within a small factor of the plain key on every text. BM_Redact redacts the whole text, BM_RedactHead the 1 KiB head a
// message quotes (which reads up to 16 KiB and 80 bytes for each byte of the key past a span's
// start, so a long key's head reads more where the text is one span).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ledra/access/secrets.hpp"

namespace {

using orv::ledra::Secret;

constexpr std::string_view kTail = "Zq7Lr2Xw9Kp4Ns6Tv8Bm3Hc5Jd1Gf0Ya";  // 32 letters and digits

constexpr std::string_view kLongTail = "Tok3nValue98";

// A key: `backslashes` of them before the plain tail cut to 32 bytes, or `unit` over and over to
// `length` bytes before the long tail; a query (`whole`): the unit over and over alone.
struct Key {
    const char* name;
    std::size_t backslashes;
    std::string_view unit = {};
    std::size_t length = 0;
    bool whole = false;
};
constexpr Key kKeys[] = {
    {"plain", 0},
    {"bs2", 2},
    {"bs6", 6},
    {"bs12", 12},
    {"bs16", 16},
    {"x1024", 0, "x", 1024},
    {"x4096", 0, "x", 4096},
    {"pct1024", 0, "%", 1024},
    {"pct4096", 0, "%", 4096},
    {"ab1024", 0, "ab", 1024},
    {"ab4096", 0, "ab", 4096},
    {"query_x1024", 0, "x", 1024, true},
    {"query_x4096", 0, "x", 4096, true},
    {"query_ab1024", 0, "ab", 1024, true},
    {"query_ab4096", 0, "ab", 4096, true},
    {"query_kv1024", 0, "k=v&", 1024, true},
    {"query_kv4096", 0, "k=v&", 4096, true},
};

std::string key_text(const Key& key) {
    if (!key.unit.empty()) {
        std::string text;
        while (text.size() < key.length) text += key.unit;
        return key.whole ? text : text + std::string(kLongTail);
    }
    return std::string(key.backslashes, '\\') + std::string(kTail.substr(0, kTail.size() - key.backslashes));
}

struct Hostile {
    const char* name;
    std::string (*unit)(const std::string& key);
};
const Hostile kTexts[] = {
    {"backslashes", [](const std::string&) { return std::string("\\"); }},
    {"percent", [](const std::string&) { return std::string("%"); }},
    {"amp_hash", [](const std::string&) { return std::string("&#"); }},
    {"backslash_u", [](const std::string&) { return std::string("\\u"); }},
    {"first_char", [](const std::string& key) { return key.substr(0, 1); }},
    {"head11_break", [](const std::string& key) { return key.substr(0, 11) + "!"; }},
    // The key's first two bytes over and over: a long repeating key matches it at every place.
    {"head2", [](const std::string& key) { return key.substr(0, 2); }},
    // Its first four (a query's "k=v&"), over and over.
    {"head4", [](const std::string& key) { return key.substr(0, 4); }},
};

std::size_t text_bytes() {
    const char* kib = std::getenv("ORV_BENCH_REDACT_KIB");
    return (kib && std::atoi(kib) > 0 ? static_cast<std::size_t>(std::atoi(kib)) : 1024) << 10;
}

// The whole text redacted, or (`head`) the head of 1 KiB a message quotes.
void redact(benchmark::State& state, const Hostile& hostile, const Key& key, bool head) {
    const std::vector<Secret> secrets = {Secret(key_text(key), key.whole)};
    const std::string unit = hostile.unit(secrets.front().text);
    std::string text;
    const std::size_t size = text_bytes();
    text.reserve(size + unit.size());
    while (text.size() < size) text += unit;
    std::size_t shown = 0;
    for (auto _ : state) {
        bool whole = false;
        const std::string out = head ? orv::ledra::redact_secrets_head(text, secrets, 1024, whole)
                                     : orv::ledra::redact_secrets(text, secrets);
        shown = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["shown_bytes"] = static_cast<double>(shown);
}

// Text by text, each key beside the others.
const bool registered = [] {
    for (const bool head : {false, true})
        for (const Hostile& hostile : kTexts)
            for (const Key& key : kKeys)
                benchmark::RegisterBenchmark(
                    (std::string(head ? "BM_RedactHead/" : "BM_Redact/") + hostile.name + "/" + key.name).c_str(),
                    [&hostile, &key, head](benchmark::State& s) { redact(s, hostile, key, head); })
                    ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
