/*
 * Maps the spot oracle, its sources and the rate cache to and from a serde form, with JSON at the
 * two entry points. Each type has a descriptor built once on first use that lists its fields by
 * name. Fields whose stored form differs get their own read and write functions: points and rate
 * rows as tuples, the cache's fetcher as a HistoricalFetcher struct, runtimes through handle
 * functions. Every read fills an existing object, so reads start from placeholder values that the
 * stored fields overwrite. Historical and stochastic sources are read into Stored records holding
 * an optional runtime, then moved into the real types.
 */
#include "sim/spot/spot_serde.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "serde/base_types.hpp"
#include "serde/codec.hpp"
#include "serde/small_values.hpp"
#include "sim/clock/clock_serde.hpp"
#include "sim/market_data/pool_info_serde.hpp"
#include "sim/random/process_serde.hpp"
#include "sim/shared_state/handles_serde.hpp"

namespace orv::sim {
namespace {

using serde::Status;

// Prices go through read_f64_or_null, so a null in the input is accepted where a number is
// expected.
Status read_float(serde::Reader& r, double& out) { return serde::read_f64_or_null(r, out); }

// Built once on first call and used as the numeraire of an oracle before its stored fields are
// read.
const TokenSymbol& placeholder_symbol() {
    static const TokenSymbol s = *TokenSymbol::create("_");
    return s;
}

// ---- the cache and its fetcher ----------------------------------------------------------------

const serde::StructDesc& fetcher_desc() {
    using F = HistoricalFetcher;
    // The data source is stored through its handle functions and the pool address through
    // read_address and write_address.
    static const serde::StructDesc d{
        "HistoricalFetcher",
        {serde::field_with<&F::data_source, read_data_source_handle, write_data_source_handle>("data_source"),
         serde::field_with<&F::pool_address, read_address, write_address>("pool_address")}};
    return d;
}

using Fetcher = std::shared_ptr<const RateCache::Fetcher>;

// The fetcher starts with a null source and a placeholder address, and the read overwrites both.
// out is replaced only after the read succeeds.
Status read_fetcher(serde::Reader& r, Fetcher& out) {
    auto fetcher = std::make_shared<HistoricalFetcher>(nullptr, placeholder_address());
    ORV_TRY_VOID(serde::read_struct(r, fetcher_desc(), fetcher.get()));
    out = std::move(fetcher);
    return {};
}

Status write_fetcher(serde::Writer& w, const Fetcher& v) {
    // The cache holds the fetcher through its base type. Only a HistoricalFetcher has a stored
    // form, and any other fetcher type gives a custom error.
    const auto* fetcher = dynamic_cast<const HistoricalFetcher*>(v.get());
    if (!fetcher) return serde::custom("the cache's fetcher has no stored form");
    return serde::write_struct(w, fetcher_desc(), fetcher);
}

const serde::StructDesc& cache_desc() {
    using C = RateCache;
    // cached_up_to goes through the block number functions, and gen through the fetcher functions
    // above.
    static const serde::StructDesc d{"Cache",
                                     {serde::field<&C::ignore_past>("ignore_past"),
                                      serde::field<&C::chunk_size>("chunk_size"),
                                      serde::field<&C::max_cache>("max_cache"),
                                      serde::field_with<&C::cached_up_to, read_block_u64, write_block_u64>("cached_up_to"),
                                      serde::field_with<&C::gen, read_fetcher, write_fetcher>("gen")}};
    return d;
}

// ---- the sources --------------------------------------------------------------------------------

// [time, spot] points.
Status read_spots(serde::Reader& r, std::vector<std::pair<std::int64_t, double>>& out) {
    // Elements are appended to out, not assigned over it. Each one is a two-item tuple: index 0 is
    // the Unix time and index 1 the price.
    return serde::read_seq_elements(r, [&](serde::Reader& e) -> Status {
        auto& point = out.emplace_back();
        return serde::read_tuple_elements(e, 2, [&](std::size_t i, serde::Reader& er) {
            return i == 0 ? serde::read_value(er, point.first) : read_float(er, point.second);
        });
    });
}

// This mirrors read_spots: a sequence of (i64 time, f64 price) tuples in the stored order.
Status write_spots(serde::Writer& w, const std::vector<std::pair<std::int64_t, double>>& points) {
    ORV_TRY_VOID(w.begin_seq(points.size()));
    for (const auto& [t, spot] : points) {
        ORV_TRY_VOID(w.begin_tuple(2));
        ORV_TRY_VOID(w.write_i64(t));
        ORV_TRY_VOID(w.write_f64(spot));
        ORV_TRY_VOID(w.end_tuple());
    }
    return w.end_seq();
}

const serde::StructDesc& custom_desc() {
    using C = CustomSpotOracle;
    static const serde::StructDesc d{"CustomSpotOracle",
                                     {serde::field<&C::tokens>("tokens"),
                                      serde::field_with<&C::spots_data, read_spots, write_spots>("spots_data")}};
    return d;
}

// [block, time, rate] rows.
Status read_rates(serde::Reader& r, std::vector<UniswapV3PoolExchangeRateRowData>& out) {
    // Each row is a three-item tuple: block number, UTC timestamp, exchange rate, in that order.
    return serde::read_seq_elements(r, [&](serde::Reader& e) -> Status {
        auto& row = out.emplace_back();
        return serde::read_tuple_elements(e, 3, [&](std::size_t i, serde::Reader& er) -> Status {
            if (i == 0) return read_block_u64(er, row.block_number);
            if (i == 1) return serde::read_utc_time(er, row.timestamp);
            return read_float(er, row.exchange_rate);
        });
    });
}

// This writes the tuples read_rates expects, keeping the stored row order.
Status write_rates(serde::Writer& w, const std::vector<UniswapV3PoolExchangeRateRowData>& rows) {
    ORV_TRY_VOID(w.begin_seq(rows.size()));
    for (const auto& row : rows) {
        ORV_TRY_VOID(w.begin_tuple(3));
        ORV_TRY_VOID(w.write_u64(row.block_number));
        ORV_TRY_VOID(serde::write_utc_time(w, row.timestamp));
        ORV_TRY_VOID(w.write_f64(row.exchange_rate));
        ORV_TRY_VOID(w.end_tuple());
    }
    return w.end_seq();
}

// The two sources that hold the runtime are read through these records (a runtime handle has
// no stand-in), and written from the sources themselves.
struct StoredHistorical {
    // A cache with a null fetcher and zero settings, and a placeholder info. The stored fields
    // replace them.
    RateCache cache{nullptr, 0, 0, false, 0};
    std::vector<UniswapV3PoolExchangeRateRowData> rates;
    HistoricalPoolInfo info = placeholder_historical_pool_info();
    // Optional, because read_runtime_handle fills it during the read. ReadHistorical dereferences
    // it afterwards.
    std::optional<StateRuntime> runtime;

    static const serde::StructDesc& serde_desc() {
        using H = StoredHistorical;
        // These names and this order match write_historical, so what it writes reads back through
        // this record.
        static const serde::StructDesc d{"HistoricalSpotOracle",
                                         {serde::field<&H::cache>("cache"),
                                          serde::field_with<&H::rates, read_rates, write_rates>("rates"),
                                          serde::field<&H::info>("info"),
                                          serde::field_with<&H::runtime, read_runtime_handle, write_runtime_member>("runtime")}};
        return d;
    }
};

struct StoredStochastic {
    PoolInfoKind info = placeholder_historical_pool_info();
    std::optional<StateRuntime> runtime;
    // A placeholder process with a placeholder pair and zero parameters, replaced by the stored
    // process.
    RandomProcess process = OUProcess{SpotProcessParams{placeholder_pair(), 0.0, 0.0, 0.0}, 0};
    NormalProcess normal_process;

    static const serde::StructDesc& serde_desc() {
        using S = StoredStochastic;
        static const serde::StructDesc d{
            "StochasticSpotOracle",
            {serde::field<&S::info>("info"),
             serde::field_with<&S::runtime, read_runtime_handle, write_runtime_member>("runtime"),
             serde::field<&S::process>("process"),
             serde::field<&S::normal_process>("normal_process")}};
        return d;
    }
};

// This writes the four fields of StoredHistorical's descriptor under the same names. The runtime
// is written straight from the source's StateRuntime rather than from an optional.
Status write_historical(serde::Writer& w, const HistoricalSpotOracle& v) {
    ORV_TRY_VOID(w.begin_struct("HistoricalSpotOracle", 4));
    ORV_TRY_VOID(w.field("cache"));
    ORV_TRY_VOID(serde::write_value(w, v.cache));
    ORV_TRY_VOID(w.field("rates"));
    ORV_TRY_VOID(write_rates(w, v.rates));
    ORV_TRY_VOID(w.field("info"));
    ORV_TRY_VOID(serde::write_value(w, v.info));
    ORV_TRY_VOID(w.field("runtime"));
    ORV_TRY_VOID(write_runtime_handle(w, v.runtime));
    return w.end_struct();
}

// This is the stochastic counterpart of write_historical, matching StoredStochastic's field names
// and order.
Status write_stochastic(serde::Writer& w, const StochasticSpotOracle& v) {
    ORV_TRY_VOID(w.begin_struct("StochasticSpotOracle", 4));
    ORV_TRY_VOID(w.field("info"));
    ORV_TRY_VOID(serde::write_value(w, v.info));
    ORV_TRY_VOID(w.field("runtime"));
    ORV_TRY_VOID(write_runtime_handle(w, v.runtime));
    ORV_TRY_VOID(w.field("process"));
    ORV_TRY_VOID(serde::write_value(w, v.process));
    ORV_TRY_VOID(w.field("normal_process"));
    ORV_TRY_VOID(serde::write_value(w, v.normal_process));
    return w.end_struct();
}

// One variant of the source choice; every variant carries its record.
template <std::size_t I, class Read, class Write>
serde::VariantDesc source_variant(std::string_view name, Read, Write) {
    serde::VariantDesc v;
    v.name = name;
    v.kind = serde::VariantKind::Newtype;
    v.read = [](serde::VariantAccess& va, void* obj, const serde::EnumDesc&, std::size_t) -> Status {
        return va.newtype([&](serde::Reader& r) -> Status {
            auto source = ORV_TRY(Read{}(r));
            static_cast<SpotSource*>(obj)->template emplace<I>(std::move(source));
            return {};
        });
    };
    v.write_content = [](serde::Writer& w, const void* obj) -> Status {
        return Write{}(w, std::get<I>(*static_cast<const SpotSource*>(obj)));
    };
    return v;
}

struct ReadCustom {
    serde::Res<CustomSpotOracle> operator()(serde::Reader& r) const {
        // The placeholder pair is overwritten by the stored tokens field.
        CustomSpotOracle out{placeholder_pair(), {}};
        ORV_TRY_VOID(serde::read_struct(r, custom_desc(), &out));
        return out;
    }
};
struct WriteCustom {
    Status operator()(serde::Writer& w, const CustomSpotOracle& v) const { return serde::write_struct(w, custom_desc(), &v); }
};
struct ReadHistorical {
    serde::Res<HistoricalSpotOracle> operator()(serde::Reader& r) const {
        StoredHistorical s;
        ORV_TRY_VOID(serde::read_value(r, s));
        // This relies on the read having filled runtime before it is moved into the source.
        return HistoricalSpotOracle{std::move(s.cache), std::move(s.rates), std::move(s.info), std::move(*s.runtime)};
    }
};
struct WriteHistorical {
    Status operator()(serde::Writer& w, const HistoricalSpotOracle& v) const { return write_historical(w, v); }
};
struct ReadStochastic {
    serde::Res<StochasticSpotOracle> operator()(serde::Reader& r) const {
        StoredStochastic s;
        ORV_TRY_VOID(serde::read_value(r, s));
        return StochasticSpotOracle{std::move(s.info), std::move(*s.runtime), std::move(s.process),
                                    std::move(s.normal_process)};
    }
};
struct WriteStochastic {
    Status operator()(serde::Writer& w, const StochasticSpotOracle& v) const { return write_stochastic(w, v); }
};

// Variant positions must follow SpotSource's alternative order (0 Custom, 1 Historical, 2
// Stochastic). The names are the tags in the stored form.
const serde::EnumDesc& source_desc() {
    static const serde::EnumDesc d{"SpotOracleKind",
                                   &serde::variant_index<SpotSource>,
                                   {source_variant<0>("Custom", ReadCustom{}, WriteCustom{}),
                                    source_variant<1>("Historical", ReadHistorical{}, WriteHistorical{}),
                                    source_variant<2>("Stochastic", ReadStochastic{}, WriteStochastic{})}};
    return d;
}

// ---- the oracle ---------------------------------------------------------------------------------

const serde::StructDesc& oracle_desc() {
    // processes and paths are stored as maps keyed by token pair, through their own serde types.
    static const serde::StructDesc d{"SpotOracle",
                                     {serde::field<&SpotOracle::numeraire>("numeraire"),
                                      serde::field<&SpotOracle::execution_mode>("execution_mode"),
                                      serde::field<&SpotOracle::tokens>("tokens"),
                                      serde::field<&SpotOracle::processes>("processes"),
                                      serde::field<&SpotOracle::paths>("paths")}};
    return d;
}

}  // namespace

serde::Res<std::string> spot_oracle_to_json(const SpotOracle& oracle) { return serde::to_json(oracle); }

serde::Res<SpotOracle> spot_oracle_from_json(std::string_view text) {
    // The oracle is built only inside the reader callback, so it is held in an optional until the
    // document has been read.
    std::optional<SpotOracle> out;
    Status st = serde::read_json_document(text, [&](serde::Reader& r) -> Status {
        out.emplace(ORV_TRY(serde::Serde<SpotOracle>::read_new(r)));
        return {};
    });
    // A failed read returns its status. Otherwise the callback has already filled out.
    if (!st) return std::move(st).error();
    return std::move(*out);
}

}  // namespace orv::sim

namespace orv::serde {

const EnumDesc& EnumOf<sim::ExecutionMode>::desc() {
    using E = sim::ExecutionMode;
    // Each mode is a unit variant stored by its name.
    static const EnumDesc d{"ExecutionMode",
                            &enum_index<E>,
                            {unit_value<E, E::Simulation>("Simulation"), unit_value<E, E::Backtest>("Backtest")}};
    return d;
}

Res<sim::RateCache> Serde<sim::RateCache>::read_new(Reader& r) {
    // A null fetcher and zero settings, all replaced by the fields listed in cache_desc.
    sim::RateCache out(nullptr, 0, 0, false, 0);
    ORV_TRY_VOID(read_struct(r, sim::cache_desc(), &out));
    return out;
}

Status Serde<sim::RateCache>::write(Writer& w, const sim::RateCache& v) { return write_struct(w, sim::cache_desc(), &v); }

Res<sim::SpotSource> Serde<sim::SpotSource>::read_new(Reader& r) {
    // The initial Custom value is only a placeholder. read_enum emplaces whichever variant the
    // stored tag names.
    sim::SpotSource out = sim::CustomSpotOracle{sim::placeholder_pair(), {}};
    ORV_TRY_VOID(read_enum(r, sim::source_desc(), &out));
    return out;
}

Status Serde<sim::SpotSource>::write(Writer& w, const sim::SpotSource& v) { return write_enum(w, sim::source_desc(), &v); }

Res<sim::SpotOracle> Serde<sim::SpotOracle>::read_new(Reader& r) {
    // The numeraire "_" and the empty collections are placeholders for the five stored fields.
    sim::SpotOracle out{sim::placeholder_symbol(), sim::ExecutionMode::Simulation, {}, {}, {}};
    ORV_TRY_VOID(read_struct(r, sim::oracle_desc(), &out));
    return out;
}

Status Serde<sim::SpotOracle>::write(Writer& w, const sim::SpotOracle& v) { return write_struct(w, sim::oracle_desc(), &v); }

}  // namespace orv::serde
