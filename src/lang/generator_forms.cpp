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
#include "sim/agents/agent_serde.hpp"

namespace orv::lang {

namespace {

using History = std::vector<HistoryRecord>;
using HistoryEntries = std::vector<std::pair<SimulationField, History>>;

// The histories are stored as a list of entries (a field is no text, so it cannot be a JSON
// key), after the generator's own members; absent, there are none. They came later than the
// generators' array forms, which keep their own members and may end with them.
template <class Stored>
serde::FieldDesc histories_field() {
    return serde::field<&Stored::histories>("histories", serde::Presence::Defaulted);
}

serde::StructDesc with_histories_last(serde::StructDesc d) {
    d.array_fields = d.fields.size() - 1;
    d.array_tail = true;
    return d;
}

// The generator as stored: its agents and the histories.
struct StoredCore {
    std::vector<Agent> agents;
    HistoryEntries histories;

    static const serde::StructDesc& serde_desc() {
        static const serde::StructDesc d = with_histories_last(
            {"CoreObservables", {serde::field<&StoredCore::agents>("agents"), histories_field<StoredCore>()}});
        return d;
    }
};

// A single agent as stored: the members of the agent's own record, then the histories.
struct StoredAgent {
    ArcStr name;
    sim::EthAddr wallet;
    std::vector<TokenSymbol> tokens;
    std::vector<AgentEvent> events;
    HistoryEntries histories;

    static const serde::StructDesc& serde_desc() {
        using S = StoredAgent;
        static const serde::StructDesc d = with_histories_last(
            {"Agent",
             {serde::field_with<&S::name, sim::read_text_member, sim::write_text_member>("name"),
              serde::field<&S::wallet>("wallet"), serde::field<&S::tokens>("tokens"),
              serde::field<&S::events>("events"), histories_field<StoredAgent>()}});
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

serde::Status write_histories(serde::Writer& w, const FieldHistories& histories) {
    const auto entries = sorted_histories(histories);
    ORV_TRY_VOID(w.field("histories"));
    ORV_TRY_VOID(w.begin_seq(entries.size()));
    for (const auto* e : entries) {
        ORV_TRY_VOID(w.begin_tuple(2));
        ORV_TRY_VOID(serde::write_value(w, e->first));
        ORV_TRY_VOID(serde::write_value(w, e->second));
        ORV_TRY_VOID(w.end_tuple());
    }
    return w.end_seq();
}

FieldHistories restored_histories(const HistoryEntries& stored) {
    // A field listed twice keeps the later history, as a map would.
    std::unordered_map<SimulationField, const History*> latest;
    for (const auto& [field, history] : stored) latest.insert_or_assign(field, &history);
    FieldHistories histories;
    for (const auto& [field, history] : latest)
        for (const auto& [block, value] : *history) histories.record(field, block, value);
    return histories;
}

serde::Res<std::unique_ptr<TxGenerator>> read_core_generator(serde::Reader& r) {
    StoredCore stored;
    ORV_TRY_VOID(serde::read_value(r, stored));
    return std::unique_ptr<TxGenerator>(
        std::make_unique<CoreGenerator>(CoreObservables(std::move(stored.agents)), restored_histories(stored.histories)));
}

serde::Res<std::unique_ptr<TxGenerator>> read_agent_generator(serde::Reader& r) {
    StoredAgent stored;
    ORV_TRY_VOID(serde::read_value(r, stored));
    Agent agent;
    agent.name = std::move(stored.name);
    agent.wallet = stored.wallet;
    agent.tokens = std::move(stored.tokens);
    agent.events = std::move(stored.events);
    return std::unique_ptr<TxGenerator>(
        std::make_unique<AgentGenerator>(std::move(agent), restored_histories(stored.histories)));
}

}  // namespace

// The members of StoredCore and StoredAgent, written from the generators themselves (nothing is
// copied).
serde::Status CoreGenerator::write_content(serde::Writer& w) const {
    ORV_TRY_VOID(w.begin_struct("CoreObservables", 2));
    ORV_TRY_VOID(w.field("agents"));
    ORV_TRY_VOID(serde::write_value(w, core_.agents()));
    ORV_TRY_VOID(write_histories(w, histories_));
    return w.end_struct();
}

serde::Status AgentGenerator::write_content(serde::Writer& w) const {
    const serde::StructDesc& own = sim::agent_desc<SimulationField, ConditionState>();
    ORV_TRY_VOID(w.begin_struct("Agent", own.fields.size() + 1));
    ORV_TRY_VOID(serde::detail::write_fields(w, own, &agent()));
    ORV_TRY_VOID(write_histories(w, histories_));
    return w.end_struct();
}

serde::Family<TxGenerator>& tx_generator_family() {
    static serde::Family<TxGenerator> family("TxGenerator");
    static serde::Registration core =
        serde::make_registration<TxGenerator>(CoreGenerator::kTypeName, &read_core_generator);
    static serde::Registration agent =
        serde::make_registration<TxGenerator>(AgentGenerator::kTypeName, &read_agent_generator);
    static const bool registered = (family.add(core), family.add(agent), true);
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
