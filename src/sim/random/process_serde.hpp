// Stored forms of the random processes of stochastic spot sources:
//   generator state  {"state": S, "increment": I}    (record "Lcg128Xsl64"; both bare 128-bit
//                    integers, written and read digit for digit so a run read back continues
//                    the same draws)
//   NormalProcess    {"rng": G, "config": {"mean": M, "std": D}, "use_antithetic_variates": B}
//   process choice   {"Wgn": {"rng", "config", "current_timestamp"}}, {"Gbm": ...} or
//                    {"OU": {"config", "current_timestamp"}}; each configuration
//                    {"pair": "A/B", "s0", "mean", "vol"} under the record name of its kind
//                    (WGNProcessConfigCalibrated, GBMProcessConfigCalibrated, OUProcessConfig)
// Floats are written as null when not finite, and null reads back as NaN, so that every written
// process reads back.
#pragma once

#include "serde/describe.hpp"
#include "sim/random/process.hpp"

namespace orv::serde {

template <>
struct Serde<Pcg64> {
    static Status read(Reader& r, Pcg64& out);
    static Status write(Writer& w, const Pcg64& v);
};

template <>
struct Serde<sim::NormalProcessConfig> {
    static Status read(Reader& r, sim::NormalProcessConfig& out);
    static Status write(Writer& w, const sim::NormalProcessConfig& v);
};

template <>
struct Serde<sim::NormalProcess> {
    static Status read(Reader& r, sim::NormalProcess& out);
    static Status write(Writer& w, const sim::NormalProcess& v);
};

template <>
struct Serde<sim::WGNProcess> {
    static Status read(Reader& r, sim::WGNProcess& out);
    static Status write(Writer& w, const sim::WGNProcess& v);
};
template <>
struct Serde<sim::GBMProcess> {
    static Status read(Reader& r, sim::GBMProcess& out);
    static Status write(Writer& w, const sim::GBMProcess& v);
};
template <>
struct Serde<sim::OUProcess> {
    static Status read(Reader& r, sim::OUProcess& out);
    static Status write(Writer& w, const sim::OUProcess& v);
};

template <>
inline constexpr bool kReadsNew<sim::RandomProcess> = true;
template <>
struct Serde<sim::RandomProcess> {
    static Res<sim::RandomProcess> read_new(Reader& r);
    static Status read(Reader& r, sim::RandomProcess& out) {
        out = ORV_TRY(read_new(r));
        return {};
    }
    static Status write(Writer& w, const sim::RandomProcess& v);
};

}  // namespace orv::serde
