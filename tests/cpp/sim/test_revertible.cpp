/*
 * Tests ChangeLog and revertible access. Edits made through RevertibleMut record changes into a
 * log; revert undoes them back to the exact earlier state, and commit keeps the edits and releases
 * the records. Record types get their change type from RecordChange over field markers and from
 * RevertTraits specializations. A Book of Accounts is the shared subject for a table of edit
 * cases, run under revert, under commit and over one reused storage. Other tests cover ownership
 * of removed values, sinks shared across threads, type-erased DynRevertible values with boxed
 * changes, downcast access, faults on foreign changes, and journals of boxed protocol states whose
 * container log holds marks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sim/request/empty_state.hpp"
#include "sim/revertible/dyn_revertible.hpp"
#include "sim/revertible/revertible.hpp"
#include "sim/shared_state/protocol_state.hpp"

namespace orv::sim {

// A small record with revertible fields, built by the record rule.
struct Account {
    std::string owner;
    std::unordered_map<std::string, int> balances;
    std::vector<std::string> items;
    bool operator==(const Account&) const = default;
};

using AccountChange =
    RecordChange<Account, FieldChanged<&Account::owner>, FieldReplaced<&Account::owner>,
                 FieldChanged<&Account::balances>, FieldReplaced<&Account::balances>,
                 FieldChanged<&Account::items>, FieldReplaced<&Account::items>,
                 FieldsReplaced<&Account::owner, &Account::items>>;

// Gives Account the record rule, so field_mut, set_field and set_fields on it record AccountChange
// entries; the set_fields case in the edit table uses owner and items together, as the
// FieldsReplaced marker lists them.
template <>
struct RevertTraits<Account> : RecordRevertTraits<Account, AccountChange> {};

struct Book {
    std::map<int, Account> accounts;
    bool operator==(const Book&) const = default;
};
using BookChange = RecordChange<Book, FieldChanged<&Book::accounts>, FieldReplaced<&Book::accounts>>;
template <>
struct RevertTraits<Book> : RecordRevertTraits<Book, BookChange> {};

// A protocol state kept boxed in a map of states.
struct Tally {
    static constexpr std::string_view kTypeName = "Tally";
    int price = 1;
    std::vector<int> ticks;
    std::string debug() const { return "Tally"; }
    bool operator==(const Tally&) const = default;
};
using TallyChange = RecordChange<Tally, FieldChanged<&Tally::price>, FieldChanged<&Tally::ticks>>;
template <>
struct RevertTraits<Tally> : RecordRevertTraits<Tally, TallyChange> {};
// Gives TallyChange a type path string, in the way CounterChange below carries its own type_path
// member.
template <>
struct ChangeTypePath<TallyChange> {
    static constexpr std::string_view value = "tests::TallyChange";
};

namespace {

// Alice (key 1) has two balances and three items, and bob (key 2) has one balance and no items;
// the edit cases assume these keys and sizes.
Book sample_book() {
    Book b;
    b.accounts[1] = Account{"alice", {{"ETH", 5}, {"USDC", 10}}, {"a", "b", "c"}};
    b.accounts[2] = Account{"bob", {{"ETH", 1}}, {}};
    return b;
}

using Edit = void (*)(RevertibleMut<Book>);

struct UndoCase {
    const char* name;
    Edit edit;
};

// Every case changes the book, then the log is reverted: the book must be exactly as before.
const UndoCase kUndoCases[] = {
    {"nothing", [](RevertibleMut<Book>) {}},
    {"insert new key then change through it",
     [](RevertibleMut<Book> m) {
         auto accounts = m.field_mut<&Book::accounts>();
         accounts.insert(3, Account{"carol", {}, {}});
         // entry_mut is dereferenced without a check, which relies on key 3 having been inserted
         // on the line above.
         auto carol = *accounts.entry_mut(3);
         carol.field_mut<&Account::balances>().insert("ETH", 7);
         carol.set_field<&Account::owner>("carol2");
     }},
    {"remove then insert another under the key",
     [](RevertibleMut<Book> m) {
         auto accounts = m.field_mut<&Book::accounts>();
         // remove reports true because key 2 exists in the sample book.
         EXPECT_TRUE(accounts.remove(2));
         accounts.insert(2, Account{"mallory", {}, {}});
     }},
    {"insert over existing key",
     [](RevertibleMut<Book> m) { m.field_mut<&Book::accounts>().insert(1, Account{"x", {}, {}}); }},
    {"vector insert, pop, change",
     [](RevertibleMut<Book> m) {
         // Trace: items start as a,b,c; insert_at(0,"z") gives z,a,b,c; pop drops c; modify_at(1)
         // turns a into "changed"; element_mut(2) sets b to "again".
         auto items = m.field_mut<&Book::accounts>().entry_mut(1)->field_mut<&Account::items>();
         items.insert_at(0, "z");
         EXPECT_TRUE(items.pop());
         items.modify_at(1, [](std::string& s) { s = "changed"; });
         items.element_mut(2).set("again");
     }},
    {"field replaced twice",
     [](RevertibleMut<Book> m) {
         auto alice = *m.field_mut<&Book::accounts>().entry_mut(1);
         alice.set_field<&Account::owner>("first");
         alice.set_field<&Account::owner>("second");
         alice.set_field<&Account::balances>({});
     }},
    {"same key changed many times",
     [](RevertibleMut<Book> m) {
         auto bal = m.field_mut<&Book::accounts>().entry_mut(1)->field_mut<&Account::balances>();
         // ETH goes from 5 to 35 over ten separate records; entry_or_default then creates DAI
         // before it is set, so that creation must be undone on revert as well.
         for (int i = 0; i < 10; ++i) bal.modify_entry("ETH", [](int& v) { v += 3; });
         bal.entry_or_default("DAI").set(4);
         bal.remove("USDC");
     }},
    {"two fields in one record, between changes of each",
     [](RevertibleMut<Book> m) {
         auto alice = *m.field_mut<&Book::accounts>().entry_mut(1);
         alice.set_field<&Account::owner>("first");
         alice.set_fields<&Account::owner, &Account::items>("both", {"x"});
         alice.field_mut<&Account::items>().push("y");
         alice.set_fields<&Account::owner, &Account::items>("again", {});
     }},
    {"whole record replaced and then changed",
     [](RevertibleMut<Book> m) {
         // Replacing the whole book records the old value once; the insert after it records
         // against the new, empty book.
         m.set(Book{});
         m.field_mut<&Book::accounts>().insert(9, Account{"n", {}, {}});
     }},
};

// Each case runs on a fresh sample book, and after revert the book must compare equal to a new
// sample.
TEST(Revertible, RevertRestoresExactState) {
    for (const auto& c : kUndoCases) {
        SCOPED_TRACE(c.name);
        Book book = sample_book();
        ChangeLog<Book> log(book);
        c.edit(log.access());
        std::move(log).revert();
        EXPECT_EQ(book, sample_book());
    }
}

// Commit must leave the book exactly as the same edits left a separately committed copy, so
// recording never changes what an edit does.
TEST(Revertible, CommitKeepsState) {
    for (const auto& c : kUndoCases) {
        SCOPED_TRACE(c.name);
        Book edited = sample_book();
        {
            // The same edit without a log of interest gives the expected result.
            ChangeLog<Book> scratch(edited);
            c.edit(scratch.access());
            std::move(scratch).commit();
        }
        Book book = sample_book();
        ChangeLog<Book> log(book);
        c.edit(log.access());
        std::move(log).commit();
        EXPECT_EQ(book, edited);
    }
}

// Trace: {1,2,3} becomes {0,1,2,3} after insert_at, then {0,1,2} after pop, then {0,42,2} after
// modify_at; one record per call gives a size of 3.
TEST(Revertible, VectorCaseFromThreeElements) {
    std::vector<int> v{1, 2, 3};
    ChangeLog<std::vector<int>> log(v);
    auto m = log.access();
    m.insert_at(0, 0);
    m.pop();
    m.modify_at(1, [](int& x) { x = 42; });
    EXPECT_EQ(v, (std::vector<int>{0, 42, 2}));
    EXPECT_EQ(log.size(), 3u);
    std::move(log).revert();
    EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
}

// Commit destroys the values held by the records; revert destroys what the request created.
struct Counted {
    // Every constructor increments alive and the destructor decrements it; assignments leave it
    // unchanged, so alive counts live objects.
    static inline int alive = 0;
    int v = 0;
    Counted() { ++alive; }
    explicit Counted(int x) : v(x) { ++alive; }
    Counted(const Counted& o) : v(o.v) { ++alive; }
    Counted(Counted&& o) noexcept : v(o.v) { ++alive; }
    Counted& operator=(const Counted&) = default;
    Counted& operator=(Counted&&) = default;
    ~Counted() { --alive; }
};

// remove(1) hands Counted(1) to a record, and insert over key 2 hands the old Counted(2) to a
// record; the map then holds 20 and 3. On revert, 1 and 2 go back and 20 and 3 are destroyed, so
// two remain in each branch, and none remain once the map leaves scope.
TEST(Revertible, RecordsOwnAndDestroyRemovedValues) {
    for (bool commit : {true, false}) {
        Counted::alive = 0;
        {
            std::unordered_map<int, Counted> m;
            m.emplace(1, Counted(1));
            m.emplace(2, Counted(2));
            ASSERT_EQ(Counted::alive, 2);
            ChangeLog<std::unordered_map<int, Counted>> log(m);
            auto a = log.access();
            a.remove(1);
            a.insert(2, Counted(20));
            a.insert(3, Counted(3));
            EXPECT_EQ(Counted::alive, 4);  // two held by records, two in the map
            if (commit) {
                std::move(log).commit();
                EXPECT_EQ(Counted::alive, 2);
                EXPECT_EQ(m.at(2).v, 20);
            } else {
                std::move(log).revert();
                EXPECT_EQ(Counted::alive, 2);
                EXPECT_EQ(m.at(1).v, 1);
                EXPECT_EQ(m.at(2).v, 2);
                EXPECT_FALSE(m.contains(3));
            }
        }
        EXPECT_EQ(Counted::alive, 0);
    }
}

// Four threads each insert 100 distinct keys (t*1000+i) through one boxed sink, giving 400
// records; the mutex guards only the map, and the sink takes the appends from every thread itself.
TEST(Revertible, BoxedSinkSharedAcrossThreads) {
    std::unordered_map<int, int> m;
    ChangeLog<std::unordered_map<int, int>> log(m);
    auto sink = log.sink();
    std::vector<std::thread> threads;
    std::mutex target_mutex;  // the target itself is not shared state of the log
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                std::lock_guard lock(target_mutex);
                // A fresh access is built for each insert, routed to the boxed sink through
                // SinkRef instead of the log's own sink.
                RevertibleMut<std::unordered_map<int, int>> acc(m, SinkRef<MapChange<int, int>>(*sink));
                acc.insert(t * 1000 + i, i);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(log.size(), 400u);
    std::move(log).revert();
    EXPECT_TRUE(m.empty());
}

// One storage serving log after log, as the request logs do: every case undone or kept as with a
// log of its own, the storage left empty, its capacity kept for the next log.
TEST(Revertible, LogsOverOneStorageOneAfterAnother) {
    // The same vector backs every log in turn; each log must leave it empty after commit or
    // revert, while the capacity it grew is kept for the next log.
    std::vector<ChangeOf<Book>> storage;
    for (bool commit : {false, true}) {
        for (const auto& c : kUndoCases) {
            SCOPED_TRACE(c.name);
            Book book = sample_book();
            Book expected = sample_book();
            if (commit) {
                ChangeLog<Book> scratch(expected);
                c.edit(scratch.access());
                std::move(scratch).commit();
            }
            ChangeLog<Book> log(book, storage);
            c.edit(log.access());
            commit ? std::move(log).commit() : std::move(log).revert();
            EXPECT_EQ(book, expected);
            EXPECT_TRUE(storage.empty());
        }
    }
    EXPECT_GT(storage.capacity(), 0u);
    // A log that ends without commit or revert keeps the changes and leaves the storage empty.
    Book book = sample_book();
    {
        ChangeLog<Book> log(book, storage);
        log.access().field_mut<&Book::accounts>().remove(2);
    }
    EXPECT_FALSE(book.accounts.contains(2));
    EXPECT_TRUE(storage.empty());
    // A storage that grew past what is kept is given up when its log ends.
    std::vector<ChangeOf<std::vector<int>>> big;
    std::vector<int> v;
    {
        ChangeLog<std::vector<int>> log(v, big);
        // Pushes until i*sizeof(change) passes kKeptLogStorageBytes, so the storage grows beyond
        // the size that is kept and must be released when the log ends.
        for (std::size_t i = 0; i * sizeof(ChangeOf<std::vector<int>>) <= kKeptLogStorageBytes; ++i) log.access().push(1);
        std::move(log).revert();
    }
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(big.capacity(), 0u);
}

// While a boxed sink exists, the log's own sink appends under the lock too: the owner keeps
// recording while other threads record through boxed sinks.
TEST(Revertible, OwnSinkLocksWhileBoxedSinksExist) {
    // Three threads insert keys from (t+1)*1000 upward while the owner inserts 0..199 through
    // log.access(), so all 800 keys are distinct and revert must remove every one of them.
    std::unordered_map<int, int> m;
    std::mutex target_mutex;  // the target itself is not shared state of the log
    ChangeLog<std::unordered_map<int, int>> log(m);
    {
        std::vector<std::unique_ptr<ChangeSink<MapChange<int, int>>>> sinks;
        for (int t = 0; t < 3; ++t) sinks.push_back(log.sink());
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    std::lock_guard lock(target_mutex);
                    RevertibleMut<std::unordered_map<int, int>> acc(m, SinkRef<MapChange<int, int>>(*sinks[t]));
                    acc.insert((t + 1) * 1000 + i, i);
                }
            });
        }
        for (int i = 0; i < 200; ++i) {
            std::lock_guard lock(target_mutex);
            log.access().insert(i, i);
        }
        for (auto& th : threads) th.join();
    }
    // The boxed sinks are destroyed at the end of the block above, before the size is read.
    EXPECT_EQ(log.size(), 800u);
    std::move(log).revert();
    EXPECT_TRUE(m.empty());
}

// Type-erased values.
struct Counter final : DynRevertible {
    // Revert is defined further down, after RevertTraits<Counter> is specialized, since
    // revert_boxed uses that specialization.
    int value = 0;
    void revert(BoxedChange change) override;
};
struct CounterChange {
    // This path is the text the fault message names when a Counter is given a change of another
    // type.
    static constexpr std::string_view type_path = "tests::CounterChange";
    int previous;
};
// A change type that no value expects, used only to provoke the fault.
struct Other {
    [[maybe_unused]] static constexpr std::string_view type_path = "tests::Other";
};

}  // namespace

template <>
struct RevertTraits<Counter> {
    using Change = CounterChange;
    [[maybe_unused]] static constexpr bool plain = false;
    // Undoing a change restores the value that was saved before the edit.
    static void revert(Counter& c, CounterChange&& ch) { c.value = ch.previous; }
};

namespace {
void Counter::revert(BoxedChange change) { revert_boxed(*this, std::move(change)); }

// The entry records a boxed change that saves value 0 before the counter is set to 7, and the
// insert of "other" is recorded as well. Revert removes "other" and hands the boxed change to
// Counter::revert, which puts back 0.
TEST(Revertible, TypeErasedValuesInAMap) {
    std::unordered_map<std::string, std::unique_ptr<DynRevertible>> states;
    auto owned = std::make_unique<Counter>();
    Counter* counter = owned.get();
    states.emplace("pool", std::move(owned));

    ChangeLog<decltype(states)> log(states);
    auto entry = *log.access().entry_mut("pool");
    entry.record(box_change(CounterChange{counter->value}));
    counter->value = 7;
    log.access().insert("other", std::make_unique<Counter>());
    std::move(log).revert();
    EXPECT_EQ(counter->value, 0);
    EXPECT_EQ(states.size(), 1u);
}

// A typed access to a boxed value records its own changes, boxed, as changes of the entry.
struct Pool final : DynRevertible {
    int price = 1;
    std::vector<int> ticks;
    bool operator==(const Pool& o) const { return price == o.price && ticks == o.ticks; }
    void revert(BoxedChange change) override;
};
}  // namespace
using PoolChange = RecordChange<Pool, FieldChanged<&Pool::price>, FieldChanged<&Pool::ticks>>;
template <>
struct ChangeTypePath<PoolChange> {
    static constexpr std::string_view value = "tests::PoolChange";
};
template <>
struct RevertTraits<Pool> : RecordRevertTraits<Pool, PoolChange> {};
namespace {
void Pool::revert(BoxedChange change) { revert_boxed(*this, std::move(change)); }

TEST(Revertible, DowncastAccessToBoxedState) {
    std::unordered_map<std::string, std::unique_ptr<DynRevertible>> states;
    states.emplace("pool", std::make_unique<Pool>());
    states.emplace("counter", std::make_unique<Counter>());
    // The reference is taken before logging starts; the map owns the Pool through its pointer, and
    // the test only reads through this reference.
    Pool& pool = static_cast<Pool&>(*states.at("pool"));
    ChangeLog<decltype(states)> log(states);
    auto entry = *log.access().entry_mut("pool");
    // The downcast works only when the boxed value really is a Pool; for "counter" it comes back
    // empty, as checked below.
    auto typed = downcast_mut<Pool>(entry);
    ASSERT_TRUE(typed);
    typed->field_mut<&Pool::price>().set(5);
    typed->field_mut<&Pool::ticks>().push(3);
    typed->field_mut<&Pool::ticks>().push(4);
    EXPECT_FALSE(downcast_mut<Pool>(*log.access().entry_mut("counter")));
    // Each of the three field edits adds one record to the container's log, recorded as a change
    // of the "pool" entry.
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(pool.price, 5);
    std::move(log).revert();
    EXPECT_EQ(pool, Pool{});
}

// A boxed change of another type (or no change at all) names the type the value expected.
TEST(Revertible, TypeErasedRevertOfForeignChangeIsAFault) {
    struct Case {
        const char* name;
        std::function<void()> revert;
        const char* expected_type;
    };
    const Case cases[] = {
        {"counter given another change", [] { Counter().revert(box_change(Other{})); }, "tests::CounterChange"},
        {"empty state given a counter change",
         [] { box_state(EmptyState{})->revert(box_change(CounterChange{1})); },
         "simulator::empty_state::EmptyStateChange"},
        {"empty state given no change", [] { box_state(EmptyState{})->revert(nullptr); },
         "simulator::empty_state::EmptyStateChange"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.revert();
            // This line is reached only if the revert returned without throwing.
            ADD_FAILURE() << "expected a fault";
        } catch (const InternalFault& f) {
            EXPECT_EQ(std::string(f.what()),
                      std::string("internal error: entered unreachable code: failed to revert, expected change of "
                                  "type ") +
                          c.expected_type + ", this should be unreachable, there is a big problem somewhere");
        }
    }
    // The change of its own type is undone (by doing nothing).
    auto empty = box_state(EmptyState{});
    // A change of EmptyState's own type is accepted, and the state is still an EmptyState
    // afterwards.
    empty->revert(box_change(EmptyStateChange{}));
    EXPECT_EQ(empty->as<EmptyState>()->debug(), "EmptyState");
}

// A boxed state's journal: the records of each access go into the state's own journal, and the
// container's log holds one mark per access. Marks of two states interleave with the map's own
// records (a state put under a new key, a state taken out); undone, everything is as before;
// kept, the journals are emptied and the states keep every change.
TEST(Revertible, JournalMarksOfBoxedStates) {
    using States = std::unordered_map<std::string, std::unique_ptr<ProtocolState>>;
    using Mark = ChangeOf<States>;
    // Looks the key up with at, so it may only be called for keys present in states.
    auto pool_of = [](States& states, const std::string& key) { return state_box<Tally>(*states.at(key)); };
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "revert");
        States states;
        states.emplace("a", box_state(Tally{}));
        states.emplace("b", box_state(Tally{}));
        ChangeLog<States> log(states);
        // Each access first records, in the container log, a mark holding the journal's current
        // position, then returns a typed access that writes into that box's own journal.
        auto access = [&](const std::string& key) {
            StateBox<Tally>* box = pool_of(states, key);
            log.access().record(Mark::changed(key, box->journal.mark()));
            return RevertibleMut<Tally, JournalSink<ChangeOf<Tally>>>(box->value, {&box->journal});
        };
        auto a = access("a");
        a.field_mut<&Tally::price>().set(2);
        auto b = access("b");
        b.field_mut<&Tally::ticks>().push(7);
        // Trace: a's journal now holds price=2 and tick 1, b's holds tick 7; later, a_again's
        // price=3 makes three entries for a, matching the size checked below.
        a.field_mut<&Tally::ticks>().push(1);  // through the first access, after the second mark
        log.access().insert("c", box_state(Tally{}));
        auto c = access("c");
        c.field_mut<&Tally::price>().set(9);
        auto a_again = access("a");
        a_again.field_mut<&Tally::price>().set(3);
        ASSERT_TRUE(log.access().remove("b"));
        EXPECT_EQ(pool_of(states, "a")->journal.size(), 3u);
        EXPECT_EQ(log.size(), 6u);  // four marks, the insert and the removal
        if (commit) {
            std::move(log).commit();
            // Committed: a keeps price 3 and the tick 1 pushed through its first access; b stays
            // removed.
            EXPECT_EQ(pool_of(states, "a")->value, (Tally{3, {1}}));
            EXPECT_EQ(pool_of(states, "c")->value.price, 9);
            EXPECT_FALSE(states.contains("b"));
            EXPECT_EQ(pool_of(states, "a")->journal.size(), 0u);
            EXPECT_EQ(pool_of(states, "c")->journal.size(), 0u);
        } else {
            std::move(log).revert();
            EXPECT_EQ(states.size(), 2u);
            EXPECT_EQ(pool_of(states, "a")->value, Tally{});
            EXPECT_EQ(pool_of(states, "b")->value, Tally{});
            EXPECT_EQ(pool_of(states, "a")->journal.size(), 0u);
            EXPECT_EQ(pool_of(states, "b")->journal.size(), 0u);
        }
        // A clone carries the value, never the records of a request under way.
        ChangeLog<States> next(states);
        auto again = access("a");
        again.field_mut<&Tally::price>().set(11);
        EXPECT_EQ(pool_of(states, "a")->clone()->as<Tally>()->price, 11);
        EXPECT_EQ(state_box<Tally>(*pool_of(states, "a")->clone())->journal.size(), 0u);
        std::move(next).revert();
    }
}

// A log with no edits has size 0, and reverting it leaves the target untouched.
TEST(Revertible, EmptyLogAllocatesNothing) {
    int x = 5;
    ChangeLog<int> log(x);
    EXPECT_EQ(log.size(), 0u);
    std::move(log).revert();
    EXPECT_EQ(x, 5);
}

}  // namespace
}  // namespace orv::sim
