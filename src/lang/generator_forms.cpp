#include "lang/generator_forms.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fields/field_forms.hpp"
#include "lang/condition.hpp"
#include "lang/core_generator.hpp"
#include "serde/base_types.hpp"

namespace orv::lang {

namespace {

using History = std::vector<HistoryRecord>;
using HistoryEntries = std::vector<std::pair<SimulationField, History>>;

// The generator as stored: its agents and the histories as a list of entries (a field is no
// text, so it cannot be a JSON key).
struct StoredCore {
    std::vector<Agent> agents;
    HistoryEntries histories;

    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d{
            "CoreObservables",
            {serde::field<&StoredCore::agents>("agents"),
             serde::field<&StoredCore::histories>("histories", serde::Presence::Defaulted)}};
        return d;
    }
};

// The histories by the debug text of their fields, so that the written text is the same on
// every run.
std::vector<const std::pair<const SimulationField, History>*> sorted_histories(const FieldHistories& histories) {
    std::vector<std::pair<std::string, const std::pair<const SimulationField, History>*>> order;
    order.reserve(histories.histories().size());
    for (const auto& e : histories.histories()) order.emplace_back(e.first.debug(), &e);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const std::pair<const SimulationField, History>*> out;
    out.reserve(order.size());
    for (const auto& e : order) out.push_back(e.second);
    return out;
}

serde::Res<std::unique_ptr<TxGenerator>> read_core_generator(serde::Reader& r) {
    StoredCore stored;
    ORV_TRY_VOID(serde::read_value(r, stored));
    // A field listed twice keeps the later history, as a map would.
    std::unordered_map<SimulationField, const History*> latest;
    for (const auto& [field, history] : stored.histories) latest.insert_or_assign(field, &history);
    FieldHistories histories;
    for (const auto& [field, history] : latest)
        for (const auto& [block, value] : *history) histories.record(field, block, value);
    return std::unique_ptr<TxGenerator>(
        std::make_unique<CoreGenerator>(CoreObservables(std::move(stored.agents)), std::move(histories)));
}

}  // namespace

serde::Status CoreGenerator::write_content(serde::Writer& w) const {
    // The members of StoredCore, written from the generator itself (nothing is copied).
    const auto entries = sorted_histories(histories_);
    ORV_TRY_VOID(w.begin_struct("CoreObservables", 2));
    ORV_TRY_VOID(w.field("agents"));
    ORV_TRY_VOID(serde::write_value(w, core_.agents()));
    ORV_TRY_VOID(w.field("histories"));
    ORV_TRY_VOID(w.begin_seq(entries.size()));
    for (const auto* e : entries) {
        ORV_TRY_VOID(w.begin_tuple(2));
        ORV_TRY_VOID(serde::write_value(w, e->first));
        ORV_TRY_VOID(serde::write_value(w, e->second));
        ORV_TRY_VOID(w.end_tuple());
    }
    ORV_TRY_VOID(w.end_seq());
    return w.end_struct();
}

serde::Family<TxGenerator>& tx_generator_family() {
    static serde::Family<TxGenerator> family("TxGenerator");
    static serde::Registration core =
        serde::make_registration<TxGenerator>(CoreGenerator::kTypeName, &read_core_generator);
    static const bool registered = (family.add(core), true);
    (void)registered;
    return family;
}

serde::Res<BoxedGenerator> read_tx_generator(serde::Reader& r) { return tx_generator_family().read(r); }

serde::Status write_tx_generator(serde::Writer& w, const TxGenerator& generator) {
    return serde::write_registered_entry(w, generator.type_name(),
                                         [&](serde::Writer& vw) { return generator.write_content(vw); });
}

}  // namespace orv::lang

namespace orv::serde {

Status Serde<lang::BoxedGenerator>::write(Writer& w, const lang::BoxedGenerator& v) {
    if (!v) return custom("a generator member holds nothing");
    return lang::write_tx_generator(w, *v);
}

}  // namespace orv::serde
