#include "ledra/access/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <toml++/toml.h>

#include "base/utf8.hpp"
#include "serde/describe.hpp"

namespace orv::ledra {
namespace {

using serde::Error;
using serde::Flavor;
using serde::Found;
using serde::Status;
using serde::Visitor;

// The keys whose values are secrets: the database password, the API key and the GraphQL
// address, which may carry a user and password. A fault in such a value names the key and what
// was expected, never the value (a numeric password would otherwise be quoted in full).
constexpr std::string_view kPasswordKey = "password";
constexpr std::string_view kApiKeyKey = "api-key";
constexpr std::string_view kUrlKey = "url";

template <auto M, const std::string_view* Key>
Status read_secret(serde::Reader& r, void* obj) {
    Status st = serde::detail::read_member<M>(r, obj);
    if (st) return st;
    Error e = std::move(st).error();
    // Every member here is a text, so the only fault is a value of another kind.
    e.message = "invalid type for `" + std::string(*Key) + "` (value not shown), expected a string";
    return Status(Unexpected(std::move(e)));
}

template <auto M, const std::string_view* Key>
serde::FieldDesc secret_field() {
    serde::FieldDesc f = serde::field<M>(*Key);
    f.read = &read_secret<M, Key>;
    return f;
}

// Settings records as the record framework reads them. The database and endpoint tables refuse
// keys they do not know (a misspelt optional key would otherwise be silently dropped); the
// `connection` table skips them.
const serde::StructDesc& db_desc() {
    using D = DBConnectionDescriptor;
    static const serde::StructDesc d{"DBConnectionDescriptor",
                                     {serde::field<&D::host>("host"),
                                      serde::field<&D::port>("port"),
                                      serde::field<&D::user>("user"),
                                      secret_field<&D::password, &kPasswordKey>(),
                                      serde::field<&D::database>("database"),
                                      serde::field<&D::acquire_timeout>("acquire-timeout"),
                                      serde::field<&D::idle_timeout>("idle-timeout"),
                                      serde::field<&D::max_connections>("max-connections")},
                                     serde::UnknownKeys::Refuse};
    return d;
}

struct DbSerde {
    static Status read(serde::Reader& r, DBConnectionDescriptor& out) { return serde::read_struct(r, db_desc(), &out); }
};

template <auto M>
serde::FieldDesc db_field(std::string_view key) {
    serde::FieldDesc f;
    f.key = key;
    f.presence = serde::Presence::Optional;
    f.read = [](serde::Reader& r, void* obj) -> Status {
        using Mo = serde::detail::MemberOf<decltype(M)>;
        auto& slot = static_cast<typename Mo::Class*>(obj)->*M;
        return serde::read_option(r, [&](serde::Reader* inner) -> Status {
            if (!inner) {
                slot.reset();
                return {};
            }
            return DbSerde::read(*inner, slot.emplace());
        });
    };
    return f;
}

}  // namespace
}  // namespace orv::ledra

namespace orv::serde {

template <>
struct Serde<ledra::EndpointDescriptor> {
    static Status read(Reader& r, ledra::EndpointDescriptor& out) {
        using E = ledra::EndpointDescriptor;
        static const StructDesc d = [] {
            StructDesc desc{"EndpointDescriptor",
                            {ledra::secret_field<&E::url, &ledra::kUrlKey>(), ledra::secret_field<&E::api_key, &ledra::kApiKeyKey>(),
                             field<&E::connect_timeout>("connect-timeout"), field<&E::stall_timeout>("stall-timeout"),
                             field<&E::max_reply_bytes>("max-reply-bytes")},
                            UnknownKeys::Refuse};
            // The limits came later than the array form, which keeps its two elements.
            desc.array_fields = 2;
            return desc;
        }();
        return read_struct(r, d, &out);
    }
    static Status write(Writer&, const ledra::EndpointDescriptor&) { return custom("settings are never written"); }
};

template <>
struct Serde<ledra::DirectConnectionDescriptor> {
    static Status read(Reader& r, ledra::DirectConnectionDescriptor& out) {
        using C = ledra::DirectConnectionDescriptor;
        static const StructDesc d{"DirectConnectionDescriptor",
                                  {ledra::db_field<&C::postgres>("postgres"), ledra::db_field<&C::starrocks>("starrocks")},
                                  UnknownKeys::Skip};
        return read_struct(r, d, &out);
    }
    static Status write(Writer&, const ledra::DirectConnectionDescriptor&) {
        return custom("settings are never written");
    }
};


template <>
struct EnumOf<ledra::ConnectionDescriptor> {
    static const EnumDesc& desc() {
        static const EnumDesc d{"ConnectionDescriptor", &variant_index<ledra::ConnectionDescriptor>,
                                {newtype<ledra::ConnectionDescriptor, 0>("proxy"),
                                 newtype<ledra::ConnectionDescriptor, 1>("connection")}};
        return d;
    }
};

}  // namespace orv::serde

namespace orv::ledra {
namespace {

// ---- the TOML document as a source of the record framework -----------------------------------

Error located(Error e, const toml::source_region& at) {
    if (!e.located()) {
        e.line = at.begin.line ? at.begin.line : 1;
        e.column = at.begin.column ? at.begin.column : 1;
    }
    return e;
}

Status locate(Status st, const toml::source_region& at) {
    if (st) return st;
    return located(std::move(st).error(), at);
}

bool before(const toml::source_position& a, const toml::source_position& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// A table's entries in document order (the table itself keeps them sorted by key).
std::vector<std::pair<const toml::key*, const toml::node*>> entries(const toml::table& t) {
    std::vector<std::pair<const toml::key*, const toml::node*>> out;
    for (auto&& [k, v] : t) out.emplace_back(&k, &v);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return before(a.first->source().begin, b.first->source().begin); });
    return out;
}

class KeyReader final : public serde::SelfDescribingReader {
public:
    explicit KeyReader(const toml::key& k) : k_(k) {}
    Flavor flavor() const override { return Flavor::Generic; }
    Status read_any(Visitor& v) override { return locate(v.visit_str(Flavor::Generic, k_.str()), k_.source()); }
    Status read_ignored() override { return {}; }

private:
    const toml::key& k_;
};

class NodeReader final : public serde::SelfDescribingReader {
public:
    explicit NodeReader(const toml::node& n) : n_(n) {}
    Flavor flavor() const override { return Flavor::Generic; }
    Status read_any(Visitor& v) override { return locate(visit(v), n_.source()); }
    Status read_option(Visitor& v) override { return v.visit_some(*this); }
    Status read_enum(std::string_view name, std::span<const std::string_view> variants, Visitor& v) override;
    Status read_ignored() override { return {}; }

private:
    Status visit(Visitor& v);
    const toml::node& n_;
};

class TableAccess final : public serde::MapAccess {
public:
    explicit TableAccess(const toml::table& t) : items_(entries(t)) {}
    Flavor flavor() const override { return Flavor::Generic; }
    serde::Res<bool> next_key(serde::ReadFn key) override {
        if (i_ >= items_.size()) return false;
        KeyReader kr(*items_[i_].first);
        ORV_TRY_VOID(key(kr));
        return true;
    }
    Status next_value(serde::ReadFn value) override {
        NodeReader vr(*items_[i_++].second);
        return value(vr);
    }
    std::optional<std::size_t> size_hint() const override { return items_.size(); }

private:
    std::vector<std::pair<const toml::key*, const toml::node*>> items_;
    std::size_t i_ = 0;
};

// Elements past the ones a record reads are left alone: they are ignored, not refused.
class ArrayAccess final : public serde::SeqAccess {
public:
    explicit ArrayAccess(const toml::array& a) : a_(a) {}
    Flavor flavor() const override { return Flavor::Generic; }
    serde::Res<bool> next(serde::ReadFn elem) override {
        if (i_ >= a_.size()) return false;
        NodeReader r(a_[i_++]);
        ORV_TRY_VOID(elem(r));
        return true;
    }
    std::optional<std::size_t> size_hint() const override { return a_.size(); }

private:
    const toml::array& a_;
    std::size_t i_ = 0;
};

Status NodeReader::visit(Visitor& v) {
    switch (n_.type()) {
        case toml::node_type::table: {
            TableAccess m(*n_.as_table());
            return v.visit_map(m);
        }
        case toml::node_type::array: {
            ArrayAccess s(*n_.as_array());
            return v.visit_seq(s);
        }
        case toml::node_type::string:
            return v.visit_str(Flavor::Generic, n_.as_string()->get());
        case toml::node_type::integer:
            return v.visit_i64(Flavor::Generic, n_.as_integer()->get());
        case toml::node_type::floating_point:
            return v.visit_f64(Flavor::Generic, n_.as_floating_point()->get());
        case toml::node_type::boolean:
            return v.visit_bool(Flavor::Generic, n_.as_boolean()->get());
        default:
            // Dates and times are structured values in TOML, never texts or numbers.
            return v.type_error(Found::of(Found::Kind::Map), Flavor::Generic);
    }
}

// The variant is named by the table's first key in document order; its value is the content.
class FirstEntryEnum final : public serde::EnumAccess, public serde::VariantAccess {
public:
    FirstEntryEnum(const toml::key& k, const toml::node& v) : k_(k), v_(v) {}
    Flavor flavor() const override { return Flavor::Generic; }
    serde::Res<serde::VariantAccess*> variant(serde::ReadFn tag) override {
        KeyReader kr(k_);
        ORV_TRY_VOID(tag(kr));
        return static_cast<serde::VariantAccess*>(this);
    }
    Status unit() override { return located(serde::custom("expected a table"), v_.source()); }
    Status newtype(serde::ReadFn content) override {
        NodeReader r(v_);
        return content(r);
    }
    Status tuple(std::size_t, Visitor&) override { return unit(); }
    Status struct_(std::string_view, std::span<const std::string_view>, Visitor&) override { return unit(); }

private:
    const toml::key& k_;
    const toml::node& v_;
};

Status NodeReader::read_enum(std::string_view, std::span<const std::string_view>, Visitor& v) {
    const toml::table* t = n_.as_table();
    if (!t) return read_any(v);
    auto items = entries(*t);
    if (items.empty())
        return locate(Status(serde::custom("expected table with exactly 1 entry, found empty table")), n_.source());
    FirstEntryEnum e(*items.front().first, *items.front().second);
    return v.visit_enum(e);
}

// A message never carries the password of a URL quoted in it (a text given where a number
// was expected, say).
std::string toml_message(const std::string& message, std::uint32_t line, std::uint32_t column) {
    return "TOML parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + "\n" +
           mask_url_passwords(message);
}

// The TOML reader's description of a syntax fault without the document's own characters, which
// it quotes in a few forms ("…, saw '9'", "'98765…' is not representable in 64 bits", "unknown
// escape sequence '\q'"). The fault may lie in a password, and the position says where it is.
std::string syntax_fault(std::string_view description) {
    std::string_view head;
    std::string_view detail = description;
    if (const auto colon = description.find(": "); colon != std::string_view::npos) {
        head = description.substr(0, colon + 2);
        detail = description.substr(colon + 2);
    }
    std::string out;
    if (const auto saw = detail.find(", saw "); saw != std::string_view::npos) {
        out = detail.substr(0, saw);
    } else if (detail.starts_with("'")) {
        // "'<text>' could not be interpreted as a value", "'<text>' is not representable …"
        const auto close = detail.find("' ", 1);
        out = close == std::string_view::npos ? "invalid value" : "the value" + std::string(detail.substr(close + 1));
    } else if (detail.starts_with("unknown escape sequence '") ||
               detail.starts_with("an unspecified error occurred while trying to interpret '")) {
        out = detail.substr(0, detail.find(" '"));
    } else {
        out = detail;
    }
    return std::string(head) + out;
}

}  // namespace

Result<ConnectionDescriptor, LedraError> parse_connection_settings(std::string_view text) {
    if (!is_utf8(text)) return LedraError("stream did not contain valid UTF-8");
    toml::table doc;
    try {
        doc = toml::parse(text);
    } catch (const toml::parse_error& e) {
        const auto& at = e.source().begin;
        return LedraError(toml_message(syntax_fault(e.description()), at.line ? at.line : 1, at.column ? at.column : 1));
    }
    ConnectionDescriptor out;
    NodeReader r(doc);
    Status st = serde::Serde<ConnectionDescriptor>::read(r, out);
    if (!st) {
        const Error& e = st.error();
        if (e.located()) return LedraError(toml_message(e.message, e.line, e.column));
        return LedraError(mask_url_passwords(e.message));
    }
    return out;
}

Result<ConnectionDescriptor, LedraError> read_connection_settings(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LedraError(os_error_text(errno));
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return LedraError(os_error_text(code));
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parse_connection_settings(text);
}

}  // namespace orv::ledra
