/*
 * Gives the condition records their debug text and their serialised form. ConditionState equality
 * first compares which alternative is held. The serde part describes Condition and
 * InitializedCondition as structs of their fields, and RequiredMetric as an enumeration whose
 * variant index is its kind. ConditionState becomes the enumeration "Condition" whose variant
 * index is the variant's index. Each newtype variant reads its payload into the object being
 * filled.
 */
#include "lang/condition.hpp"

#include "lang/tree_serde.hpp"
#include "serde/base_types.hpp"
#include "sim/errors/debug.hpp"

namespace orv::lang {

using sim::debug_record;
using sim::debug_tuple;

std::string Condition::debug() const {
    return debug_record("Condition", {{"tree", lang::debug(tree)}, {"parameter_signature", parameter_signature.to_string()}});
}

std::string RawCondition::debug() const { return debug_tuple("RawCondition", {text.debug()}); }

std::string RequiredMetric::debug() const {
    return debug_tuple(kind == Kind::Instant ? "Instant" : "Timeseries", {field.debug()});
}

std::string InitializedCondition::debug() const {
    std::vector<std::string> items;
    items.reserve(fields.size());
    for (const auto& f : fields) items.push_back(f.debug());
    return debug_record("InitializedCondition", {{"condition", condition.debug()}, {"fields", sim::debug_list(items)}});
}

std::string ConditionState::debug() const {
    if (const auto* r = raw()) return debug_tuple("Uninit", {r->debug()});
    return debug_tuple("Init", {initialized()->debug()});
}

bool operator==(const ConditionState& a, const ConditionState& b) {
    // Different alternatives are never equal. Once the indexes match, b holds the same
    // alternative, so b.raw() or b.initialized() is non-null wherever a's is.
    if (a.v.index() != b.v.index()) return false;
    if (const auto* r = a.raw()) return *r == *b.raw();
    return *a.initialized() == *b.initialized();
}

}  // namespace orv::lang

namespace orv::serde {

namespace {

using namespace orv::lang;

const StructDesc& condition_desc() {
    static const StructDesc d{"Condition",
                              {field<&Condition::tree>("tree"), field<&Condition::parameter_signature>("parameter_signature")}};
    return d;
}

const StructDesc& initialized_desc() {
    static const StructDesc d{"InitializedCondition",
                              {field<&InitializedCondition::condition>("condition"),
                               field<&InitializedCondition::fields>("fields")}};
    return d;
}

// The template argument fixes the kind a read sets. Both variants therefore share the field
// payload and differ only in name and kind.
template <RequiredMetric::Kind K>
VariantDesc required_variant(std::string_view name) {
    VariantDesc v;
    v.name = name;
    v.kind = VariantKind::Newtype;
    v.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        auto& m = *static_cast<RequiredMetric*>(obj);
        // The kind comes from the variant, not the payload; only the field is read from the
        // stream.
        m.kind = K;
        return va.newtype([&](Reader& r) { return read_value(r, m.field); });
    };
    v.write_content = [](Writer& w, const void* obj) {
        return write_value(w, static_cast<const RequiredMetric*>(obj)->field);
    };
    return v;
}

const EnumDesc& required_desc() {
    static const EnumDesc d{
        "RequiredMetric",
        [](const void* obj) { return static_cast<std::size_t>(static_cast<const RequiredMetric*>(obj)->kind); },
        {required_variant<RequiredMetric::Kind::Instant>("Instant"),
         required_variant<RequiredMetric::Kind::Timeseries>("Timeseries")}};
    return d;
}

const EnumDesc& state_desc() {
    VariantDesc uninit;
    uninit.name = "Uninit";
    uninit.kind = VariantKind::Newtype;
    uninit.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        // emplace switches the state to the raw alternative first, so the text is read straight
        // into the state.
        auto& raw = static_cast<ConditionState*>(obj)->v.emplace<ConditionState::kUninit>();
        return va.newtype([&](Reader& r) { return read_value(r, raw); });
    };
    uninit.write_content = [](Writer& w, const void* obj) {
        return write_value(w, *static_cast<const ConditionState*>(obj)->raw());
    };
    VariantDesc init;
    init.name = "Init";
    init.kind = VariantKind::Newtype;
    init.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        // The condition is read into a fresh object and stored only after a successful read. A
        // failed read leaves the state's previous alternative in place.
        auto read = std::make_shared<InitializedCondition>();
        ORV_TRY_VOID(va.newtype([&](Reader& r) { return read_value(r, *read); }));
        // The pointer converts to a pointer to const, the form the state holds. Copies of the
        // state then share one condition.
        static_cast<ConditionState*>(obj)->v = std::shared_ptr<const InitializedCondition>(std::move(read));
        return {};
    };
    init.write_content = [](Writer& w, const void* obj) {
        return write_value(w, *static_cast<const ConditionState*>(obj)->initialized());
    };
    static const EnumDesc d{"Condition",
                            [](const void* obj) { return static_cast<const ConditionState*>(obj)->v.index(); },
                            {uninit, init}};
    return d;
}

}  // namespace

Status Serde<Condition>::read(Reader& r, Condition& out) { return read_struct(r, condition_desc(), &out); }
Status Serde<Condition>::write(Writer& w, const Condition& v) { return write_struct(w, condition_desc(), &v); }

Status Serde<RawCondition>::read(Reader& r, RawCondition& out) {
    // The text is wrapped in a newtype struct named "RawCondition", both when written and when
    // read back.
    return read_newtype_record(r, "RawCondition", [&](Reader& ir) { return read_value(ir, out.text); });
}
Status Serde<RawCondition>::write(Writer& w, const RawCondition& v) {
    ORV_TRY_VOID(w.write_newtype_struct("RawCondition"));
    return write_value(w, v.text);
}

Status Serde<RequiredMetric>::read(Reader& r, RequiredMetric& out) { return read_enum(r, required_desc(), &out); }
Status Serde<RequiredMetric>::write(Writer& w, const RequiredMetric& v) { return write_enum(w, required_desc(), &v); }

Status Serde<InitializedCondition>::read(Reader& r, InitializedCondition& out) {
    return read_struct(r, initialized_desc(), &out);
}
Status Serde<InitializedCondition>::write(Writer& w, const InitializedCondition& v) {
    return write_struct(w, initialized_desc(), &v);
}

Status Serde<ConditionState>::read(Reader& r, ConditionState& out) { return read_enum(r, state_desc(), &out); }
Status Serde<ConditionState>::write(Writer& w, const ConditionState& v) { return write_enum(w, state_desc(), &v); }

}  // namespace orv::serde
