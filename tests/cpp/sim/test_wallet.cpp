/*
 * Exercises the simulation wallet: building one from whole-token amounts and metadata, balance
 * rules, debits and credits with their error texts, ERC721 position tokens, token-metadata lookup
 * and the log events these operations write. Most tests start from sample() and compare wallets
 * with expect_identical, which also checks decimal scale. Changes made through ChangeLog or a
 * WalletMut sink are recorded; reverting them, last first, must restore the copy taken beforehand,
 * including removing any entries the changes created. HoldingSlot is checked against the per-call
 * operations it replaces, both for results and for records. Event texts are checked in a child
 * process, since logging goes through a process-wide subscriber.
 */
#include <gtest/gtest.h>

#include "log_capture.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "log/log.hpp"
#include "sim/runtime/interruption.hpp"
#include "sim/wallet/holding_slot.hpp"
#include "sim/wallet/wallet.hpp"

namespace orv::sim {
namespace {

// These helpers dereference without checking, so their literals must be valid.
TokenSymbol sym(std::string_view s) { return *TokenSymbol::create(s); }
SimpleIdentifier ident(std::string_view s) { return *SimpleIdentifier::create(s); }
Decimal dec(std::string_view s) { return *Decimal::parse(s); }
// An unscaled amount counts units, not whole tokens; "1500000" of USDC is 1.5 USDC.
UnscaledAmount amt(std::string_view s) { return UnscaledAmount{dec(s)}; }

TokenMetadata meta(std::string_view s, std::uint8_t decimals) {
    // The name is the symbol followed by " coin", the same shape the metadata defaults produce
    // later.
    return TokenMetadata{ArcStr(std::string(s) + " coin"), sym(s), decimals};
}

// alice holds 5 ETH units and 1.5 USDC (1500000 units), and knows ETH, USDC and DAI.
Wallet sample() {
    Wallet w(ident("alice"));
    w.tokens_metadata.emplace(sym("ETH"), meta("ETH", 0));
    w.tokens_metadata.emplace(sym("USDC"), meta("USDC", 6));
    w.tokens_metadata.emplace(sym("DAI"), meta("DAI", 18));
    w.holdings.emplace(sym("ETH"), amt("5"));
    w.holdings.emplace(sym("USDC"), amt("1500000"));
    // WEIRD has a NaN holding and no metadata, so it covers both the NaN cases and the no-metadata
    // cases.
    w.holdings.emplace(sym("WEIRD"), UnscaledAmount{Decimal::nan()});
    // A position token with id 7 in pool_a and ticks -10 to 10, used by the position-token and
    // derived-id tests.
    LPTokenUniv3 lp;
    lp.token_id = "7";
    lp.pool_name = "pool_a";
    lp.tick_lower = -10;
    lp.tick_upper = 10;
    lp.liquidity = BigUint::from_u128(1000);
    // Liquidity 1000 is the limit that has_enough_liquidity is tested against.
    w.erc721_tokens.push_back(lp);
    return w;
}

// Equality that also tells apart decimals of equal value but different scale.
void expect_identical(const Wallet& a, const Wallet& b) {
    EXPECT_EQ(a, b);
    ASSERT_EQ(a.holdings.size(), b.holdings.size());
    for (const auto& [k, v] : a.holdings) {
        ASSERT_TRUE(b.holdings.contains(k)) << k.to_string();
        // identical also compares scale, so 2.5 and 2.50 differ here although EXPECT_EQ accepts
        // them.
        EXPECT_TRUE(v.inner.identical(b.holdings.at(k).inner)) << k.to_string();
    }
}

TEST(Wallet, CreateConvertsWholeTokensAndDropsUnknown) {
    TokensMetadata m;
    // 1.5 WETH with 18 decimals should become 1500000000000000000 units.
    m.emplace(sym("WETH"), meta("WETH", 18));
    std::unordered_map<TokenSymbol, ScaledAmount> h;
    h.emplace(sym("WETH"), ScaledAmount{dec("1.5")});
    // XYZ has no metadata, so Wallet::create drops it.
    h.emplace(sym("XYZ"), ScaledAmount{dec("3")});
    // A conversion step that overflows, like a NaN amount, gives a NaN holding.
    m.emplace(sym("BIG"), meta("BIG", 18));
    m.emplace(sym("HUGE"), meta("HUGE", 255));
    m.emplace(sym("NAN"), meta("NAN", 6));
    // 1e20 times 10^18 is 1e38, beyond what a Decimal holds, so the holding becomes NaN.
    h.emplace(sym("BIG"), ScaledAmount{dec("100000000000000000000")});
    // 10^255 overflows even when the amount is zero, so this holding is NaN too.
    h.emplace(sym("HUGE"), ScaledAmount{dec("0")});
    h.emplace(sym("NAN"), ScaledAmount{Decimal::nan()});
    Wallet w = Wallet::create(h, m, {}, ident("bob"));
    // Checks the three NaN holdings and erases them, leaving only WETH to count.
    for (const char* s : {"BIG", "HUGE", "NAN"}) {
        ASSERT_TRUE(w.holdings.contains(sym(s))) << s;
        EXPECT_TRUE(w.holdings.at(sym(s)).inner.is_nan()) << s;
        w.holdings.erase(sym(s));
    }
    EXPECT_EQ(w.holdings.size(), 1u);
    EXPECT_EQ(w.get_balance_of(sym("WETH")), dec("1500000000000000000"));
    // The float balance divides by 10^decimals: 1.5e18 / 1e18 = 1.5.
    EXPECT_EQ(w.get_balance_of_float(sym("WETH")), 1.5);
    // No position tokens were passed, so no derived ids exist.
    EXPECT_TRUE(w.mapping_token_ids.empty());
}

TEST(Wallet, BalanceRule) {
    Wallet w = sample();
    EXPECT_EQ(w.get_balance_of(sym("ETH")), dec("5"));
    // A NaN holding is returned as NaN, not as zero.
    EXPECT_TRUE(w.get_balance_of(sym("WEIRD")).is_nan());
    // A token with metadata but no entry reads as zero.
    EXPECT_EQ(w.get_balance_of(sym("DAI")), dec("0"));
    // 1500000 units with 6 decimals is 1.5.
    EXPECT_EQ(w.get_balance_of_float(sym("USDC")), 1.5);
    EXPECT_EQ(w.get_balance_of_float(sym("WEIRD")), 0.0);  // no metadata
}

// Outcome of one transfer against sample(): the error text (empty on success), and the ETH
// entry afterwards (nullopt: no entry).
struct TransferCase {
    const char* name;
    bool debit;
    const char* token;
    Decimal amount;
    // Shown in errors as Some("...") when present and as None when absent.
    std::optional<std::string> action;
    // An empty string means the transfer succeeded.
    std::string error;
    std::optional<std::string> entry_after;  // display text of the entry of `token`
};

TEST(Wallet, TransferTable) {
    const TransferCase cases[] = {
        {"debit zero of unknown token", true, "DAI", dec("0"), {}, "", std::nullopt},
        {"debit negative zero", true, "DAI", dec("-0"), {}, "", std::nullopt},
        {"debit more than held", true, "DAI", dec("5"), {},
         "Insufficient balance: 0.000000000000000005 DAI required, 0 available for agent alice action None",
         std::nullopt},
        {"debit with action", true, "USDC", dec("2000000"), "swap",
         "Insufficient balance: 2 USDC required, 1.5 available for agent alice action Some(\"swap\")", "1500000"},
        {"debit all", true, "ETH", dec("5"), {}, "", "0"},
        {"debit part", true, "USDC", dec("500000"), {}, "", "1000000"},
        // Mended: negative and NaN amounts are refused instead of creating or wiping funds.
        {"debit negative", true, "ETH", dec("-3"), {},
         "Invalid transfer amount: -3(unscaled) of ETH for agent alice action None", "5"},
        {"debit NaN", true, "ETH", Decimal::nan(), {},
         "Invalid transfer amount: NaN(unscaled) of ETH for agent alice action None", "5"},
        {"debit from NaN balance", true, "WEIRD", dec("1"), {},
         "Insufficient balance: 0 WEIRD required, 0 available for agent alice action None", "NaN"},
        {"credit negative", false, "ETH", dec("-3"), "x",
         "Invalid transfer amount: -3(unscaled) of ETH for agent alice action Some(\"x\")", "5"},
        {"credit NaN", false, "ETH", Decimal::nan(), {},
         "Invalid transfer amount: NaN(unscaled) of ETH for agent alice action None", "5"},
        {"credit overflow", false, "ETH", decimal_max_with_scale(0), {},
         "Balance overflow: 79228162514264337593543950335(unscaled) of ETH does not fit the balance of agent "
         "alice action None",
         "5"},
        {"credit zero to unknown token creates entry", false, "DAI", dec("0"), {}, "", "0"},
        {"credit to unknown token creates entry", false, "DAI", dec("12"), {}, "", "12"},
        {"credit adds", false, "ETH", dec("2.5"), {}, "", "7.5"},
        {"credit into NaN stays NaN", false, "WEIRD", dec("1"), {}, "", "NaN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs once directly on the wallet and once through the change log, and both
        // runs must give the same outcome.
        for (bool recording : {false, true}) {
            SCOPED_TRACE(recording ? "recording" : "plain");
            Wallet w = sample();
            const Wallet before = w;
            // Created in both runs, but in the plain run nothing goes through it, so the revert
            // happens only in the recording run.
            ChangeLog<Wallet> log(w);
            Result<void, WalletError> r;
            if (recording) {
                r = c.debit ? transfer_from(log.access(), sym(c.token), UnscaledAmount{c.amount}, c.action)
                            : transfer_to(log.access(), sym(c.token), UnscaledAmount{c.amount}, c.action);
            } else {
                r = c.debit ? w.transfer_from(sym(c.token), UnscaledAmount{c.amount}, c.action)
                            : w.transfer_to(sym(c.token), UnscaledAmount{c.amount}, c.action);
            }
            EXPECT_EQ(r ? std::string() : r.error().to_string(), c.error);
            // entry_after is compared as the entry's display text, so scale shows, e.g. 2.5 + 5 =
            // 7.5.
            auto it = w.holdings.find(sym(c.token));
            if (c.entry_after) {
                ASSERT_NE(it, w.holdings.end());
                EXPECT_EQ(it->second.inner.to_string(), *c.entry_after);
            } else {
                EXPECT_EQ(it, w.holdings.end());
            }
            if (!r) expect_identical(w, before);  // a failed transfer changes nothing
            if (recording) {
                // revert consumes the log, hence the rvalue.
                std::move(log).revert();
                expect_identical(w, before);  // and every recorded transfer is undone exactly
            }
        }
    }
}

// A debit/credit pair inside one request moves the tokens; reverting the request restores both
// wallets, including the absence of an entry the credit created.
TEST(Wallet, DebitCreditPairIsRecordedAndReverted) {
    Wallet a = sample();
    Wallet b(ident("bob"));
    // Copies taken before any change, to compare with after the revert.
    const Wallet a0 = a, b0 = b;
    ChangeLog<Wallet> la(a), lb(b);
    ASSERT_TRUE(transfer_from(la.access(), sym("USDC"), amt("400000"), "pay"));
    ASSERT_TRUE(transfer_to(lb.access(), sym("USDC"), amt("400000"), "pay"));
    // One extra unit is credited to bob, so the two balances now total one more than alice started
    // with.
    ASSERT_TRUE(transfer_to(lb.access(), sym("USDC"), amt("1"), "pay"));
    // Creates an ETH entry for bob and overwrites alice's 5 with 4.
    set_holding(lb.access(), sym("ETH"), amt("3"));
    set_holding(la.access(), sym("ETH"), amt("4"));
    // Removes alice's WEIRD entry; the revert must put back its NaN value.
    ASSERT_TRUE(drop_token(la.access(), sym("WEIRD")));
    // alice has 1100000 left and bob has 400001, which sum to 1500001.
    EXPECT_EQ(a.get_balance_of(sym("USDC")) + b.get_balance_of(sym("USDC")), dec("1500001"));
    // Each wallet has its own log, so each is reverted on its own.
    std::move(la).revert();
    std::move(lb).revert();
    expect_identical(a, a0);
    expect_identical(b, b0);
    // The entry that the first credit created is gone, not left at zero.
    EXPECT_FALSE(b.holdings.contains(sym("USDC")));
}

// Receives a wallet's change records as they are made.
struct Collected {
    // The vector is owned by the caller and must outlive the collector.
    std::vector<WalletChange>* records;
    void operator()(WalletChange&& change) const { records->push_back(std::move(change)); }
};

// A holdings record as text, the previous value with every digit of its scale.
std::string describe(const WalletChange& change) {
    using HoldingsChange = ChangeOf<Holdings>;
    // Records other than holdings changes all map to one text, so a mismatch in their kind still
    // shows.
    const auto* holdings = std::get_if<wallet_change::HoldingsChanged>(&change);
    if (!holdings) return "another kind";
    // A set record keeps the previous entry, or nothing when the key was absent.
    if (const auto* set = std::get_if<HoldingsChange::EntrySet>(&holdings->inner.kind)) {
        return "set " + set->key.to_string() + " from " + (set->previous ? set->previous->inner.to_string() : "absent");
    }
    const auto& changed = std::get<HoldingsChange::EntryChanged>(holdings->inner.kind);
    // A changed record keeps the previous value in changed.inner.inner.
    return "changed " + changed.key.to_string() + " from " + changed.inner.inner.to_string();
}

// A holding looked up once answers, writes and records exactly what the per-call operations do:
// an entry, a missing one and one that holds NaN, with credits that pass, overflow or are refused,
// and two slots on the same token written one after the other.
TEST(Wallet, HoldingSlotActsAsTheOperationsItReplaces) {
    // The largest mantissa at scale 0, so a credit of it overflows any positive balance.
    const Decimal max = Decimal::from_mantissa(Decimal::kMaxMantissa, 0, false);
    // 2.50 keeps scale 2, so a result that lost the scale would fail identical().
    const std::vector<UnscaledAmount> amounts = {amt("3"), amt("2.50"), amt("0"), amt("-1"), UnscaledAmount{max},
                                                 UnscaledAmount{Decimal::nan()}};
    // ETH has an entry, DAI has metadata but no entry, and WEIRD holds NaN.
    for (const char* token : {"ETH", "DAI", "WEIRD"}) {
        for (const UnscaledAmount& amount : amounts) {
            const std::string name = std::string(token) + " " + amount.inner.to_string();
            const TokenSymbol t = sym(token);
            Wallet by_calls = sample(), by_slot = sample();
            std::vector<WalletChange> call_records, slot_records;
            const Collected to_calls{&call_records}, to_slot{&slot_records};
            // Each WalletMut writes through its own sink, so the records of the two paths can be
            // compared one for one.
            const WalletMut calls(by_calls, to_calls), slots(by_slot, to_slot);

            // Two slots on the same token, to show that a write through one is seen by the other.
            HoldingSlot slot(slots, t), same(slots, t);
            EXPECT_TRUE(slot.balance().identical(by_calls.get_balance_of(t))) << name;
            const auto expected = balance_after_transfer_to(by_calls, t, amount, "pay");
            const auto got = slot.balance_after_transfer_to(amount, "pay");
            ASSERT_EQ(got.has_value(), expected.has_value()) << name;
            if (expected) {
                EXPECT_TRUE(got->inner.identical(expected->inner)) << name;
            } else {
                // Errors are compared by debug form, which includes their kind and payload.
                EXPECT_EQ(got.error().debug(), expected.error().debug()) << name;
            }

            // Writes the amount and then 7 through the per-call operation; the slots below do the
            // same through two different slots.
            set_holding(calls, t, amount);
            set_holding(calls, t, amt("7"));
            slot.set(amount);
            // The second slot reads what the first wrote, not the value from when it was looked
            // up.
            EXPECT_TRUE(same.balance().identical(amount.inner)) << name;
            same.set(amt("7"));
            expect_identical(by_slot, by_calls);
            // Both paths must write the same number of records and describe each one alike,
            // previous values included.
            ASSERT_EQ(slot_records.size(), call_records.size()) << name;
            for (std::size_t k = 0; k < call_records.size(); ++k) {
                EXPECT_EQ(describe(slot_records[k]), describe(call_records[k])) << name;
            }
            // Undone last first, the records restore the wallet, a missing entry included.
            while (!slot_records.empty()) {
                // Records are undone last first, so an entry created by the first write is removed
                // again.
                revert_change(by_slot, std::move(slot_records.back()));
                slot_records.pop_back();
            }
            expect_identical(by_slot, sample());
        }
    }
}

TEST(Wallet, RecordingPositionTokensAndDerivedIds) {
    Wallet w = sample();
    const Wallet before = w;
    ChangeLog<Wallet> log(w);
    LPTokenUniv3 lp;
    lp.token_id = "8";
    lp.pool_name = "pool_b";
    // Adds a second position token, id 8 in pool_b.
    mint_erc721(log.access(), lp);
    // Derived ids count per token id: 7 gets #1 and then #2, while 8 starts at #1.
    EXPECT_EQ(*get_next_token_id(log.access(), "7", "pool_a"), "7_#1");
    EXPECT_EQ(*get_next_token_id(log.access(), "7", "pool_a"), "7_#2");
    EXPECT_EQ(*get_next_token_id(log.access(), "8", "pool_b"), "8_#1");
    EXPECT_EQ(w.erc721_tokens.size(), 2u);
    std::move(log).revert();
    // The revert removes the minted token and the counters the derived ids created.
    EXPECT_EQ(w, before);
    // The counters live in mapping_token_ids, which is empty again after the revert.
    EXPECT_TRUE(w.mapping_token_ids.empty());
}

TEST(Wallet, HasEnoughBalance) {
    Wallet w = sample();
    // An amount equal to the balance is enough.
    EXPECT_TRUE(w.has_enough_balance(amt("5"), sym("ETH")));
    EXPECT_FALSE(w.has_enough_balance(amt("6"), sym("ETH"), "swap"));
    // Zero is enough even when no entry exists.
    EXPECT_TRUE(w.has_enough_balance(amt("0"), sym("DAI")));
    // A token with neither an entry nor metadata cannot cover 1.
    EXPECT_FALSE(w.has_enough_balance(amt("1"), sym("NOMETA")));
    // A NaN balance is insufficient, and a NaN amount cannot be paid.
    EXPECT_FALSE(w.has_enough_balance(amt("1"), sym("WEIRD")));
    EXPECT_FALSE(w.has_enough_balance(UnscaledAmount{Decimal::nan()}, sym("ETH")));
}

// The events go through the process-wide subscriber, so they are checked in a fresh process that
// captures its own standard output and reports what it found on standard error. Refused and
// zero transfers write nothing.
TEST(Wallet, EventsTextsTargetsAndLevels) {
    // The threadsafe style runs the child as a fresh execution of the test binary, rather than as
    // a fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        // Captures the child's standard output, where the subscriber writes.
        std::FILE* capture = log_test::start_log_capture();
        Wallet w = sample();
        (void)w.transfer_from(sym("USDC"), amt("500000"));
        (void)w.transfer_from(sym("USDC"), amt("0"), "noop");
        (void)w.transfer_from(sym("USDC"), amt("9000000"), "refused");
        (void)w.transfer_to(sym("DAI"), amt("2.50"), "swap");
        {
            ChangeLog<Wallet> log(w);
            (void)transfer_to(log.access(), sym("NEW"), amt("3"));
            set_holding(log.access(), sym("ETH"), UnscaledAmount{Decimal::nan()});
        }
        (void)w.has_enough_balance(amt("4000000"), sym("USDC"), "mint");
        (void)w.has_enough_balance(amt("7"), sym("NOMETA"));
        (void)w.has_enough_balance(amt("1"), sym("USDC"), "enough");
        const TokenInfoQuery none = [](const TokenSymbol&) -> Result<std::optional<TokenInfoRow>, std::string> {
            return std::optional<TokenInfoRow>();
        };
        (void)wallet_token_metadata(sym("WBTC"), none);
        const std::vector<std::string> lines = log_test::captured_simulator_lines(capture);
        // Expected endings of each captured line, in order; each level is padded to five
        // characters.
        const std::vector<std::string> tails = {
            "DEBUG simulator::wallet: Transfer 500000(unscaled) of USDC from wallet. for No reason provided",
            "DEBUG simulator::wallet: Transfer 2.50(unscaled) of DAI to wallet if the token exist for swap",
            "DEBUG simulator::wallet: Transfer 3(unscaled) of NEW to wallet if the token exist for No reason provided",
            "DEBUG simulator::wallet: Value set to NaN(unscaled) for ETH to the wallet",
            " WARN simulator::wallet: Warning: Insufficient balance - 4 USDC required, 1 available for agent alice",
            "DEBUG simulator::wallet: Action: mint",
            " WARN simulator::wallet: Warning: Insufficient balance - 0 NOMETA required, 0 available for agent alice",
            "DEBUG simulator::wallet: Failed to fetch token info for WBTC, using default values",
        };
        // Only the line endings are compared, so whatever precedes the level on each line does not
        // matter.
        bool ok = lines.size() == tails.size();
        for (std::size_t k = 0; ok && k < lines.size(); ++k) {
            ok = lines[k].size() >= tails[k].size() &&
                 lines[k].compare(lines[k].size() - tails[k].size(), tails[k].size(), tails[k]) == 0;
        }
        // The parent sees only this text on standard error and the exit code, so a mismatch lists
        // every captured line.
        std::fprintf(stderr, "%s", ok ? "events as expected" : ("unexpected events:\n" + log_test::joined(lines)).c_str());
        std::exit(ok ? 0 : 1);
    };
    // Passes only when the child exits with 0 and its standard error matches "events as expected".
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "events as expected");
}

TEST(Wallet, PositionTokens) {
    Wallet w = sample();
    EXPECT_EQ(w.get_erc721_token("7")->pool_name, "pool_a");
    // An id that no position token has fails, naming the id and the action.
    EXPECT_EQ(w.get_erc721_token("9", "burn").error().to_string(),
              "Missing ERC721 token 9 for agent alice action Some(\"burn\")");
    // The range begins with the lower tick, -10.
    EXPECT_EQ(w.get_token_id_tick_range("7")->first, -10);
    EXPECT_EQ(w.get_erc721_tokens_for_pool_name("pool_a").size(), 1u);
    EXPECT_TRUE(w.get_erc721_tokens_for_pool_name("nope").empty());

    const LPTokenUniv3& lp = w.erc721_tokens[0];
    // Exactly the token's liquidity, 1000, is enough.
    EXPECT_TRUE(w.has_enough_liquidity(lp, BigInt::from_i128(1000)));
    // A negative amount passes the check.
    EXPECT_TRUE(w.has_enough_liquidity(lp, BigInt::from_i128(-5)));
    EXPECT_EQ(w.has_enough_liquidity(lp, BigInt::from_i128(1001)).error().to_string(),
              "Insufficient liquidity for token 7 owned by agent alice action None");

    // Counting also works directly on the wallet, without a change log.
    EXPECT_EQ(*w.get_next_token_id("7", "pool_a"), "7_#1");
    EXPECT_EQ(*w.get_next_token_id("7", "pool_a"), "7_#2");
    // Id 7 exists only in pool_a, so asking for it in pool_b fails as a missing token.
    EXPECT_EQ(w.get_next_token_id("7", "pool_b").error().to_string(),
              "Missing ERC721 token 7 for agent alice action None");
}

TEST(Wallet, ErrorTextsAndDebug) {
    // The display text omits the conversion's cause; only the debug form shows it.
    EXPECT_EQ(WalletError(WalletError::Conversion{DecimalU128Error::Negative}).to_string(), "Failed to convert value");
    EXPECT_EQ(WalletError(WalletError::Conversion{DecimalU128Error::Negative}).debug(), "Conversion(Negative)");
    EXPECT_EQ(WalletError(WalletError::MissingToken{"x"}).to_string(), "Missing token id");
    EXPECT_EQ(WalletError(WalletError::MissingToken{"x"}).debug(), "MissingToken { token_name: \"x\" }");
    const std::pair<DecimalU128Error, const char*> conversions[] = {{DecimalU128Error::Overflow, "Conversion(Overflow)"},
                                                                     {DecimalU128Error::Negative, "Conversion(Negative)"},
                                                                     {DecimalU128Error::NonInteger, "Conversion(NonInteger)"},
                                                                     {DecimalU128Error::NaN, "Conversion(NaN)"}};
    for (const auto& [e, text] : conversions) EXPECT_EQ(WalletError(WalletError::Conversion{e}).debug(), text);
    // Whole-token floats in plain notation, the action as a quoted, escaped optional.
    EXPECT_EQ(WalletError(WalletError::InsufficientBalances{1e21, sym("ETH"), 1e-7, ident("a"), "a\"b\n"}).to_string(),
              "Insufficient balance: 1000000000000000000000 ETH required, 0.0000001 available for agent a action "
              "Some(\"a\\\"b\\n\")");
    EXPECT_EQ(WalletError(WalletError::MissingERC721{"x", ident("a"), "q"}).debug(),
              "MissingERC721 { token_id: \"x\", agent_name: Identifier(ArcStr(\"a\")), action_name: Some(\"q\") }");
    // Whole floats appear with ".0" in debug form.
    EXPECT_EQ(WalletError(WalletError::InsufficientBalances{1.5, sym("ETH"), 0.0, ident("a"), std::nullopt}).debug(),
              "InsufficientBalances { amount: 1.5, token: TokenSymbol(ArcStr(\"ETH\")), available: 0.0, "
              "agent_name: Identifier(ArcStr(\"a\")), action_name: None }");
}

TEST(Wallet, TokenMetadataDefaultsAndQuery) {
    const TokenInfoQuery none = [](const TokenSymbol&) -> Result<std::optional<TokenInfoRow>, std::string> {
        // Results below never show this text: a symbol with a default gets the default, and any
        // other reports Unknown token symbol.
        return std::string("unreachable");
    };
    // Defaults match the exact symbol text.
    const std::pair<const char*, int> defaults[] = {{"USDC", 6}, {"USDT", 6}, {"WBTC", 8}, {"WETH", 18},
                                                    {"ETH", 18},  {"DAI", 18},  {"usdc", -1}, {"Weth", -1},
                                                    {"BTC", -1},  {"DAI ", -1}};
    for (const auto& [s, decimals] : defaults) {
        SCOPED_TRACE(s);
        auto m = wallet_token_metadata(sym(s), none);
        if (decimals < 0) {
            EXPECT_EQ(m.error().to_string(), std::string("Unknown token symbol ") + s);
            continue;
        }
        ASSERT_TRUE(m);
        EXPECT_EQ(m->name, std::string(s) + " coin");
        EXPECT_EQ(m->symbol, sym(s));
        EXPECT_EQ(m->decimals, decimals);
    }

    const TokenInfoQuery row = [](const TokenSymbol& s) -> Result<std::optional<TokenInfoRow>, std::string> {
        // An empty answer for a symbol with no default is an Unknown token symbol error.
        if (s.as_str() == "GONE") return std::optional<TokenInfoRow>();
        TokenInfoRow r;
        r.symbol = s.as_str() == "NOSYM" ? std::nullopt : std::optional<std::string>("UNI");
        // The row's name is not used; the name is built from the row's symbol.
        r.name = "ignored";
        r.decimals = 9;
        return std::optional<TokenInfoRow>(r);
    };
    auto uni = wallet_token_metadata(sym("xx"), row);
    ASSERT_TRUE(uni);
    // The name is the row's symbol followed by " coin", and the decimals come from the row.
    EXPECT_EQ(uni->name, "UNI coin");
    EXPECT_EQ(uni->decimals, 9);
    // With no symbol in the row, the metadata keeps the symbol that was asked for.
    EXPECT_EQ(wallet_token_metadata(sym("NOSYM"), row)->symbol, sym("NOSYM"));
    EXPECT_EQ(wallet_token_metadata(sym("GONE"), row).error().to_string(), "Unknown token symbol GONE");
    // A row symbol that breaks the symbol rule fails with the validation report, even for a
    // symbol that has a default.
    const TokenInfoQuery pair_row = [](const TokenSymbol&) -> Result<std::optional<TokenInfoRow>, std::string> {
        TokenInfoRow r;
        r.symbol = "WETH/USDC";
        r.decimals = 18;
        return std::optional<TokenInfoRow>(r);
    };
    EXPECT_EQ(wallet_token_metadata(sym("WETH"), pair_row).error().to_string(),
              TokenSymbol::create("WETH/USDC").error().to_string());

    // Collects metadata for every symbol, or fails with the first error; "nope" has no default.
    auto all = collect_token_metadata({sym("ETH"), sym("DAI")}, none);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2u);
    EXPECT_EQ(collect_token_metadata({sym("ETH"), sym("nope")}, none).error().to_string(),
              "Unknown token symbol nope");
}

// Gives each wait one slice: a wait not over by then is interrupted, as Ctrl-C does it.
class OneSliceHook final : public WaitHook {
public:
    // Runs the slice once and returns what it returns, so a wait not finished after one slice
    // ends.
    bool wait(const std::function<bool()>& slice) override { return slice(); }
};

TEST(Wallet, AnInterruptedTokenLookupIsAnErrorNotADefault) {
    // The lookup runs on the runtime and holds on until it is asked to stop.
    auto stopped = std::make_shared<std::promise<bool>>();
    const TokenInfoQuery silent = [stopped](const TokenSymbol&) -> Result<std::optional<TokenInfoRow>, std::string> {
        // Polls cancellation every millisecond for up to ten seconds, so a cancellation that never
        // arrives cannot hang the test.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!current_task_cancelled() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Records whether the loop ended because of cancellation rather than because the time ran
        // out.
        stopped->set_value(current_task_cancelled());
        return std::string("no answer");
    };
    OneSliceHook hook;
    // The hook stays installed until the end of the test's scope.
    const ScopedWaitHook installed(hook);
    // USDC has a default, which an answer that never came must not stand in for.
    EXPECT_EQ(wallet_token_metadata(sym("USDC"), silent).error().to_string(), kWaitInterrupted);
    // Blocks until the query has finished, and shows that it was cancelled rather than left
    // running.
    EXPECT_TRUE(stopped->get_future().get());
}

}  // namespace
}  // namespace orv::sim
