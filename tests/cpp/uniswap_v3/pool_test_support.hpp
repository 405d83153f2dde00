// A simulator shared state holding one pool and some wallets, for tests that run requests
// through the simulator's execution (commit, or undo on failure).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "serde/json_reader.hpp"
#include "serde/value.hpp"
#include "sim/shared_state/shared_state.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/protocol.hpp"
#include "uniswap_v3/pool/setup.hpp"
#include "uniswap_v3/register.hpp"

namespace orv::univ3::test {

inline TokenSymbol sym(std::string_view s) { return TokenSymbol::create(s).value(); }
inline Decimal dec(std::string_view s) { return Decimal::parse(s).value(); }

inline serde::Value json_value(std::string_view text) {
    serde::JsonReader r(text);
    serde::Value v;
    auto st = serde::read_json_value(r, v);
    EXPECT_TRUE(st) << st.error().to_string();
    return v;
}

struct PoolOptions {
    std::uint32_t fee = 3000;
    int tick_spacing = 60;
    U160 sqrt_price_x96 = U160::ONE << 96;  // price 1, tick 0
};

// A pool "pool" of tokens A and B (18 decimals each), no liquidity, at block 100 of the generated clock.
inline UniswapV3 make_pool(const PoolOptions& o = {}) {
    return set_up_pool_state(PoolSetup{SimpleIdentifier::create("pool").value(),
                                       {sym("A"), sym("B")},
                                       {18, 18},
                                       o.fee,
                                       I24(o.tick_spacing),
                                       o.sqrt_price_x96,
                                       U128{},
                                       {},
                                       sim::kGenesisTime,
                                       0})
        .value();
}

class PoolWorld {
public:
    explicit PoolWorld(const PoolOptions& o = {})
        : shared_(sim::StateRuntime::instance().value(), nullptr, nullptr,
                  sim::SpotOracle::build({sym("B"), sim::ExecutionMode::Simulation, {}, {}}).value()) {
        register_uniswap_v3_types();
        std::vector<sim::BoxedProtocol> ps;
        ps.push_back(std::make_unique<UniswapV3>(make_pool(o)));
        EXPECT_TRUE(sim::add_protocols(shared_, std::move(ps)));
    }

    const IdentifierOrAddr& id() const { return id_; }
    sim::SharedState& shared() { return shared_; }
    const UniswapV3& pool() const { return static_cast<const UniswapV3&>(*shared_.protocols.at(id_)); }
    UniswapV3State& state() { return *shared_.protocol_states.at(id_)->as<UniswapV3State>(); }

    // A wallet holding the given balances of A and B (no entry for a balance left out).
    sim::EthAddr wallet(std::string_view name, std::optional<Decimal> a, std::optional<Decimal> b) {
        sim::Wallet w(SimpleIdentifier::create(name).value());
        if (a) w.set_holding(sym("A"), sim::UnscaledAmount{*a});
        if (b) w.set_holding(sym("B"), sim::UnscaledAmount{*b});
        return sim::address_book_register(shared_.address_book, SimpleIdentifier::create(name).value(), std::move(w))
            .value();
    }
    const sim::Wallet& wallet_of(const sim::EthAddr& a) const { return *shared_.address_book.wallet_of(a); }
    Decimal balance(const sim::EthAddr& a, std::string_view token) const {
        return wallet_of(a).get_balance_of(sym(token));
    }

    // Runs a request with a JSON payload through the pool's intake and the simulator's execution;
    // the innermost error text on failure.
    std::optional<std::string> run(std::string_view payload, const sim::EthAddr& sender, std::uint64_t block = 100) {
        auto request = pool().build_tx_payload(shared_, ArcStr("test"), sender, json_value(payload));
        if (!request) return request.error().alternate();
        return run(std::move(*request), block);
    }
    std::optional<std::string> run(sim::TxRequest request, std::uint64_t block = 100) {
        const sim::SimulationClock clock(time_, block);
        auto done = sim::execute_transaction(shared_, std::move(request), clock);
        if (done) return std::nullopt;
        const sim::ContextError* c = &done.error();
        while (c->cause()) c = c->cause();
        return c->message();
    }

    const sim::SimulationTime& time() const { return time_; }

private:
    IdentifierOrAddr id_ = SimpleIdentifier::create("pool").value();
    sim::SharedState shared_;
    sim::SimulationTime time_{0, std::nullopt, sim::SimulationBlockProvider{}};
};

}  // namespace orv::univ3::test
