/*
 * Reads a configuration document from JSON or YAML text in two passes. `Root` walks the top-level
 * value: it checks the "version" tag and buffers every other entry, in order, into a `Content`.
 * `read_config_version` then reads that buffered map field by field. It picks the environment
 * among the keys it set aside and refuses whatever is left over. `read_document` joins the passes
 * through a source callable, which must run the root visitor before the body callback, because the
 * body only exists once `Root` has filled it.
 */
#include "config/document.hpp"

#include <array>

#include "serde/content.hpp"
#include "serde/json_reader.hpp"
#include "serde/yaml_reader.hpp"

namespace orv::config {
namespace {

using serde::Content;
using serde::ContentReader;
using serde::Flavor;
using serde::MapAccess;
using serde::SeqAccess;
using serde::Visitor;

using CK = Content::Kind;

// The only tag value accepted. `kVersions` lists it for the unknown-variant message.
constexpr std::string_view kVersion = "1.0.0";
constexpr std::array<std::string_view, 1> kVersions{kVersion};


// The tag's value: a text naming the one version.
class VersionTag final : public Visitor {
public:
    void expecting(std::string& out) const override { out += "variant identifier"; }
    Status visit_str(Flavor, std::string_view v) override {
        // Any other text, such as "0.9", is refused with an unknown-variant error that names
        // "1.0.0" as the expected variant.
        if (v != kVersion) return serde::unknown_variant(v, kVersions);
        return {};
    }
};

// Nothing is stored: with a single version, checking the tag is all there is to do.
Status read_version(serde::Reader& r) {
    VersionTag tag;
    return r.read_str(tag);
}

// The root: a map (the tag taken out, everything else buffered in order) or a sequence (the tag
// first, the rest buffered). Anything else is no configuration document.
class Root final : public Visitor {
public:
    // Keeps a reference to the caller's buffer, so the buffer must outlive this visitor.
    Root(Content& body) : body_(body) {}
    void expecting(std::string& out) const override { out += "internally tagged enum ConfigFile"; }

    // Keys are captured as `Content` so that non-text keys survive until the body pass. Other
    // entries are pushed as key then value, which keeps `items` at even length with each key at an
    // even index.
    Status visit_map(MapAccess& m) override {
        body_ = Content::of(CK::Map);
        bool tagged = false;
        for (;;) {
            Content key;
            bool more = ORV_TRY(m.next_key([&](serde::Reader& kr) { return serde::capture(kr, key); }));
            if (!more) break;
            if (key.kind == CK::Str && key.s == "version") {
                if (tagged) return serde::duplicate_field("version");
                tagged = true;
                // The tag's value is read straight from the source reader rather than buffered, so
                // its errors keep the source location.
                ORV_TRY_VOID(m.next_value([](serde::Reader& vr) { return read_version(vr); }));
                continue;
            }
            Content value;
            ORV_TRY_VOID(m.next_value([&](serde::Reader& vr) { return serde::capture(vr, value); }));
            body_.items.push_back(std::move(key));
            body_.items.push_back(std::move(value));
        }
        // Checked only after the whole map has been consumed, so the tag may stand anywhere in it.
        if (!tagged) return serde::missing_field("version");
        return {};
    }

    Status visit_seq(SeqAccess& s) override {
        // The first element must be the tag. An empty sequence yields `false` and so a
        // missing-field error.
        bool tagged = ORV_TRY(s.next([](serde::Reader& er) { return read_version(er); }));
        if (!tagged) return serde::missing_field("version");
        // Buffered as a sequence, which `read_config_version` then refuses as the wrong type.
        body_ = Content::of(CK::Seq);
        for (;;) {
            Content e;
            bool more = ORV_TRY(s.next([&](serde::Reader& er) { return serde::capture(er, e); }));
            if (!more) break;
            body_.items.push_back(std::move(e));
        }
        return {};
    }

    // A YAML text without any document.
    Status visit_none(Flavor) override { return serde::custom("EOF while parsing a value"); }

private:
    Content& body_;
};

// The first three values index `kFields` and `seen` in `read_config_version`. `kOther` marks keys
// set aside for the environment pass.
enum Field : std::size_t { kCommon, kAgents, kSpot, kOther };

Status read_field(Field field, const Content& value, Flavor f, ConfigVersion& out) {
    // Reads the buffered value with the source's flavor, so messages use that format's wording but
    // carry no location.
    ContentReader r(value, f);
    switch (field) {
        case kCommon: return serde::read_value(r, out.common);
        case kAgents: return read_agents(r, out.agents);
        case kSpot: return serde::read_value(r, out.spot);  // null: no spot section
        default: return {};
    }
}

// `file` is returned only if both the root pass and the body pass succeed.
template <class Source>
serde::Res<ConfigFile> read_document(Source&& source) {
    ConfigFile file;
    Content body;
    Root root(body);
    ORV_TRY_VOID(source(root, [&](Flavor f) { return read_config_version(body, f, file.body); }));
    return file;
}

}  // namespace

// Keys are read at a stride of two, with each value at key + 1. Example: keys common,
// simulation_environment, foo. "common" is read at once, the other two are set aside, the first of
// them becomes the environment, and "foo" fails as "unknown field `foo`".
Status read_config_version(const Content& body, Flavor f, ConfigVersion& out) {
    if (body.kind != CK::Map) return serde::invalid_type(serde::found_of(body), "struct ConfigVersion", f);
    static constexpr std::array<std::string_view, 3> kFields{"common", "agents", "spot"};
    std::array<bool, 3> seen{};
    // Entries that are not the body's own members: the environment and unknown keys.
    std::vector<std::size_t> aside;
    for (std::size_t i = 0; i < body.items.size(); i += 2) {
        const Content& k = body.items[i];
        Field field = kOther;
        // Unsigned keys are allowed through but always set aside. Any other non-text key, such as
        // a bool, fails at once.
        if (k.is_text()) {
            for (std::size_t n = 0; n < kFields.size(); ++n)
                if (k.s == kFields[n]) field = static_cast<Field>(n);
        } else if (!k.is_unsigned()) {
            return serde::invalid_type(serde::found_of(k), "field identifier", f);
        }
        if (field == kOther) {
            aside.push_back(i);
            continue;
        }
        if (seen[field]) return serde::duplicate_field(kFields[field]);
        seen[field] = true;
        ORV_TRY_VOID(read_field(field, body.items[i + 1], f, out));
    }
    // Only "common" is required. An absent "agents" or "spot" leaves `out`'s existing member
    // untouched.
    if (!seen[kCommon]) return serde::missing_field("common");

    // The environment: the first set-aside key that names one of the two variants.
    std::size_t env = aside.size();
    std::size_t variant = 0;
    for (std::size_t a = 0; a < aside.size() && env == aside.size(); ++a) {
        const Content& k = body.items[aside[a]];
        if (!k.is_text()) continue;
        for (std::size_t v = 0; v < 2; ++v)
            if (k.s == kEnvironmentNames[v]) {
                env = a;
                variant = v;
            }
    }
    if (env == aside.size()) return serde::flattened_no_variant("SimulationOrBacktestEnvironment");
    {
        ContentReader r(body.items[aside[env] + 1], f);
        ORV_TRY_VOID(read_environment(r, variant, out.simulation_or_backtest_environment));
    }
    // Every set-aside key other than the chosen one fails, and the first such key is reported.
    // Given both environment keys, the later one becomes "unknown field `backtest_environment`".
    for (std::size_t a = 0; a < aside.size(); ++a) {
        if (a == env) continue;
        const Content& k = body.items[aside[a]];
        if (k.is_text()) return serde::custom("unknown field `" + k.s + "`");
        return serde::custom("unexpected map key");
    }
    return {};
}

// Trailing text is checked by `r.end()` only after the body is read, so a body error wins over
// trailing garbage.
serde::Res<ConfigFile> read_config_json(std::string_view text) {
    return read_document([&](Root& root, auto&& read_body) -> Status {
        serde::JsonReader r(text);
        ORV_TRY_VOID(r.read_any(root));
        ORV_TRY_VOID(read_body(Flavor::Json));
        return r.end();
    });
}

serde::Res<ConfigFile> read_config_yaml(std::string_view text) {
    return read_document([&](Root& root, auto&& read_body) -> Status {
        // The YAML reader supplies the flavor that the body pass uses for its message wording.
        return serde::read_yaml_document(text, [&](serde::Reader& r) -> Status {
            ORV_TRY_VOID(r.read_any(root));
            return read_body(r.flavor());
        });
    });
}

}  // namespace orv::config
