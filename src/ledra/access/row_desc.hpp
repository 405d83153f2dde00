// Row descriptions: which column of a query's select list fills which member of its row
// record, and how the column is read. A query's rows are then decoded by `decode_row` with no
// code of the query's own:
//
//     static const RowDesc<BlockInfo> desc{{
//         column<&BlockInfo::number, get_u64_from_i64>(0, "number"),
//         column<&BlockInfo::timestamp>(1, "timestamp"),      // the member type's getter
//     }};
//     auto rows = query_rows(connection, templates, params, desc);
//
// A getter is any function `GetResult<V>(const DbRow&, std::size_t position)`; without one, the
// getter of the member's type is used (row.hpp). A column that does not fit its getter is a
// row-decoding error naming the column, and the first one ends the row.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "ledra/access/db_error.hpp"
#include "ledra/access/error.hpp"
#include "ledra/access/row.hpp"

namespace orv::ledra {

template <class Row>
struct RowColumn {
    std::size_t position = 0;
    std::string_view name;  // the column's name in the select list
    Result<void, RowError> (*read)(const DbRow& row, std::size_t position, Row& out) = nullptr;
};

template <class Row>
struct RowDesc {
    std::vector<RowColumn<Row>> columns;
    // Steps that need more than one column or the record as a whole, run after the columns.
    Result<void, RowError> (*finish)(const DbRow& row, Row& out) = nullptr;
};

namespace row_detail {
template <class M>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
    using Class = C;
    using Value = V;
};
template <auto M, auto Get>
Result<void, RowError> read_member(const DbRow& row, std::size_t position, typename MemberOf<decltype(M)>::Class& out) {
    auto v = Get(row, position);
    if (!v) return Unexpected(std::move(v).error());
    out.*M = std::move(*v);
    return {};
}
}  // namespace row_detail

template <auto M, auto Get = &ColumnGet<typename row_detail::MemberOf<decltype(M)>::Value>::get>
RowColumn<typename row_detail::MemberOf<decltype(M)>::Class> column(std::size_t position, std::string_view name) {
    return {position, name, &row_detail::read_member<M, Get>};
}

template <class Row>
GetResult<Row> decode_row(const DbRow& row, const RowDesc<Row>& desc) {
    Row out{};
    for (const RowColumn<Row>& c : desc.columns) {
        auto st = c.read(row, c.position, out);
        if (!st) return Unexpected(std::move(st).error());
    }
    if (desc.finish) {
        auto st = desc.finish(row, out);
        if (!st) return Unexpected(std::move(st).error());
    }
    return out;
}

// One item of a row stream through a decoder: the client's error as it is, a decoder's error
// as "FaillibleIteratorError: {its text}".
template <class Row, class Decode>
Result<Row, LedraError> map_stream_row(Result<DbRow, DbError> item, Decode&& decode) {
    if (!item) return item.error().to_ledra();
    GetResult<Row> row = decode(*item);
    if (!row) return faillible_iterator_error(row.error().to_string());
    return std::move(*row);
}

template <class Row>
Result<Row, LedraError> map_stream_row(Result<DbRow, DbError> item, const RowDesc<Row>& desc) {
    return map_stream_row<Row>(std::move(item), [&](const DbRow& r) { return decode_row(r, desc); });
}

}  // namespace orv::ledra
