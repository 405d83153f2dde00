/*
 * Implements the handle forms declared beside it. Each reader takes one text value through
 * AnyText, which keeps nothing, and then binds the process-wide object. Each writer ignores its
 * argument and emits a fixed name.
 */
#include "sim/shared_state/handles_serde.hpp"

#include <string>
#include <utility>

namespace orv::sim {

namespace {

// Accepts both a string and a byte string and discards either, so any stored text or binary bytes
// satisfies the read.
class AnyText final : public serde::Visitor {
public:
    void expecting(std::string& out) const override { out += "a string"; }
    serde::Status visit_str(serde::Flavor, std::string_view) override { return {}; }
    serde::Status visit_bytes(serde::Flavor, std::span<const std::uint8_t>) override { return {}; }
};

}  // namespace

serde::Status read_runtime_handle(serde::Reader& r, std::optional<StateRuntime>& out) {
    AnyText v;
    ORV_TRY_VOID(r.read_str(v));
    auto runtime = StateRuntime::instance();
    // A failed instance() becomes a custom read error carrying its error text, and out is left
    // untouched.
    if (!runtime) return serde::custom(std::move(runtime).error());
    out.emplace(std::move(*runtime));
    return {};
}

serde::Status write_runtime_handle(serde::Writer& w, const StateRuntime&) { return w.write_str("StateRuntime"); }

serde::Status write_runtime_member(serde::Writer& w, const std::optional<StateRuntime>&) {
    return w.write_str("StateRuntime");
}

serde::Status read_data_source_handle(serde::Reader& r, SharedDataSource& out) {
    AnyText v;
    ORV_TRY_VOID(r.read_str(v));
    auto source = data_source();
    if (!source) return serde::custom(std::move(source).error());
    out = std::move(*source);
    return {};
}

serde::Status write_data_source_handle(serde::Writer& w, const SharedDataSource&) {
    return w.write_str("LedraDataSource");
}

}  // namespace orv::sim
