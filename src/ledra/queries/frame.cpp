/*
 * Holds the non-template helpers of the query frame: turning a SqlRequest and context into
 * rendered SQL on a chosen pool, and filling a context with bound and paging keys in the names
 * each template expects.
 */
#include "ledra/queries/frame.hpp"

#include "ledra/access/conversions.hpp"
#include "ledra/access/sql_template.hpp"
#include "log/log.hpp"

namespace orv::ledra {

const serde::StructDesc& NoVariables::serde_desc() {
    // Built once on first use; a descriptor with no fields.
    static const serde::StructDesc d{"NoVariables", {}};
    return d;
}

QueryResult<RenderedSql> render_sql_request(const SqlConnection& connection, const SqlRequest& request,
                                            serde::Object context) {
    // starrocks_only requests go only through prepare_starrocks_template; all others let
    // render_sql_template choose between the two templates.
    PreparedQuery prepared =
        ORV_TRY(request.starrocks_only
                    ? prepare_starrocks_template(request.starrocks_template, connection)
                    : render_sql_template(request.postgres_template, request.starrocks_template, connection));
    RenderedSql out;
    out.pool = prepared.pool;
    // The context is moved in and cannot be reused. The pool pointer is kept so that the same pool
    // later runs the statement.
    out.sql = ORV_TRY(render_with_db_context(prepared.engine, *prepared.pool, std::move(context)));
    ORV_EVENT(log::Level::debug, request.log_target,
              std::string(request.label) + " request =\n" + out.sql + "\n");
    return out;
}

void put_bound(serde::Object& context, const std::optional<BlockNumberOrTimestamp>& bound, std::string_view block_key,
               std::string_view time_key) {
    if (!bound) return;
    // A block number is stored as a number; any other bound is a timestamp, stored as its UTC
    // text.
    if (const auto* block = std::get_if<std::uint64_t>(&*bound))
        context[std::string(block_key)] = serde::Value(*block);
    else
        context[std::string(time_key)] = serde::Value(*option_time_to_string(bound));
}

void put_paging(serde::Object& context, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
    // For example, limit 10 with offset 20 gives limit 10 and offset 20; offset 20 alone gives
    // limit 4294967295 and offset 20; limit 10 alone gives only limit 10; neither gives no key.
    if (offset) {
        context["offset"] = serde::Value(std::uint64_t{*offset});
        context["limit"] = serde::Value(std::uint64_t{limit.value_or(UINT32_MAX)});
    } else if (limit) {
        context["limit"] = serde::Value(std::uint64_t{*limit});
    }
}

}  // namespace orv::ledra
