/*
 * Checks how agent names become addresses and how the address book registers agents and undoes
 * changes. The tests hold address_from_name to a xoshiro256++ reference, to determinism and to
 * reading only the first 32 bytes of the name. Registration keys wallets by that address, keeps an
 * agent's address when it registers again, and refuses a second name that derives an address
 * already taken. The last test runs each entry of kFailedRequests through a ChangeLog's access
 * handle on a fresh two-agent book, then reverts the log and expects the book to equal its
 * snapshot.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "sim/agents/address_book.hpp"

namespace orv::sim {
namespace {

// Each helper dereferences the create or parse result directly, so test inputs must be valid
// names, symbols and decimals.
SimpleIdentifier ident(std::string_view s) { return *SimpleIdentifier::create(s); }
TokenSymbol sym(std::string_view s) { return *TokenSymbol::create(s); }
UnscaledAmount amt(std::string_view s) { return UnscaledAmount{*Decimal::parse(s)}; }

Wallet wallet_with(std::string_view agent, std::string_view eth) {
    Wallet w(ident(agent));
    w.holdings.emplace(sym("ETH"), amt(eth));
    return w;
}

TEST(AddressFromName, MatchesXoshiro256PlusPlusReference) {
    // Seed words 1, 2, 3, 4 (little-endian); the reference outputs of xoshiro256++ for that state.
    std::string seed(32, '\0');
    // Only the lowest byte of each 8-byte word is set, which gives the little-endian words 1, 2, 3
    // and 4 with every other byte zero.
    for (int w = 0; w < 4; ++w) seed[static_cast<std::size_t>(w * 8)] = static_cast<char>(w + 1);
    const std::array<std::uint64_t, 10> outputs = {
        41943041ULL,           58720359ULL,           3588806011781223ULL,   3591011842654386ULL,
        9228616714210784205ULL, 9973669472204895162ULL, 14011001112246962877ULL, 12406186145184390807ULL,
        15849039046786891736ULL, 10450023813501588000ULL};
    const EthAddr a = address_from_name(seed);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Address byte i must equal bits 32 to 39 of the i-th generator output; only the first ten
        // bytes are checked.
        EXPECT_EQ(a.bytes()[i], static_cast<std::uint8_t>((outputs[i] >> 32) & 0xff)) << i;
    }
}

TEST(AddressFromName, DeterministicAndLimitedTo32Bytes) {
    EXPECT_EQ(address_from_name("alice"), address_from_name("alice"));
    EXPECT_NE(address_from_name("alice"), address_from_name("bob"));
    // Two names that share their first 32 bytes give one address, since later bytes do not reach
    // the seed.
    const std::string prefix(32, 'x');
    EXPECT_EQ(address_from_name(prefix + "a"), address_from_name(prefix + "b"));
    // The empty text seeds from SplitMix64 instead of an all-zero state.
    EXPECT_NE(address_from_name("").bytes(), EthAddr::Bytes{});
}

TEST(AddressBook, RegisterKeepsAddressAndReplacesWallet) {
    AddressBook book;
    // The second registration of the same name returns the same address and overwrites the wallet,
    // so the book keeps one wallet and its ETH balance is 2, not 1.
    auto a1 = address_book_register(book, ident("alice"), wallet_with("alice", "1"));
    auto a2 = address_book_register(book, ident("alice"), wallet_with("alice", "2"));
    ASSERT_TRUE(a1 && a2);
    EXPECT_EQ(*a1, *a2);
    EXPECT_EQ(*a1, address_from_name("alice"));
    EXPECT_EQ(book.wallets.size(), 1u);
    EXPECT_EQ(book.wallet_of(*a1)->get_balance_of(sym("ETH")), *Decimal::parse("2"));
}

// Mended: a second agent whose name derives the same address no longer replaces the first
// agent's wallet.
TEST(AddressBook, CollidingNamesRefused) {
    AddressBook book;
    // Both names start with the same 32 characters, so they derive one address and the second
    // registration must fail.
    const std::string prefix(32, 'a');
    auto first = address_book_register(book, ident(prefix + "_one"), wallet_with("x", "1"));
    ASSERT_TRUE(first);
    auto second = address_book_register(book, ident(prefix + "_two"), wallet_with("y", "9"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "Agent " + prefix + "_two derives the address " + first->to_checksum() +
                                              " already used by agent " + prefix + "_one");
    // The refused agent is not recorded, and the first wallet keeps its 1 ETH.
    EXPECT_EQ(book.agent_addrs.size(), 1u);
    EXPECT_EQ(book.wallet_of(*first)->get_balance_of(sym("ETH")), *Decimal::parse("1"));
}

// Requests that change wallets of the book in several ways and then fail: reverting the request's
// log leaves the book exactly as it was.
struct FailedRequestCase {
    const char* name;
    // Receives the mutable handle of the book under the change log, plus the addresses of alice
    // and bob, which are registered beforehand.
    void (*steps)(AddressBookMut book, const EthAddr& alice, const EthAddr& bob);
};

const FailedRequestCase kFailedRequests[] = {
    {"debit and credit, then insufficient balance",
     [](AddressBookMut book, const EthAddr& alice, const EthAddr& bob) {
         auto wallets = book.field_mut<&AddressBook::wallets>();
         auto from = wallets.entry_mut(alice);
         auto to = wallets.entry_mut(bob);
         // alice starts with 10 ETH, so paying 4 leaves 6 and the later debit of 100 fails after
         // two changes are already logged.
         ASSERT_TRUE(transfer_from(*from, sym("ETH"), amt("4"), "pay"));
         ASSERT_TRUE(transfer_to(*to, sym("ETH"), amt("4"), "pay"));
         EXPECT_FALSE(transfer_from(*from, sym("ETH"), amt("100"), "pay"));
     }},
    {"set holdings and drop a token",
     [](AddressBookMut book, const EthAddr& alice, const EthAddr&) {
         auto w = *book.field_mut<&AddressBook::wallets>().entry_mut(alice);
         set_holding(w, sym("DAI"), amt("7"));
         set_holding(w, sym("ETH"), amt("1"));
         EXPECT_TRUE(drop_token(w, sym("ETH")));
     }},
    {"position tokens and derived ids",
     [](AddressBookMut book, const EthAddr& alice, const EthAddr&) {
         auto w = *book.field_mut<&AddressBook::wallets>().entry_mut(alice);
         LPTokenUniv3 lp;
         lp.token_id = "1";
         lp.pool_name = "p";
         mint_erc721(w, lp);
         EXPECT_TRUE(get_next_token_id(w, "1", "p"));
         // Overwrites the position token just minted at index 0 with a default one.
         w.field_mut<&Wallet::erc721_tokens>().element_mut(0).set(LPTokenUniv3{});
     }},
    {"new agent and wallet",
     [](AddressBookMut book, const EthAddr&, const EthAddr&) {
         book.field_mut<&AddressBook::wallets>().insert(address_from_name("carol"), Wallet(ident("carol")));
         book.field_mut<&AddressBook::agent_addrs>().insert(ident("carol"), address_from_name("carol"));
     }},
    {"wallet replaced and removed",
     [](AddressBookMut book, const EthAddr& alice, const EthAddr& bob) {
         auto wallets = book.field_mut<&AddressBook::wallets>();
         wallets.entry_mut(alice)->set(Wallet(ident("zed")));
         wallets.remove(bob);
     }},
    {"whole book replaced, then changed",
     [](AddressBookMut book, const EthAddr&, const EthAddr&) {
         // Replacing the whole book and then editing the replacement checks that revert undoes
         // both steps.
         book.set(AddressBook{});
         book.field_mut<&AddressBook::agent_addrs>().insert(ident("x"), EthAddr{});
     }},
    {"user metadata blobs",
     [](AddressBookMut book, const EthAddr& alice, const EthAddr&) {
         auto store = book.field_mut<&AddressBook::wallets>().entry_mut(alice)->field_mut<&Wallet::user_metadata_store>();
         store.insert("ETH", {1, 2, 3});
         store.entry_mut("ETH")->push(4);
         store.entry_mut("ETH")->modify_at(0, [](std::uint8_t& b) { b = 9; });
     }},
};

TEST(AddressBook, FailedRequestLeavesBookUnchanged) {
    for (const auto& c : kFailedRequests) {
        SCOPED_TRACE(c.name);
        AddressBook book;
        const EthAddr alice = *address_book_register(book, ident("alice"), wallet_with("alice", "10"));
        const EthAddr bob = *address_book_register(book, ident("bob"), Wallet(ident("bob")));
        const AddressBook before = book;
        ChangeLog<AddressBook> log(book);
        c.steps(log.access(), alice, bob);
        // Every case must really change the book, or the equality after revert would prove
        // nothing.
        EXPECT_NE(book, before);
        // revert is called on the moved log, so the log is not used after this line.
        std::move(log).revert();
        EXPECT_EQ(book, before);
    }
}

}  // namespace
}  // namespace orv::sim
