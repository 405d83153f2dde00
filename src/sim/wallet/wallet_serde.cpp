/*
 * Converts the wallet records to and from JSON and MessagePack. Big unsigned integers travel as
 * sequences of 32-bit digits. Addresses travel as hex text in human-readable formats and as 20 raw
 * bytes in binary ones. Token metadata, LP positions and wallets go through static field
 * descriptors that read_struct and write_struct walk, and the mapping of derived token ids gets
 * its own reader and writer. Records without an empty state are read into objects seeded with
 * placeholder values. The sim-side functions at the end wrap these Serde specializations into text
 * and byte entry points and expose field indexes taken from the same descriptors.
 */
#include "sim/wallet/wallet_serde.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "serde/codec.hpp"
#include "serde/json_reader.hpp"
#include "serde/json_writer.hpp"
#include "serde/msgpack_reader.hpp"
#include "serde/msgpack_writer.hpp"
#include "serde/small_values.hpp"

namespace orv::serde {

namespace {

// ---- big unsigned integers --------------------------------------------------------------------

class BigUintVisitor final : public Visitor {
public:
    // Holds a reference to the caller's digit vector, which must outlive the visitor; digits are
    // appended in the order they are read.
    explicit BigUintVisitor(std::vector<std::uint32_t>& digits) : digits_(digits) {}
    void expecting(std::string& out) const override { out += "a sequence of unsigned 32-bit numbers"; }
    // Loops until s.next reports the end of the sequence, so an empty sequence yields no digits;
    // an element that is not a u32 ends the read with its error through ORV_TRY.
    Status visit_seq(SeqAccess& s) override {
        for (;;) {
            std::uint32_t d = 0;
            bool got = ORV_TRY(s.next([&](Reader& er) { return read_integer(er, IntKind::U32, &d); }));
            if (!got) return {};
            digits_.push_back(d);
        }
    }

private:
    std::vector<std::uint32_t>& digits_;
};

// ---- addresses --------------------------------------------------------------------------------

constexpr std::string_view kAddressExpect =
    "20 bytes, represented as a hex string of length 40, an array of u8, or raw bytes";

// Accepts three shapes: hex text, a byte slice, or a sequence of u8. It writes out_ only after a
// whole address is decoded, so a failed read leaves the target as it was.
class AddressVisitor final : public Visitor {
public:
    explicit AddressVisitor(sim::EthAddr& out) : out_(out) {}
    void expecting(std::string& out) const override { out += kAddressExpect; }
    // The parser's error message becomes a custom error.
    Status visit_str(Flavor, std::string_view v) override {
        auto parsed = sim::parse_address_hex(v);
        if (!parsed) return custom(std::move(parsed).error());
        out_ = *parsed;
        return {};
    }
    Status visit_bytes(Flavor, std::span<const std::uint8_t> v) override {
        // Only exactly 20 bytes pass; a 19- or 32-byte slice is refused.
        if (v.size() != 20) return custom("could not convert slice to array");
        sim::EthAddr::Bytes b{};
        for (std::size_t i = 0; i < 20; ++i) b[i] = v[i];
        out_ = sim::EthAddr(b);
        return {};
    }
    Status visit_seq(SeqAccess& s) override {
        sim::EthAddr::Bytes b{};
        // A sequence that ends early reports how many elements it had: ending after 5 elements
        // gives invalid_length(5).
        for (std::size_t i = 0; i < 20; ++i) {
            bool got = ORV_TRY(s.next([&](Reader& er) { return read_integer(er, IntKind::U8, &b[i]); }));
            if (!got) return invalid_length(i, "exactly 20 bytes");
        }
        // One extra read probes for a 21st element; any surplus reports 21, however many more
        // follow.
        std::uint8_t extra = 0;
        bool more = ORV_TRY(s.next([&](Reader& er) { return read_integer(er, IntKind::U8, &extra); }));
        if (more) return invalid_length(21, "exactly 20 bytes");
        out_ = sim::EthAddr(b);
        return {};
    }

private:
    sim::EthAddr& out_;
};

// ---- record descriptions ----------------------------------------------------------------------

const StructDesc& token_metadata_desc() {
    using sim::TokenMetadata;
    static const StructDesc d{"TokenMetadata",
                              {
                                  field<&TokenMetadata::name>("name"),
                                  field<&TokenMetadata::symbol>("symbol"),
                                  field<&TokenMetadata::decimals>("decimals"),
                              }};
    return d;
}

const StructDesc& py_token_metadata_desc() {
    using sim::PyTokenMetadata;
    static const StructDesc d{"PyTokenMetadata",
                              {
                                  field<&PyTokenMetadata::name>("name"),
                                  field<&PyTokenMetadata::symbol>("symbol"),
                                  field<&PyTokenMetadata::decimals>("decimals"),
                              }};
    return d;
}

const StructDesc& lp_token_desc() {
    using sim::LPTokenUniv3;
    static const StructDesc d{"LPTokenUniv3",
                              {
                                  field<&LPTokenUniv3::token_id>("token_id"),
                                  field<&LPTokenUniv3::tick_lower>("tick_lower"),
                                  field<&LPTokenUniv3::tick_upper>("tick_upper"),
                                  field<&LPTokenUniv3::liquidity>("liquidity"),
                                  field<&LPTokenUniv3::pool_name>("pool_name"),
                                  field<&LPTokenUniv3::fee_growth_inside_0_last_x128>("fee_growth_inside_0_last_x128"),
                                  field<&LPTokenUniv3::fee_growth_inside_1_last_x128>("fee_growth_inside_1_last_x128"),
                                  field<&LPTokenUniv3::tokens_owed_0>("tokens_owed_0"),
                                  field<&LPTokenUniv3::tokens_owed_1>("tokens_owed_1"),
                              }};
    return d;
}

// mapping_token_ids: keyed by (token id, pool name) pairs, which no JSON key can hold. Human-
// readable sinks get a list of [[token id, pool name], [token id, ...]] entries ({} when there is
// none), binary ones the map with the pairs as keys; entries by key either way, so the text is
// the same on every run. Both forms are read from every source.
Status read_mapping_token_ids(Reader& r, sim::MappingTokenIds& out) {
    // The key is shared by both callbacks. The key callback fills it, and the value callback moves
    // it into the map, which relies on each entry's key being read before its value.
    sim::TokenIdKey key;
    return read_map_or_entries(
        r, [&](Reader& kr) { return Serde<sim::TokenIdKey>::read(kr, key); },
        [&](Reader& vr) -> Status {
            std::vector<std::string> ids;
            ORV_TRY_VOID(read_value(vr, ids));
            // A repeated key keeps the ids read last.
            out.insert_or_assign(std::move(key), std::move(ids));  // a repeated key replaces
            // Resets the moved-from key so the next entry starts from an empty pair.
            key = {};
            return {};
        });
}

Status write_mapping_token_ids(Writer& w, const sim::MappingTokenIds& m) {
    // Sorts pointers to the entries, not copies, by token id and then pool name as strings:
    // ("10","a") comes before ("9","a").
    std::vector<const sim::MappingTokenIds::value_type*> entries;
    entries.reserve(m.size());
    for (const auto& e : m) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
        return std::tie(a->first.token_id, a->first.pool_name) < std::tie(b->first.token_id, b->first.pool_name);
    });
    // The empty map keeps the object form ({}) every reader knows.
    const bool listed = w.human_readable() && !m.empty();
    // The listed form writes each entry as a 2-tuple of key and ids; the map form writes the tuple
    // key directly as the map key.
    ORV_TRY_VOID(listed ? w.begin_seq(m.size()) : w.begin_map(m.size()));
    for (const auto* e : entries) {
        if (listed) ORV_TRY_VOID(w.begin_tuple(2));
        ORV_TRY_VOID(Serde<sim::TokenIdKey>::write(w, e->first));
        ORV_TRY_VOID(write_value(w, e->second));
        if (listed) ORV_TRY_VOID(w.end_tuple());
    }
    return listed ? w.end_seq() : w.end_map();
}

// field_with routes mapping_token_ids through the custom reader and writer above; every other
// field uses its own Serde.
const StructDesc& wallet_desc() {
    using sim::Wallet;
    static const StructDesc d{"Wallet",
                              {
                                  field<&Wallet::holdings>("holdings"),
                                  field<&Wallet::tokens_metadata>("tokens_metadata"),
                                  field<&Wallet::erc721_tokens>("erc721_tokens"),
                                  field<&Wallet::agent_name>("agent_name"),
                                  field_with<&Wallet::mapping_token_ids, read_mapping_token_ids,
                                             write_mapping_token_ids>("mapping_token_ids"),
                                  field<&Wallet::user_metadata_store>("user_metadata_store"),
                              }};
    return d;
}

// Stand-ins for the members without an empty state while a record is being read. Every member
// is required, so a read that succeeds has replaced them.
const TokenSymbol& placeholder_symbol() {
    // Built once on first use and copied into each record that is read.
    static const TokenSymbol s = *TokenSymbol::create("_");
    return s;
}
const SimpleIdentifier& placeholder_identifier() {
    static const SimpleIdentifier s = *SimpleIdentifier::create("_");
    return s;
}

}  // namespace

// Collects the digits locally and builds the number only after the whole sequence is read, so a
// failed read leaves out unchanged.
Status Serde<sim::BigUint>::read(Reader& r, sim::BigUint& out) {
    std::vector<std::uint32_t> digits;
    BigUintVisitor v(digits);
    ORV_TRY_VOID(r.read_seq(v));
    out = sim::BigUint::from_digits(std::move(digits));
    return {};
}

Status Serde<sim::BigUint>::write(Writer& w, const sim::BigUint& v) {
    const auto& digits = v.digits();
    ORV_TRY_VOID(w.begin_seq(digits.size()));
    // Each 32-bit digit is widened to u64 for the writer.
    for (std::uint32_t d : digits) ORV_TRY_VOID(w.write_u64(d));
    return w.end_seq();
}

Status Serde<sim::EthAddr>::read(Reader& r, sim::EthAddr& out) {
    AddressVisitor v(out);
    // Binary sources: a text that is no UTF-8 may still be 20 raw bytes, which the identifier
    // read hands over as bytes.
    return r.human_readable() ? r.read_any(v) : r.read_identifier(v);
}

Status Serde<sim::EthAddr>::write(Writer& w, const sim::EthAddr& v) {
    // The value is wrapped as a newtype struct under kSchemaName. Human-readable sinks get
    // lowercase hex, binary ones the 20 bytes; the reader accepts both forms.
    ORV_TRY_VOID(w.write_newtype_struct(sim::EthAddr::kSchemaName));
    if (w.human_readable()) return w.write_str(v.to_lower_hex());
    return w.write_bytes(v.bytes());
}

Res<sim::TokenMetadata> Serde<sim::TokenMetadata>::read_new(Reader& r) {
    // Starts from an empty name, the placeholder symbol and zero decimals; read_struct overwrites
    // each field on success.
    sim::TokenMetadata out{ArcStr(), placeholder_symbol(), 0};
    ORV_TRY_VOID(read_struct(r, token_metadata_desc(), &out));
    return out;
}

Status Serde<sim::TokenMetadata>::write(Writer& w, const sim::TokenMetadata& v) {
    return write_struct(w, token_metadata_desc(), &v);
}

Status Serde<sim::PyTokenMetadata>::read(Reader& r, sim::PyTokenMetadata& out) {
    return read_struct(r, py_token_metadata_desc(), &out);
}

Status Serde<sim::PyTokenMetadata>::write(Writer& w, const sim::PyTokenMetadata& v) {
    return write_struct(w, py_token_metadata_desc(), &v);
}

Status Serde<sim::LPTokenUniv3>::read(Reader& r, sim::LPTokenUniv3& out) {
    return read_struct(r, lp_token_desc(), &out);
}

Status Serde<sim::LPTokenUniv3>::write(Writer& w, const sim::LPTokenUniv3& v) {
    return write_struct(w, lp_token_desc(), &v);
}

Status Serde<sim::TokenIdKey>::read(Reader& r, sim::TokenIdKey& out) {
    // Reads exactly two elements: index 0 fills token_id and index 1 fills pool_name.
    return read_tuple_elements(r, 2, [&](std::size_t i, Reader& er) {
        return read_string(er, i == 0 ? out.token_id : out.pool_name);
    });
}

Status Serde<sim::TokenIdKey>::write(Writer& w, const sim::TokenIdKey& v) {
    ORV_TRY_VOID(w.begin_tuple(2));
    ORV_TRY_VOID(w.write_str(v.token_id));
    ORV_TRY_VOID(w.write_str(v.pool_name));
    return w.end_tuple();
}

Res<sim::Wallet> Serde<sim::Wallet>::read_new(Reader& r) {
    // Wallet has only the constructor that takes an agent name, so the read starts from the
    // placeholder name.
    sim::Wallet out(placeholder_identifier());
    ORV_TRY_VOID(read_struct(r, wallet_desc(), &out));
    return out;
}

Status Serde<sim::Wallet>::write(Writer& w, const sim::Wallet& v) { return write_struct(w, wallet_desc(), &v); }

}  // namespace orv::serde

namespace orv::sim {

namespace {

template <class T>
serde::Res<T> read_json_new(std::string_view text) {
    // Held in an optional because T need not be default-constructible. When the document read
    // succeeds, the callback has emplaced it.
    std::optional<T> out;
    serde::Status st = serde::read_json_document(text, [&](serde::Reader& r) -> serde::Status {
        out.emplace(ORV_TRY(serde::Serde<T>::read_new(r)));
        return {};
    });
    if (!st) return std::move(st).error();
    return std::move(*out);
}

template <class T>
std::string msgpack_text(const T& v, bool named) {
    std::string out;
    serde::MsgpackOptions opts;
    opts.named = named;
    // Byte values are not written with the MessagePack bin type; the caller's named flag is passed
    // through unchanged.
    opts.bytes_as_bin = false;
    serde::MsgpackWriter w(out, opts);
    // These records hold no value the MessagePack sink can refuse.
    (void)serde::Serde<T>::write(w, v);
    return out;
}

template <class T>
std::string json_text(const T& v) {
    std::string out;
    serde::JsonWriter w(out);
    (void)serde::Serde<T>::write(w, v);
    return out;
}

}  // namespace

Result<EthAddr, std::string> parse_address_hex(std::string_view text) {
    auto bytes = serde::decode_hex20(text);
    // Keeps only the decoder's message text as the error.
    if (!bytes) return Unexpected(std::move(bytes).error().message);
    return EthAddr(*bytes);
}

serde::Res<std::string> wallet_to_json(const Wallet& wallet) { return serde::to_json(wallet); }
serde::Res<Wallet> wallet_from_json(std::string_view text) { return read_json_new<Wallet>(text); }
std::string wallet_to_msgpack(const Wallet& wallet, bool named) { return msgpack_text(wallet, named); }
// Reads with a MsgpackReader through read_new, since Wallet needs the placeholder construction;
// the Py and LP decoders below use decode_msgpack instead.
serde::Res<Wallet> wallet_from_msgpack(std::string_view bytes) {
    serde::MsgpackReader r(bytes);
    return serde::Serde<Wallet>::read_new(r);
}

std::string token_metadata_to_json(const TokenMetadata& meta) { return json_text(meta); }
serde::Res<TokenMetadata> token_metadata_from_json(std::string_view text) { return read_json_new<TokenMetadata>(text); }
std::string token_metadata_to_msgpack(const TokenMetadata& meta, bool named) { return msgpack_text(meta, named); }
serde::Res<TokenMetadata> token_metadata_from_msgpack(std::string_view bytes) {
    serde::MsgpackReader r(bytes);
    return serde::Serde<TokenMetadata>::read_new(r);
}

std::string py_token_metadata_to_msgpack(const PyTokenMetadata& meta, bool named) { return msgpack_text(meta, named); }
serde::Res<PyTokenMetadata> py_token_metadata_from_msgpack(std::string_view bytes) {
    return serde::decode_msgpack<PyTokenMetadata>(bytes);
}

std::string lp_token_univ3_to_json(const LPTokenUniv3& token) { return json_text(token); }
serde::Res<LPTokenUniv3> lp_token_univ3_from_json(std::string_view text) { return serde::from_json<LPTokenUniv3>(text); }
std::string lp_token_univ3_to_msgpack(const LPTokenUniv3& token, bool named) { return msgpack_text(token, named); }
serde::Res<LPTokenUniv3> lp_token_univ3_from_msgpack(std::string_view bytes) {
    return serde::decode_msgpack<LPTokenUniv3>(bytes);
}

// The indexes come from the same descriptors that drive reading and writing, so they follow the
// field order listed there.
std::size_t wallet_field_index(std::string_view key) { return serde::wallet_desc().index_of(key); }
std::size_t lp_token_univ3_field_index(std::string_view key) { return serde::lp_token_desc().index_of(key); }
std::size_t token_metadata_field_index(std::string_view key) { return serde::token_metadata_desc().index_of(key); }

}  // namespace orv::sim
