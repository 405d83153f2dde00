/*
 * Builds SimulatorError values and renders them. Each factory sets the kind through the private
 * constructor and fills only the payload field that kind reads (text, foreign error, asset, nested
 * errors, report or timestamp); the rest keep their defaults. to_string joins a fixed prefix with
 * the payload's display form, while debug builds the structural form from kind_name and the
 * payload's debug form with the debug.cpp helpers. Nested errors of Generics appear in their debug
 * form in both renderings.
 */
#include "sim/errors/simulator_error.hpp"

#include "sim/errors/debug.hpp"

namespace orv::sim {

// Each entry becomes an unnamed tuple of its quoted path and quoted message, such as ("a.b", "must
// be set"), listed inside the record; an empty report gives ValidationReport { errors: [] }.
std::string validation_report_debug(const ValidationReport& report) {
    std::vector<std::string> entries;
    for (const auto& e : report.entries()) {
        entries.push_back(debug_tuple("", {debug_text(e.path.to_string()), debug_text(e.message)}));
    }
    return "ValidationReport { errors: " + debug_list(entries) + " }";
}

// Shared by the factories whose kind carries only a text or only a foreign error.
SimulatorError SimulatorError::with_text(Kind k, std::string text) {
    SimulatorError e(k);
    e.text_ = std::move(text);
    return e;
}
SimulatorError SimulatorError::with_foreign(Kind k, ForeignError error) {
    SimulatorError e(k);
    e.foreign_ = std::move(error);
    return e;
}

// The variable name goes in text_, the field the text kinds also use; to_string and debug read it
// from there beside the foreign source.
SimulatorError SimulatorError::environment_variable(ForeignError source, std::string name) {
    SimulatorError e = with_foreign(Kind::EnvironmentVariable, std::move(source));
    e.text_ = std::move(name);
    return e;
}
SimulatorError SimulatorError::under_range_block_retrieve() { return SimulatorError(Kind::UnderRangeBlockRetrieve); }
SimulatorError SimulatorError::pool_not_found(Asset asset) {
    SimulatorError e(Kind::PoolNotFound);
    e.asset_ = asset;
    return e;
}
SimulatorError SimulatorError::io(ForeignError error) { return with_foreign(Kind::IO, std::move(error)); }
SimulatorError SimulatorError::async(ForeignError error) { return with_foreign(Kind::Async, std::move(error)); }
SimulatorError SimulatorError::connection(std::string text) { return with_text(Kind::Connection, std::move(text)); }
SimulatorError SimulatorError::generic(std::string text) { return with_text(Kind::Generic, std::move(text)); }
// Nested errors keep their order; an empty list is accepted and displays as Generic errors: [].
SimulatorError SimulatorError::generics(std::vector<SimulatorError> errors) {
    SimulatorError e(Kind::Generics);
    e.errors_ = std::move(errors);
    return e;
}
SimulatorError SimulatorError::ledra(std::string text) { return with_text(Kind::Ledra, std::move(text)); }
SimulatorError SimulatorError::unvalidated_field(ValidationReport report) {
    SimulatorError e(Kind::UnvalidatedField);
    e.report_ = std::move(report);
    return e;
}
SimulatorError SimulatorError::proxy() { return SimulatorError(Kind::Proxy); }
SimulatorError SimulatorError::json(ForeignError error) { return with_foreign(Kind::Json, std::move(error)); }
SimulatorError SimulatorError::spot(ForeignError error) { return with_foreign(Kind::Spot, std::move(error)); }
SimulatorError SimulatorError::unknown_agent(std::string name) { return with_text(Kind::UnknownAgent, std::move(name)); }
// Any int64 is kept as given, negatives included; both renderings print it in decimal.
SimulatorError SimulatorError::invalid_timestamp(std::int64_t value) {
    SimulatorError e(Kind::InvalidTimeStamp);
    e.timestamp_ = value;
    return e;
}

std::string_view SimulatorError::kind_name() const {
    switch (kind_) {
        case Kind::EnvironmentVariable: return "EnvironmentVariable";
        case Kind::UnderRangeBlockRetrieve: return "UnderRangeBlockRetrieve";
        case Kind::PoolNotFound: return "PoolNotFound";
        case Kind::IO: return "IO";
        case Kind::Async: return "Async";
        case Kind::Connection: return "Connection";
        case Kind::Generic: return "Generic";
        case Kind::Generics: return "Generics";
        case Kind::Ledra: return "Ledra";
        case Kind::UnvalidatedField: return "UnvalidatedField";
        case Kind::Proxy: return "Proxy";
        case Kind::Json: return "Json";
        case Kind::Spot: return "Spot";
        case Kind::UnknownAgent: return "UnknownAgent";
        case Kind::InvalidTimeStamp: return "InvalidTimeStamp";
    }
    // Each enumerator returns above, so this empty name is reached only for a value outside the
    // enum.
    return "";
}

namespace {
// Each nested error is rendered by its own debug(), which recurses through nested Generics.
std::string list_debug(const std::vector<SimulatorError>& errors) {
    std::vector<std::string> items;
    items.reserve(errors.size());
    for (const auto& e : errors) items.push_back(e.debug());
    return debug_list(items);
}
}  // namespace

// For example, connection("timeout") displays as Connection error: timeout, and an
// EnvironmentVariable named HOME whose source displays as not present gives Environment variable
// HOME: not present.
std::string SimulatorError::to_string() const {
    switch (kind_) {
        case Kind::EnvironmentVariable: return "Environment variable " + text_ + ": " + foreign_.display;
        case Kind::UnderRangeBlockRetrieve: return "Cannot retrieve block info before first known block";
        case Kind::PoolNotFound: return "Pool not found: " + asset_.debug();
        case Kind::IO: return "IO: " + foreign_.display;
        case Kind::Async: return "Async: " + foreign_.display;
        case Kind::Connection: return "Connection error: " + text_;
        case Kind::Generic: return "Generic error: " + text_;
        // The nested errors appear in debug form, e.g. generics({generic("x"), proxy()}) gives
        // Generic errors: [Generic("x"), Proxy].
        case Kind::Generics: return "Generic errors: " + list_debug(errors_);
        case Kind::Ledra: return "Ledra error: " + text_;
        case Kind::UnvalidatedField: return "Unvalidated field in report: " + validation_report_debug(report_);
        case Kind::Proxy: return "Proxy error";
        // The prefix names the serialization layer, as the module's own texts do.
        case Kind::Json: return "Serde json error: " + foreign_.display;
        case Kind::Spot: return "Spot error: " + foreign_.display;
        case Kind::UnknownAgent: return "Unknown agent: " + text_;
        case Kind::InvalidTimeStamp: return "Invalid timestamp: " + std::to_string(timestamp_);
    }
    return {};
}

std::string SimulatorError::debug() const {
    const std::string_view name = kind_name();
    switch (kind_) {
        // Kinds without payload show only their name.
        case Kind::UnderRangeBlockRetrieve:
        case Kind::Proxy:
            return std::string(name);
        case Kind::EnvironmentVariable:
            // The source's debug text is inserted as is and only the name is quoted, e.g.
            // EnvironmentVariable { source: ..., name: "HOME" }.
            return debug_record(name, {{"source", foreign_.debug}, {"name", debug_text(text_)}});
        case Kind::PoolNotFound: return debug_tuple(name, {asset_.debug()});
        case Kind::IO:
        case Kind::Async:
        case Kind::Json:
        case Kind::Spot:
            // The foreign debug text is already rendered, so it is not quoted again.
            return debug_tuple(name, {foreign_.debug});
        case Kind::Connection:
        case Kind::Generic:
        case Kind::Ledra:
        case Kind::UnknownAgent:
            // Text payloads are quoted and escaped, e.g. UnknownAgent("a1").
            return debug_tuple(name, {debug_text(text_)});
        case Kind::Generics: return debug_tuple(name, {list_debug(errors_)});
        case Kind::UnvalidatedField: return debug_tuple(name, {validation_report_debug(report_)});
        case Kind::InvalidTimeStamp: return debug_tuple(name, {std::to_string(timestamp_)});
    }
    return {};
}

}  // namespace orv::sim
