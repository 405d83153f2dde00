// SimulatorError: the error of the simulator core's run-time operations (clock conversions,
// market-data access, background fetches, spot queries, the per-block advance of spot sources).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/validation.hpp"
#include "sim/checksum/eth_addr.hpp"

namespace orv::sim {

// An error of another component or facility, kept with its two renderings. `original` keeps the
// value itself for callers that know its type.
struct ForeignError {
    std::string display;
    std::string debug;
    std::shared_ptr<const void> original;

    // Any error type with to_string() (or message()) and debug() (optional).
    template <class E>
    static ForeignError from(E error) {
        ForeignError f;
        if constexpr (requires { error.to_string(); }) {
            f.display = error.to_string();
        } else {
            f.display = error.message();
        }
        if constexpr (requires { error.debug(); }) {
            f.debug = error.debug();
        } else {
            f.debug = f.display;
        }
        f.original = std::make_shared<const E>(std::move(error));
        return f;
    }
    static ForeignError text(std::string display, std::string debug) {
        return ForeignError{std::move(display), std::move(debug), nullptr};
    }
};

// An asset named by its address (pool lookups, pool-information gaps). Its debug text also names
// pools in market-data call texts, so the address is written bare, in lower case, as those use it.
struct Asset {
    EthAddr address;
    std::string debug() const { return "Asset { address: " + address.to_lower_hex() + " }"; }
    friend bool operator==(const Asset&, const Asset&) = default;
};

std::string validation_report_debug(const ValidationReport& report);

class SimulatorError {
public:
    enum class Kind {
        EnvironmentVariable,
        UnderRangeBlockRetrieve,
        PoolNotFound,
        IO,
        Async,
        Connection,
        Generic,
        Generics,
        Ledra,
        UnvalidatedField,
        Proxy,
        Json,
        Spot,
        UnknownAgent,
        InvalidTimeStamp,
    };

    SimulatorError() = default;  // UnderRangeBlockRetrieve; only for containers that need one

    static SimulatorError environment_variable(ForeignError source, std::string name);
    static SimulatorError under_range_block_retrieve();
    static SimulatorError pool_not_found(Asset asset);
    static SimulatorError io(ForeignError error);
    static SimulatorError async(ForeignError error);
    static SimulatorError connection(std::string text);
    static SimulatorError generic(std::string text);
    static SimulatorError generics(std::vector<SimulatorError> errors);
    static SimulatorError ledra(std::string text);
    static SimulatorError unvalidated_field(ValidationReport report);
    static SimulatorError proxy();
    static SimulatorError json(ForeignError error);
    // The spot-oracle error (display and debug forms kept; the value itself in `foreign().original`).
    static SimulatorError spot(ForeignError error);
    template <class SpotError>
    static SimulatorError from_spot(SpotError e) {
        return spot(ForeignError::from(std::move(e)));
    }
    static SimulatorError unknown_agent(std::string name);
    static SimulatorError invalid_timestamp(std::int64_t value);

    Kind kind() const { return kind_; }
    std::string_view kind_name() const;
    // Text payload of Connection, Generic, Ledra, UnknownAgent; variable name of EnvironmentVariable.
    const std::string& text() const { return text_; }
    // Wrapped error of EnvironmentVariable, IO, Async, Json, Spot.
    const ForeignError& foreign() const { return foreign_; }
    const std::vector<SimulatorError>& errors() const { return errors_; }
    const ValidationReport& report() const { return report_; }
    const Asset& asset() const { return asset_; }
    std::int64_t timestamp() const { return timestamp_; }

    std::string to_string() const;
    std::string message() const { return to_string(); }
    std::string debug() const;

private:
    explicit SimulatorError(Kind k) : kind_(k) {}
    static SimulatorError with_text(Kind k, std::string text);
    static SimulatorError with_foreign(Kind k, ForeignError error);

    Kind kind_ = Kind::UnderRangeBlockRetrieve;
    std::string text_;
    ForeignError foreign_;
    std::vector<SimulatorError> errors_;
    ValidationReport report_;
    Asset asset_;
    std::int64_t timestamp_ = 0;
};

}  // namespace orv::sim
