/*
 * Builds the field descriptions that the serde framework uses to write each query's GraphQL
 * variables object. Each member is paired with the key its query text uses. Every serde_desc
 * returns a reference to a function-local static, so the description is built on the first call
 * and shared by every later write. The order of each field list is the order of the keys in the
 * written object, so reordering entries changes the request text.
 */
#include "ledra/records/graphql_variables.hpp"

namespace orv::ledra {

using serde::field;

const serde::StructDesc& TokenInfoVariables::serde_desc() {
    using R = TokenInfoVariables;
    // The C++ member `blockchain` goes out under the key "_blockchain", the name in the query
    // text; every other key in this file equals its member name.
    static const serde::StructDesc d{"TokenInfoVariables",
                                     {field<&R::blockchain>("_blockchain"), field<&R::descriptor>("descriptor")}};
    return d;
}

const serde::StructDesc& AllTokenInfoVariables::serde_desc() {
    // A single key, so the object is {"_blockchain": ...} and nothing else.
    static const serde::StructDesc d{"AllTokenInfoVariables", {field<&AllTokenInfoVariables::blockchain>("_blockchain")}};
    return d;
}

const serde::StructDesc& BlocksFromIntervalVariables::serde_desc() {
    using R = BlocksFromIntervalVariables;
    // All five keys are listed even though begin, end, limit and offset are optionals, so a query
    // without bounds still carries every key.
    static const serde::StructDesc d{"BlocksFromIntervalVariables",
                                     {field<&R::blockchain>("_blockchain"), field<&R::begin>("begin"),
                                      field<&R::end>("end"), field<&R::limit>("limit"), field<&R::offset>("offset")}};
    return d;
}

const serde::StructDesc& CompoundV2GlobalsVariables::serde_desc() {
    using R = CompoundV2GlobalsVariables;
    // No blockchain key here: the Compound globals query takes only the two optional bounds.
    static const serde::StructDesc d{"CompoundV2GlobalsVariables", {field<&R::begin>("begin"), field<&R::end>("end")}};
    return d;
}

const serde::StructDesc& CompoundV2MarketCallsVariables::serde_desc() {
    using R = CompoundV2MarketCallsVariables;
    // markets is a vector and goes out as an array of strings; begin is a required string here,
    // while end, limit and offset may be absent.
    static const serde::StructDesc d{"CompoundV2MarketCallsVariables",
                                     {field<&R::markets>("markets"), field<&R::begin>("begin"), field<&R::end>("end"),
                                      field<&R::limit>("limit"), field<&R::offset>("offset")}};
    return d;
}

const serde::StructDesc& CompoundV2MarketBorrowIndexVariables::serde_desc() {
    using R = CompoundV2MarketBorrowIndexVariables;
    // market and event_type are required strings; only `at` may be absent.
    static const serde::StructDesc d{"CompoundV2MarketBorrowIndexVariables",
                                     {field<&R::market>("market"), field<&R::event_type>("event_type"),
                                      field<&R::at>("at")}};
    return d;
}

const serde::StructDesc& CompoundV2MarketSnapshotVariables::serde_desc() {
    using R = CompoundV2MarketSnapshotVariables;
    // exclusive_upper_bound is a plain bool defaulting to false, so it is always sent as true or
    // false and never as an absent value.
    static const serde::StructDesc d{"CompoundV2MarketSnapshotVariables",
                                     {field<&R::market>("market"),
                                      field<&R::exclusive_upper_bound>("exclusive_upper_bound"), field<&R::at>("at")}};
    return d;
}

const serde::StructDesc& UniswapV3PoolInfoVariables::serde_desc() {
    static const serde::StructDesc d{"UniswapV3PoolInfoVariables", {field<&UniswapV3PoolInfoVariables::contract>("contract")}};
    return d;
}

const serde::StructDesc& UniswapV3PoolSeriesVariables::serde_desc() {
    using R = UniswapV3PoolSeriesVariables;
    // The calls and exchange-rate variables are aliases of this type, so this one description
    // fixes the arguments of all three queries; a change here changes every one of them.
    static const serde::StructDesc d{"UniswapV3PoolSeriesVariables",
                                     {field<&R::contract>("contract"), field<&R::begin>("begin"), field<&R::end>("end"),
                                      field<&R::limit>("limit"), field<&R::offset>("offset")}};
    return d;
}

const serde::StructDesc& UniswapV3PoolSlot0DataVariables::serde_desc() {
    using R = UniswapV3PoolSlot0DataVariables;
    static const serde::StructDesc d{"UniswapV3PoolSlot0DataVariables",
                                     {field<&R::contract>("contract"), field<&R::at>("at")}};
    return d;
}

const serde::StructDesc& UniswapV3TokenPairPoolsVariables::serde_desc() {
    using R = UniswapV3TokenPairPoolsVariables;
    // token0 is required and token1 optional, so a query may name a single token.
    static const serde::StructDesc d{"UniswapV3TokenPairPoolsVariables",
                                     {field<&R::token0>("token0"), field<&R::token1>("token1")}};
    return d;
}

const serde::StructDesc& UniswapV3PoolLiquidityPositionsVariables::serde_desc() {
    using R = UniswapV3PoolLiquidityPositionsVariables;
    // Unlike the slot0 variables, `at` is a required string here, so it is always sent with a
    // value.
    static const serde::StructDesc d{"UniswapV3PoolLiquidityPositionsVariables",
                                     {field<&R::contract>("contract"), field<&R::at>("at")}};
    return d;
}

}  // namespace orv::ledra
