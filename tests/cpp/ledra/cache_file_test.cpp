// Cache files: the bytes written, a file written once and whole (also under threads racing for
// it), the reader's checks and errors, and the mismatch files of a verification.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "cache_test_util.hpp"
#include "ledra/cache/cache_file.hpp"
#include "ledra/cache/events.hpp"

namespace orv::ledra::cache {
namespace {

namespace mp = ledra::test::mp;
using test::put;
using test::slurp;
using test::TempDir;

// Call text written as the first header line of every file here; a read that passes different text
// is refused with "Inconsistent function call from cache file".
const std::string kCall = "blocks_from_interval(blockchain = Ethereum, begin = None)";

// Two rows whose numbers fall (300, then 17). Only the second has a fraction, so the JSON below
// shows ".500" for it and no fraction for the first.
BlocksFromIntervalResult two_blocks() {
    return {BlockInfo{300, UtcTime::from_civil(2023, 4, 8, 20, 56, 47)},
            BlockInfo{17, UtcTime::from_civil(2023, 4, 8, 20, 56, 59, 500000000)}};
}

// Every file is laid out as the call line, then "count=N, size=S", then the data marker, then the
// payload with no trailing newline. S is the payload's length in bytes, so an empty list in JSON
// ("[]") gives size=2.
TEST(LedraCacheWriter, FileBytesInBothFormats) {
    TempDir dir;
    EventCapture events;
    // Pretty JSON with a two-space indent, exactly as the writer emits it; its size() is the
    // number written after "size=".
    const std::string json_payload =
        "[\n"
        "  {\n"
        "    \"number\": 300,\n"
        "    \"timestamp\": \"2023-04-08T20:56:47Z\"\n"
        "  },\n"
        "  {\n"
        "    \"number\": 17,\n"
        "    \"timestamp\": \"2023-04-08T20:56:59.500Z\"\n"
        "  }\n"
        "]";
    // An outer array of 2 rows, each an array of 2. 300 is above the positive fixint limit of 127,
    // so it takes the MessagePack uint16 marker 0xcd plus two big-endian bytes. 17 fits in one
    // byte. Timestamps are stored as strings.
    const std::string packed = mp::arr(2) + mp::arr(2) + mp::byte(0xcd) + mp::be(300, 2) + mp::str("2023-04-08T20:56:47Z") +
                               mp::arr(2) + mp::u(17) + mp::str("2023-04-08T20:56:59.500Z");
    struct Case {
        const char* file;
        CacheFormat format;
        // Each case writes its own result type through this one signature, so a single vector can
        // hold all of them.
        std::function<FileWrite(const std::filesystem::path&, CacheFormat)> write;
        std::string bytes;
    };
    // These wrappers capture the value and pass the count argument: 0 for blocks and token, 7 for
    // rates, to show the count is copied through untouched.
    auto blocks = [](const BlocksFromIntervalResult& v) {
        return [v](const std::filesystem::path& p, CacheFormat f) { return write_cache_file(kCall, p, 0, v, f); };
    };
    auto token = [](const TokenInfoResult& v) {
        return [v](const std::filesystem::path& p, CacheFormat f) { return write_cache_file(kCall, p, 0, v, f); };
    };
    auto rates = [](const UniswapV3PoolExchangeRateResult& v) {
        return [v](const std::filesystem::path& p, CacheFormat f) { return write_cache_file(kCall, p, 7, v, f); };
    };
    const std::string head = kCall + "\ncount=0, size=";
    // Empty and absent results: "[]" is 2 bytes in JSON, and 0x90 (an empty MessagePack fixarray)
    // is 1. "null" is 4 bytes, nil is 1.
    const std::vector<Case> cases = {
        {"a", CacheFormat::JSON, blocks(two_blocks()),
         head + std::to_string(json_payload.size()) + "\n__DATA(JSON)__\n" + json_payload},
        {"b", CacheFormat::MessagePack, blocks(two_blocks()),
         head + std::to_string(packed.size()) + "\n__DATA(MessagePack)__\n" + packed},
        {"c", CacheFormat::JSON, blocks({}), head + "2\n__DATA(JSON)__\n[]"},
        {"d", CacheFormat::MessagePack, blocks({}), head + "1\n__DATA(MessagePack)__\n\x90"},
        {"e", CacheFormat::JSON, token(std::nullopt), head + "4\n__DATA(JSON)__\nnull"},
        {"f", CacheFormat::MessagePack, token(std::nullopt), head + "1\n__DATA(MessagePack)__\n" + mp::nil()},
        // The count is written as given; an absent list is null, an empty one [].
        {"g", CacheFormat::JSON, rates(std::nullopt), kCall + "\ncount=7, size=4\n__DATA(JSON)__\nnull"},
        {"h", CacheFormat::JSON, rates(orv::MappedVector<UniswapV3PoolExchangeRateRowData>{}),
         kCall + "\ncount=7, size=2\n__DATA(JSON)__\n[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // SCOPED_TRACE names the case, so a failure points at the file letter.
        EXPECT_EQ(c.write(dir / c.file, c.format), FileWrite::Written);
        EXPECT_EQ(slurp(dir / c.file), c.bytes);
    }
    // Successful writes log nothing.
    EXPECT_TRUE(events.events().empty());
    // Only the finished files are left: no temporary file stays behind.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
}

// The size must count UTF-8 bytes, not characters: each of Ü and ï takes two bytes. JSON escapes
// the quotes and the newline, while MessagePack stores the text raw.
TEST(LedraCacheWriter, SizeCountsBytesAndTextsAreEscaped) {
    TempDir dir;
    // decimals is 200, above 127, so MessagePack must use the uint8 marker 0xcc; the packed check
    // below looks for exactly that.
    const TokenInfoResult token = TokenInfo{{}, std::string("Ünï \"q\"\n"), std::nullopt, 200, false};
    write_cache_file(kCall, dir / "t", 0, token, CacheFormat::JSON);
    // The expected payload comes from the same to_pretty_json the writer uses, so the whole file
    // can be compared byte for byte.
    const std::string payload = *to_pretty_json(token);
    EXPECT_NE(payload.find("\"name\": \"Ünï \\\"q\\\"\\n\""), std::string::npos) << payload;
    EXPECT_EQ(slurp(dir / "t"), kCall + "\ncount=0, size=" + std::to_string(payload.size()) + "\n__DATA(JSON)__\n" + payload);
    write_cache_file(kCall, dir / "m", 0, token, CacheFormat::MessagePack);
    const std::string packed = slurp(dir / "m");
    EXPECT_NE(packed.find(mp::str("Ünï \"q\"\n") + mp::nil() + mp::byte(0xcc) + mp::byte(200) + mp::boolean(false)),
              std::string::npos);
}

// A file is created once: a later write of the same path keeps it, silently; an explicit
// write replaces it whole.
TEST(LedraCacheWriter, ExistingFilesAndPlacement) {
    TempDir dir;
    put(dir / "x", "old bytes");
    EventCapture events;
    // The default placement finds the path taken: it reports Existed, leaves the old bytes and
    // logs no event.
    EXPECT_EQ(write_cache_file(kCall, dir / "x", 0, two_blocks(), CacheFormat::JSON), FileWrite::Existed);
    EXPECT_EQ(slurp(dir / "x"), "old bytes");
    EXPECT_TRUE(events.events().empty());
    // Placement::Replace overwrites the existing file even though the new payload is shorter.
    EXPECT_EQ(write_cache_file(kCall, dir / "x", 0, BlocksFromIntervalResult{}, CacheFormat::JSON, Placement::Replace),
              FileWrite::Written);
    EXPECT_EQ(slurp(dir / "x"), kCall + "\ncount=0, size=2\n__DATA(JSON)__\n[]");
    // The replace leaves only "x"; no temporary name remains.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"x"});
}

// Each failed open must return Failed, log exactly one error event naming the call, the path and
// the system's error kind, and create nothing.
TEST(LedraCacheWriter, FailuresAreEventsAndLeaveNoFile) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    struct Case {
        std::filesystem::path path;
        Placement placement;
        std::string kind;
    };
    // Cases cover a missing parent directory under both placements, a target that is itself a
    // directory, and a parent that is a regular file.
    const std::vector<Case> cases = {
        {dir / "missing" / "q-1", Placement::CreateNew, "entity not found"},
        {dir / "missing" / "q-1", Placement::Replace, "entity not found"},
        {dir / "sub", Placement::Replace, "is a directory"},
        {dir / "file" / "q-1", Placement::CreateNew, "not a directory"},
    };
    // "file" is created before the loop runs, so the last case sees a plain file where a directory
    // is needed.
    put(dir / "file", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EventCapture events;
        EXPECT_EQ(write_cache_file(kCall, c.path, 0, two_blocks(), CacheFormat::JSON, c.placement), FileWrite::Failed);
        EXPECT_EQ(events.events(),
                  (std::vector<CapturedEvent>{{log::Level::error, "vuruvid::cache_logger",
                                               "Error opening file for " + kCall + " in '" + c.path.string() + "': " + c.kind}}));
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"file", "sub"}));
    // The failed Replace onto "sub" left nothing inside it.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
}

TEST(LedraCacheWriter, ReadOnlyDirectory) {
    // The superuser ignores mode bits, so the denial below could not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    TempDir dir;
    // Read and search only: entries can be listed but not created, so the open fails with
    // permission denied.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EventCapture events;
    EXPECT_EQ(write_cache_file(kCall, dir / "q", 0, two_blocks(), CacheFormat::JSON), FileWrite::Failed);
    EXPECT_EQ(events.messages(), std::vector<std::string>{"Error opening file for " + kCall + " in '" +
                                                          (dir / "q").string() + "': permission denied"});
}

// Threads writing one path at once: exactly one whole file, one winner, no temporary file left,
// and every reader meanwhile sees no file or the whole one.
TEST(LedraCacheWriter, RacingWritersLeaveOneWholeFile) {
    TempDir dir;
    const auto path = dir / "all_token_info-27A5F8116E9CD878";
    // Rows large enough that a file written in place could be caught half-written.
    AllTokenInfoResult rows(4000, test::sample<AllTokenInfoResult>("all_token_info").front());
    // Distinct names keep the rows from being identical.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].name = "token " + std::to_string(i);
    // The exact bytes that any successful write must leave.
    const std::string whole = cache_file_bytes(kCall, 0, CacheFormat::JSON, *to_pretty_json(rows));

    for (int round = 0; round < 5; ++round) {
        // Each round starts with no file, so exactly one writer can create it.
        std::filesystem::remove(path);
        // All nine threads spin on go, so the writes and reads start as close together as
        // possible.
        std::atomic<bool> go{false};
        std::atomic<int> written{0}, existed{0}, torn{0};
        std::vector<std::thread> threads;
        // Eight writers with the default placement: one must win, and the other seven report
        // Existed.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                while (!go) std::this_thread::yield();
                const FileWrite w = write_cache_file(kCall, path, 0, rows, CacheFormat::JSON);
                if (w == FileWrite::Written) ++written;
                if (w == FileWrite::Existed) ++existed;
            });
        // A single reader polls 200 times. A missing file is allowed, but any other error means it
        // saw a partly written file.
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 200; ++i) {
                auto read = read_cache_file<AllTokenInfoResult>(kCall, path);
                // The missing-file error text contains "No such file" (see the missing-file check
                // in the reader test), so only other errors count as torn.
                if (!read && read.error().to_string().find("No such file") == std::string::npos) ++torn;
            }
        });
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(written.load(), 1);
        EXPECT_EQ(existed.load(), 7);
        EXPECT_EQ(torn.load(), 0);
        EXPECT_EQ(slurp(path), whole);
        // Only the final name is in the directory; no writer's temporary file survived.
        EXPECT_EQ(dir.names(), std::vector<std::string>{path.filename().string()});
    }
}

// ---- reader ------------------------------------------------------------------------------------

TEST(LedraCacheReader, HeaderLinesAndDataMarker) {
    // A line needs a terminating newline and valid UTF-8; without either, nullopt. A "\r" stays in
    // the text, and consumed counts the newline too: "ab\r\n" gives 4.
    EXPECT_EQ(next_line(""), std::nullopt);
    EXPECT_EQ(next_line("abc"), std::nullopt);
    EXPECT_EQ(next_line("a\xff\nb"), std::nullopt);
    auto line = next_line("ab\r\ncd");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "ab\r");
    EXPECT_EQ(line->consumed, 4u);
    EXPECT_EQ(next_line("\n")->consumed, 1u);

    // The marker has two failure kinds: a wrong frame is a delimiter error, and a right frame with
    // an unknown name is a format error.
    const std::string delimiter = "Invalid DATA delimiter", format = "Invalid DATA format: Matching variant not found";
    // The name is matched case-sensitively, and the frame must match exactly, with no trailing
    // space and no missing underscore or parenthesis.
    const std::vector<std::pair<std::string, std::string>> markers = {
        {"__DATA(JSON)__", "JSON"},
        {"__DATA(MessagePack)__", "MessagePack"},
        {"__DATA(json)__", format},
        {"__DATA()__", format},
        {"__DATA(JSON)__ ", delimiter},
        {"__DATA(", delimiter},
        {"__DATA(__", delimiter},
        {"__DATA)__", delimiter},
        {"_DATA(JSON)__", delimiter},
        {"", delimiter},
    };
    for (const auto& [text, expected] : markers) {
        auto f = parse_data_marker(text);
        // The expected string is the format's name on success or the error text on failure.
        EXPECT_EQ(f ? std::string(to_string(*f)) : f.error().to_string(), expected) << text;
    }
}

TEST(LedraCacheReader, WhatAFileHoldsAndWhatIsRefused) {
    const std::string call = "token_info(blockchain = Ethereum, descriptor = USDC)";
    const std::string j = "\ncount=0, size=0\n__DATA(JSON)__\n";
    const std::string m = "\ncount=0, size=0\n__DATA(MessagePack)__\n";
    const std::string row = "{\"address\":\"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48\",\"name\":null,"
                            "\"symbol\":\"USDC\",\"decimals\":6,\"verified\":true}";
    // A five-field row with a 20-byte binary address; the expected text shows it read back as
    // 0x-prefixed hex.
    const std::string packed_row = mp::arr(5) + mp::bin(std::string(20, '\x01')) + mp::nil() + mp::str("X") + mp::u(6) +
                                   mp::boolean(false);
    const std::string ok = "ok " + row;
    struct Case {
        std::string file;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {call + j + row, ok},
        {call + j + "null", "ok null"},
        {call + j + "\n  " + row + "\n\n \t\r\n", ok},
        {call + m + packed_row + "trailing bytes",
         "ok {\"address\":\"0x0101010101010101010101010101010101010101\",\"name\":null,\"symbol\":\"X\",\"decimals\":6,"
         "\"verified\":false}"},
        {call + m + mp::nil(), "ok null"},
        // Line 2 is never looked at.
        {call + "\n\n__DATA(JSON)__\n" + row, ok},
        {call + "\ncount=99, size=1\n__DATA(JSON)__\n" + row, ok},
        // The format is the file's, not the settings'.
        {call + "\nx\n__DATA(MessagePack)__\n" + mp::nil(), "ok null"},
        {"", "Invalid header from cache file"},
        {call, "Invalid header from cache file"},
        {call + "\n", "Invalid header from cache file"},
        {call + "\ncount=0, size=0", "Invalid header from cache file"},
        {call + "\ncount=0, size=0\n", "Invalid header from cache file"},
        {call + "\xff\n", "Invalid header from cache file"},
        {call + "\r\ncount=0\r\n__DATA(JSON)__\r\nnull", "Inconsistent function call from cache file"},
        {"\xEF\xBB\xBF" + call + j + "null", "Inconsistent function call from cache file"},
        {call + " " + j + "null", "Inconsistent function call from cache file"},
        {"TOKEN_INFO" + call.substr(10) + j + "null", "Inconsistent function call from cache file"},
        {"other()\nx\n__DATA(XML)__\nnull", "Inconsistent function call from cache file"},
        {call + "\nx\n__DATA(json)__\nnull", "Invalid DATA format: Matching variant not found"},
        {call + "\nx\n__DATA(JSON)__ \nnull", "Invalid DATA delimiter"},
        {call + "\nx\n__DATA(__\nnull", "Invalid DATA delimiter"},
        {call + j, "EOF while parsing a value at line 1 column 0"},
        {call + m, "IO error while reading marker: failed to fill whole buffer"},
        {call + j + "null\nx", "trailing characters at line 2 column 1"},
        {call + j + "null \xff", "invalid utf-8 sequence of 1 bytes from index 5"},
        {call + j + "[\xe2\x82", "incomplete utf-8 byte sequence from index 1"},
    };
    TempDir dir;
    const auto path = dir / "f";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The same path is reused and put rewrites it for each case.
        put(path, c.file);
        auto read = read_cache_file<TokenInfoResult>(call, path);
        EXPECT_EQ(read ? "ok " + test::compact(*read) : read.error().to_string(), c.shown);
    }
    auto missing = read_cache_file<TokenInfoResult>(call, dir / "none");
    // When the file cannot be opened, the error names the path, the system error and then the
    // call.
    EXPECT_EQ(missing.error().to_string(), "Error reading cache file '" + (dir / "none").string() +
                                                "': No such file or directory (os error 2) " + call);
    // A directory opens but does not read: the system's error alone.
    EXPECT_EQ(read_cache_file<TokenInfoResult>(call, dir.path()).error().to_string(), "Is a directory (os error 21)");
}

// Every result written in either format reads back equal, and a float that JSON wrote as null
// (NaN, infinities) reads back as NaN, so that a written JSON cache can always be replayed.
TEST(LedraCacheReader, WrittenResultsReadBack) {
    TempDir dir;
    // A generic lambda with a template parameter, hence the .operator()<T> calls below. Each
    // sample is written and read in both formats, under a file name distinct per format.
    auto back = [&]<class T>(const std::string& query) {
        const T value = test::sample<T>(query);
        for (CacheFormat f : {CacheFormat::JSON, CacheFormat::MessagePack}) {
            SCOPED_TRACE(query + " " + std::string(to_string(f)));
            const auto path = dir / (query + std::string(to_string(f)));
            ASSERT_EQ(write_cache_file(query + "()", path, 0, value, f), FileWrite::Written);
            auto read = read_cache_file<T>(query + "()", path);
            ASSERT_TRUE(read) << read.error().to_string();
            EXPECT_EQ(test::compact(*read), test::compact(value));
            // The round trip must also compare equal under record_mismatch, so it returns no id.
            EXPECT_EQ(record_mismatch(query + "()", path, value, *read), std::nullopt);
        }
    };
    back.operator()<TokenInfoResult>("token_info");
    back.operator()<AllTokenInfoResult>("all_token_info");
    back.operator()<BlocksFromIntervalResult>("blocks_from_interval");
    back.operator()<CompoundV2GlobalsResult>("compound_v2_globals");
    back.operator()<CompoundV2MarketListResult>("compound_v2_market_list");
    back.operator()<CompoundV2MarketCallsResult>("compound_v2_market_calls");
    back.operator()<CompoundV2MarketSnapshotResult>("compound_v2_market_snapshot");
    back.operator()<CompoundV2MarketBorrowIndexResult>("compound_v2_market_borrow_index");
    back.operator()<UniswapV3PoolInfoResult>("uniswap_v3_pool_info");
    back.operator()<UniswapV3PoolCallsResult>("uniswap_v3_pool_calls");
    back.operator()<UniswapV3PoolSlot0Result>("uniswap_v3_pool_slot0_data");
    back.operator()<UniswapV3TokenPairPoolsResult>("uniswap_v3_token_pair_pools");
    back.operator()<UniswapV3PoolExchangeRateResult>("uniswap_v3_pool_exchange_rate");
    back.operator()<UniswapV3PoolLiquidityPositionsResult>("uniswap_v3_pool_liquidity_positions");

    // JSON writes NaN and infinity as null. The reader turns null back into NaN, so infinity does
    // not return as infinity.
    UniswapV3PoolExchangeRateResult rates = orv::MappedVector<UniswapV3PoolExchangeRateRowData>(3);
    (*rates)[0].exchange_rate = std::numeric_limits<double>::quiet_NaN();
    (*rates)[1].exchange_rate = std::numeric_limits<double>::infinity();
    (*rates)[2].exchange_rate = 1.0;
    write_cache_file("r()", dir / "nan", 0, rates, CacheFormat::JSON);
    auto read = read_cache_file<UniswapV3PoolExchangeRateResult>("r()", dir / "nan");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_TRUE(std::isnan((**read)[0].exchange_rate));
    EXPECT_TRUE(std::isnan((**read)[1].exchange_rate));
    EXPECT_EQ((**read)[2].exchange_rate, 1.0);
}

// ---- verification ------------------------------------------------------------------------------

TEST(LedraCacheMismatch, FileNames) {
    using P = std::filesystem::path;
    // As the cases show, a name with an extension gets the suffix appended directly ("a.b" becomes
    // "a.bs", and "a." with its empty extension becomes "a.s"). A name without one gets a dot
    // first, and a trailing slash is dropped. Paths with no file name ("", "/", "..") come back
    // unchanged.
    const std::vector<std::tuple<P, std::string, P>> cases = {
        {"/c/all_token_info-27A5F8116E9CD878", "mismatch_0000BEEF", "/c/all_token_info-27A5F8116E9CD878.mismatch_0000BEEF"},
        {"/c/q.mismatch_0000BEEF", ".ref.json", "/c/q.mismatch_0000BEEF.ref.json"},
        {"a.b", "s", "a.bs"},
        {"d/a.", "s", "d/a.s"},
        {"d/.a", "s", "d/.a.s"},
        {"d/a/", "s", "d/a.s"},
        {"", "s", ""},
        {"/", "s", "/"},
        {"d/..", "s", "d/.."},
    };
    for (const auto& [path, suffix, expected] : cases) EXPECT_EQ(append_to_file_name(path, suffix), expected) << path;
    // The id is written as 8 zero-padded uppercase hex digits (48879 is 0xBEEF); the flag picks
    // .call.json over .ref.json.
    EXPECT_EQ(mismatch_path("/c/q-1", 48879, false), P("/c/q-1.mismatch_0000BEEF.ref.json"));
    EXPECT_EQ(mismatch_path("/c/q-1", 0, true), P("/c/q-1.mismatch_00000000.call.json"));
    EXPECT_EQ(mismatch_path("/c/q-1", 0xFFFFFFFF, true), P("/c/q-1.mismatch_FFFFFFFF.call.json"));
}

// A fixed id source, so the expected file names are known in advance.
std::uint32_t beef() { return 0xBEEF; }
// An id source that fails the test if called, proving that equal values draw no id.
std::uint32_t never() {
    ADD_FAILURE() << "an id was drawn for equal values";
    return 0;
}

TEST(LedraCacheMismatch, ComparesCompactTextsAndKeepsBothSides) {
    TempDir dir;
    const auto cache = dir / "q-1";
    using Rates = UniswapV3PoolExchangeRateResult;
    // Builds rows with a default time, 1 in the second field and the given rate.
    auto rates = [](std::vector<double> values) {
        orv::MappedVector<UniswapV3PoolExchangeRateRowData> rows;
        for (double v : values) rows.push_back({UtcTime{}, 1, v});
        return Rates(rows);
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    EventCapture events;
    // Equal: nothing drawn, nothing written.
    EXPECT_EQ(record_mismatch<Rates>("q()", cache, std::nullopt, std::nullopt, &never), std::nullopt);
    EXPECT_EQ(record_mismatch("q()", cache, rates({}), rates({}), &never), std::nullopt);
    // Values are compared by compact text, and NaN and infinity both become null, so these two
    // count as equal.
    EXPECT_EQ(record_mismatch("q()", cache, rates({nan}), rates({inf}), &never), std::nullopt);
    EXPECT_TRUE(dir.names().empty());

    // Absent versus empty, NaN versus a number, and the same values in another order all differ.
    const std::vector<std::pair<Rates, Rates>> different = {
        {std::nullopt, rates({})},
        {rates({nan}), rates({1.0})},
        {rates({1.0, 2.0}), rates({2.0, 1.0})},
    };
    for (const auto& [cached, fresh] : different) {
        EXPECT_EQ(record_mismatch("q()", cache, cached, fresh, &beef), 0xBEEFu);
        const auto ref = dir / "q-1.mismatch_0000BEEF.ref.json", call = dir / "q-1.mismatch_0000BEEF.call.json";
        // Both sides are saved as full JSON cache files whatever the format: ref holds the cached
        // value, call holds the fresh one.
        EXPECT_EQ(slurp(ref), cache_file_bytes("q()", 0, CacheFormat::JSON, *to_pretty_json(cached)));
        EXPECT_EQ(slurp(call), cache_file_bytes("q()", 0, CacheFormat::JSON, *to_pretty_json(fresh)));
        // The files are removed so the next case can create the same names.
        std::filesystem::remove(ref);
        std::filesystem::remove(call);
    }
    EXPECT_TRUE(events.events().empty());

    // A name already taken keeps its bytes, the other file is still written, the id returned.
    put(dir / "q-1.mismatch_0000BEEF.ref.json", "kept");
    // The taken ref name is kept silently, as with an existing cache file, while the call file is
    // still written and the id still returned.
    EXPECT_EQ(record_mismatch("q()", cache, rates({1}), rates({2}), &beef), 0xBEEFu);
    EXPECT_EQ(slurp(dir / "q-1.mismatch_0000BEEF.ref.json"), "kept");
    EXPECT_TRUE(std::filesystem::exists(dir / "q-1.mismatch_0000BEEF.call.json"));
    EXPECT_TRUE(events.events().empty());
    // A directory that is not there: both writes fail with their events; the id all the same.
    EXPECT_EQ(record_mismatch("q()", dir / "gone" / "q-1", rates({1}), rates({2}), &beef), 0xBEEFu);
    EXPECT_EQ(events.events().size(), 2u);
}

TEST(LedraCacheMismatch, IdsAreDrawnPerThread) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 64; ++i) seen.insert(next_mismatch_id());
    // 64 draws are expected to be almost all distinct; a few collisions are tolerated.
    EXPECT_GT(seen.size(), 60u);
}

}  // namespace
}  // namespace orv::ledra::cache
