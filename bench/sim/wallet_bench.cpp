// The recording wallet operations protocols use per request: a debit and a credit through the
// address book's change log, then commit (the path of every successful request).
#include <benchmark/benchmark.h>

#include "alloc_counter.hpp"

#include <cstdint>

#include "sim/agents/address_book.hpp"
#include "sim/wallet/wallet.hpp"

using namespace orv::sim;

// Reads this thread's allocation count, kept by the binary's replacement operator new.
static std::uint64_t wallet_allocations() { return bench_allocation_count(); }

namespace {

// The name is taken with value(), so it is assumed to be a valid symbol.
orv::TokenSymbol sym(std::string_view s) { return orv::TokenSymbol::create(s).value(); }
// The name is taken with value(), so it is assumed to be a valid identifier.
orv::SimpleIdentifier ident(std::string_view s) { return orv::SimpleIdentifier::create(s).value(); }

void wallet_transfer_pair_commit(benchmark::State& state) {
    AddressBook book;
    Wallet w(ident("alice"));
    // Alice starts with 1,000,000,000 ETH. Each committed iteration debits one, so her balance
    // lasts far longer than any benchmark run.
    w.holdings.emplace(sym("ETH"), UnscaledAmount{orv::Decimal::from_u64(1'000'000'000)});
    const EthAddr alice = address_book_register(book, ident("alice"), w).value();
    // Bob starts with an empty wallet, so his first credit has to create the ETH entry.
    const EthAddr bob = address_book_register(book, ident("bob"), Wallet(ident("bob"))).value();
    const orv::TokenSymbol eth = sym("ETH");
    const UnscaledAmount one{orv::Decimal::one()};
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        const std::uint64_t before = wallet_allocations();
        ChangeLog<AddressBook> log(book);
        {
            // Changes go through the log's view of the wallets map. Both entries are taken from it
            // so that the debit and the credit are both recorded.
            auto wallets = log.access().field_mut<&AddressBook::wallets>();
            auto from = wallets.entry_mut(alice);
            auto to = wallets.entry_mut(bob);
            benchmark::DoNotOptimize(transfer_from(*from, eth, one));
            benchmark::DoNotOptimize(transfer_to(*to, eth, one));
        }
        // Commit keeps the changes, so balances carry over from one iteration to the next.
        std::move(log).commit();
        allocs += wallet_allocations() - before;
    }
    // Three records per iteration (a debit, and a credit that creates its entry once and then
    // changes it): the log's array grows to hold them.
    state.counters["allocs_per_request"] = benchmark::Counter(static_cast<double>(allocs) /
                                                              static_cast<double>(state.iterations()));
}
BENCHMARK(wallet_transfer_pair_commit);

void wallet_transfer_pair_revert(benchmark::State& state) {
    AddressBook book;
    Wallet w(ident("alice"));
    w.holdings.emplace(sym("ETH"), UnscaledAmount{orv::Decimal::from_u64(1'000'000'000)});
    const EthAddr alice = address_book_register(book, ident("alice"), w).value();
    const EthAddr bob = address_book_register(book, ident("bob"), Wallet(ident("bob"))).value();
    const orv::TokenSymbol eth = sym("ETH");
    const UnscaledAmount one{orv::Decimal::one()};
    for (auto _ : state) {
        ChangeLog<AddressBook> log(book);
        {
            auto wallets = log.access().field_mut<&AddressBook::wallets>();
            auto from = wallets.entry_mut(alice);
            auto to = wallets.entry_mut(bob);
            benchmark::DoNotOptimize(transfer_from(*from, eth, one));
            benchmark::DoNotOptimize(transfer_to(*to, eth, one));
        }
        // Revert undoes the debit and the credit, including the creation of Bob's ETH entry. Every
        // iteration therefore starts from the registered balances.
        std::move(log).revert();
    }
}
BENCHMARK(wallet_transfer_pair_revert);

}  // namespace
