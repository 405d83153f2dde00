/*
 * Moves the random spot processes and their noise source in and out of the serde layer through
 * descriptors. Each struct gets one descriptor, built on first use, that lists its named fields
 * with their reader and writer, and the Serde specializations at the end only hand those
 * descriptors to read_struct or write_struct. The generator is read into a plain state/increment
 * pair and rebuilt with the Pcg64 constructor, so its draws continue from where they were written.
 * The process variant is read as an enum: the tag picks an alternative, which starts from a fixed
 * value and is then filled field by field.
 */
#include "sim/random/process_serde.hpp"

#include <utility>

#include "serde/base_types.hpp"
#include "sim/market_data/pool_info_serde.hpp"

namespace orv::sim {
namespace {

using serde::Status;

// Plain copy of the generator's two 128-bit words, so the descriptor can name members; Pcg64 is
// reached only through state() and increment() and rebuilt through its constructor.
struct RngState {
    unsigned __int128 state = 0;
    unsigned __int128 increment = 1;
};

// Adapters with the signature field_with expects, routing the 128-bit words through the reader's
// and writer's own u128 calls.
Status read_u128_member(serde::Reader& r, unsigned __int128& out) { return r.read_u128(out); }
Status write_u128_member(serde::Writer& w, const unsigned __int128& v) { return w.write_u128(v); }

// These two keep the header's null rule on the read side through read_f64_or_null; writes pass
// every double, finite or not, to write_f64.
Status read_float(serde::Reader& r, double& out) { return serde::read_f64_or_null(r, out); }
Status write_float(serde::Writer& w, const double& v) { return w.write_f64(v); }

// The record name and field names are the stored form, so renaming any of them stops anything
// already written from reading back.
const serde::StructDesc& rng_desc() {
    static const serde::StructDesc d{"Lcg128Xsl64",
                                     {serde::field_with<&RngState::state, read_u128_member, write_u128_member>("state"),
                                      serde::field_with<&RngState::increment, read_u128_member, write_u128_member>(
                                          "increment")}};
    return d;
}

// Both fields go through the float adapters, so a non-finite std that was written as null reads
// back, and sample() then yields NaN for it.
const serde::StructDesc& normal_config_desc() {
    static const serde::StructDesc d{"NormalProcessConfig",
                                     {serde::field_with<&NormalProcessConfig::mean, read_float, write_float>("mean"),
                                      serde::field_with<&NormalProcessConfig::std, read_float, write_float>("std")}};
    return d;
}

// rng and config use the Serde specializations below; the antithetic flag is stored too, so a
// restored noise source keeps negating its draws.
const serde::StructDesc& normal_desc() {
    static const serde::StructDesc d{"NormalProcess",
                                     {serde::field<&NormalProcess::rng>("rng"),
                                      serde::field<&NormalProcess::config>("config"),
                                      serde::field<&NormalProcess::use_antithetic_variates>("use_antithetic_variates")}};
    return d;
}

// The three configurations share one layout and differ by the name their messages carry.
template <const char* Name>
struct Config {
    // One static per instantiation, so each of the three names gets its own descriptor with
    // identical fields.
    static const serde::StructDesc& desc() {
        static const serde::StructDesc d{Name,
                                         {serde::field<&SpotProcessParams::pair>("pair"),
                                          serde::field_with<&SpotProcessParams::s0, read_float, write_float>("s0"),
                                          serde::field_with<&SpotProcessParams::mean, read_float, write_float>("mean"),
                                          serde::field_with<&SpotProcessParams::vol, read_float, write_float>("vol")}};
        return d;
    }
    // Adapters that let a process descriptor store its config under the kind's own record name,
    // although all three config types are SpotProcessParams.
    static Status read(serde::Reader& r, SpotProcessParams& out) { return serde::read_struct(r, desc(), &out); }
    static Status write(serde::Writer& w, const SpotProcessParams& v) { return serde::write_struct(w, desc(), &v); }
};

// Named arrays rather than literals, because a string literal cannot be a template argument; each
// text is the record name of one stored configuration.
constexpr char kWgnConfig[] = "WGNProcessConfigCalibrated";
constexpr char kGbmConfig[] = "GBMProcessConfigCalibrated";
constexpr char kOuConfig[] = "OUProcessConfig";
using WgnConfig = Config<kWgnConfig>;
using GbmConfig = Config<kGbmConfig>;
using OuConfig = Config<kOuConfig>;

// Same three fields as gbm_desc under another name; each kind uses its own Config instantiation,
// so the nested record name matches the kind.
const serde::StructDesc& wgn_desc() {
    static const serde::StructDesc d{
        "WGNProcess",
        {serde::field<&WGNProcess::rng>("rng"),
         serde::field_with<&WGNProcess::config, WgnConfig::read, WgnConfig::write>("config"),
         serde::field<&WGNProcess::current_timestamp>("current_timestamp")}};
    return d;
}

const serde::StructDesc& gbm_desc() {
    static const serde::StructDesc d{
        "GBMProcess",
        {serde::field<&GBMProcess::rng>("rng"),
         serde::field_with<&GBMProcess::config, GbmConfig::read, GbmConfig::write>("config"),
         serde::field<&GBMProcess::current_timestamp>("current_timestamp")}};
    return d;
}

// OUProcess holds no generator, so its stored form has only config and current_timestamp.
const serde::StructDesc& ou_desc() {
    static const serde::StructDesc d{
        "OUProcess",
        {serde::field_with<&OUProcess::config, OuConfig::read, OuConfig::write>("config"),
         serde::field<&OUProcess::current_timestamp>("current_timestamp")}};
    return d;
}

// What a configuration holds until its pair is read (the pair is required, so a finished read
// has replaced it).
SpotProcessParams placeholder_params() { return SpotProcessParams{placeholder_pair(), 0.0, 0.0, 0.0}; }

// Starting values for the alternative that the enum tag selects; the field reads then overwrite
// them.
WGNProcess placeholder_wgn() { return WGNProcess{Pcg64(), placeholder_params(), 0}; }
GBMProcess placeholder_gbm() { return GBMProcess{Pcg64(), placeholder_params(), 0}; }
OUProcess placeholder_ou() { return OUProcess{placeholder_params(), 0}; }

// The entries follow RandomProcess's alternative order 0, 1, 2, which variant_index reports when
// writing; Wgn, Gbm and OU are the stored keys.
const serde::EnumDesc& process_desc() {
    static const serde::EnumDesc d{"StochasticProcess",
                                   &serde::variant_index<RandomProcess>,
                                   {serde::newtype_from<RandomProcess, 0, placeholder_wgn>("Wgn"),
                                    serde::newtype_from<RandomProcess, 1, placeholder_gbm>("Gbm"),
                                    serde::newtype_from<RandomProcess, 2, placeholder_ou>("OU")}};
    return d;
}

}  // namespace
}  // namespace orv::sim

namespace orv::serde {

// Reads into RngState first because Pcg64 exposes no settable members; a failed read returns
// before out is assigned, so out is left as it was.
Status Serde<Pcg64>::read(Reader& r, Pcg64& out) {
    sim::RngState s;
    ORV_TRY_VOID(read_struct(r, sim::rng_desc(), &s));
    out = Pcg64(s.state, s.increment);
    return {};
}

// Copies state() and increment() into RngState, so one descriptor serves both directions.
Status Serde<Pcg64>::write(Writer& w, const Pcg64& v) {
    const sim::RngState s{v.state(), v.increment()};
    return write_struct(w, sim::rng_desc(), &s);
}

Status Serde<sim::NormalProcessConfig>::read(Reader& r, sim::NormalProcessConfig& out) {
    return read_struct(r, sim::normal_config_desc(), &out);
}
Status Serde<sim::NormalProcessConfig>::write(Writer& w, const sim::NormalProcessConfig& v) {
    return write_struct(w, sim::normal_config_desc(), &v);
}

Status Serde<sim::NormalProcess>::read(Reader& r, sim::NormalProcess& out) {
    return read_struct(r, sim::normal_desc(), &out);
}
Status Serde<sim::NormalProcess>::write(Writer& w, const sim::NormalProcess& v) {
    return write_struct(w, sim::normal_desc(), &v);
}

Status Serde<sim::WGNProcess>::read(Reader& r, sim::WGNProcess& out) { return read_struct(r, sim::wgn_desc(), &out); }
Status Serde<sim::WGNProcess>::write(Writer& w, const sim::WGNProcess& v) { return write_struct(w, sim::wgn_desc(), &v); }
Status Serde<sim::GBMProcess>::read(Reader& r, sim::GBMProcess& out) { return read_struct(r, sim::gbm_desc(), &out); }
Status Serde<sim::GBMProcess>::write(Writer& w, const sim::GBMProcess& v) { return write_struct(w, sim::gbm_desc(), &v); }
Status Serde<sim::OUProcess>::read(Reader& r, sim::OUProcess& out) { return read_struct(r, sim::ou_desc(), &out); }
Status Serde<sim::OUProcess>::write(Writer& w, const sim::OUProcess& v) { return write_struct(w, sim::ou_desc(), &v); }

// out is an OU value only so the variant exists; read_enum goes through process_desc, whose
// entries build the alternative named by the tag. On failure the error is returned instead of the
// value.
Res<sim::RandomProcess> Serde<sim::RandomProcess>::read_new(Reader& r) {
    sim::RandomProcess out = sim::placeholder_ou();
    ORV_TRY_VOID(read_enum(r, sim::process_desc(), &out));
    return out;
}

// Writes a one-key object keyed by the active alternative's tag.
Status Serde<sim::RandomProcess>::write(Writer& w, const sim::RandomProcess& v) {
    return write_enum(w, sim::process_desc(), &v);
}

}  // namespace orv::serde
