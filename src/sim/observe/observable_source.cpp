/*
 * Stores ObservableSource through one enumeration descriptor with three variants: Generator wraps
 * a number, Protocol wraps an identifier or address, and BaseField carries nothing. Serde read and
 * write pass that descriptor to read_enum and write_enum, and debug prints the variant in tuple
 * form.
 */
#include "sim/observe/observable_source.hpp"

#include "serde/base_types.hpp"
#include "sim/errors/debug.hpp"

namespace orv::sim {

std::string ObservableSource::debug() const {
    // The checks run Generator then Protocol, so any other value falls through to BaseField, the
    // variant's last alternative.
    if (const auto* g = std::get_if<Generator>(&v)) return debug_tuple("Generator", {std::to_string(g->index)});
    if (const auto* p = std::get_if<Protocol>(&v)) return debug_tuple("Protocol", {p->id.debug()});
    return "BaseField";
}

}  // namespace orv::sim

namespace orv::serde {

namespace {

using sim::ObservableSource;

// The descriptor's index function returns the variant's index, so the list order generator,
// protocol, base has to follow the alternatives of `v` (0, 1, 2).
const EnumDesc& source_desc() {
    VariantDesc generator;
    generator.name = "Generator";
    generator.kind = VariantKind::Newtype;
    generator.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        // Generator{0} is put in place before the number is read, so the number goes straight into
        // the variant; if that read fails, the object is left holding Generator 0.
        auto& g = static_cast<ObservableSource*>(obj)->v.emplace<ObservableSource::Generator>(ObservableSource::Generator{0});
        return va.newtype([&](Reader& r) { return read_usize(r, g.index); });
    };
    generator.write_content = [](Writer& w, const void* obj) {
        return w.write_u64(std::get<ObservableSource::Generator>(static_cast<const ObservableSource*>(obj)->v).index);
    };
    VariantDesc protocol;
    protocol.name = "Protocol";
    protocol.kind = VariantKind::Newtype;
    protocol.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        return va.newtype([&](Reader& r) -> Status {
            // The id is read first and assigned only on success, so a failed read leaves the
            // object's previous value as it was.
            auto id = Serde<IdentifierOrAddr>::read_new(r);
            if (!id) return std::move(id).error();
            static_cast<ObservableSource*>(obj)->v = ObservableSource::Protocol{std::move(id).value()};
            return {};
        });
    };
    protocol.write_content = [](Writer& w, const void* obj) {
        return write_value(w, std::get<ObservableSource::Protocol>(static_cast<const ObservableSource*>(obj)->v).id);
    };
    VariantDesc base;
    base.name = "BaseField";
    base.kind = VariantKind::Unit;
    base.read = [](VariantAccess& va, void* obj, const EnumDesc&, std::size_t) -> Status {
        ORV_TRY_VOID(va.unit());
        static_cast<ObservableSource*>(obj)->v = ObservableSource::BaseField{};
        return {};
    };
    base.write_content = [](Writer& w, const void*) { return w.write_unit(); };
    static const EnumDesc d{"ObservableSource",
                            [](const void* obj) { return static_cast<const ObservableSource*>(obj)->v.index(); },
                            {generator, protocol, base}};
    return d;
}

}  // namespace

Status Serde<ObservableSource>::read(Reader& r, ObservableSource& out) { return read_enum(r, source_desc(), &out); }
Status Serde<ObservableSource>::write(Writer& w, const ObservableSource& v) { return write_enum(w, source_desc(), &v); }

}  // namespace orv::serde
