#include "ledra/queries/frame.hpp"

#include "ledra/access/sql_template.hpp"
#include "log/log.hpp"

namespace orv::ledra {

const serde::StructDesc& NoVariables::serde_desc() {
    static const serde::StructDesc d{"NoVariables", {}};
    return d;
}

QueryResult<RenderedSql> render_sql_request(const SqlConnection& connection, const SqlRequest& request,
                                            serde::Object context) {
    PreparedQuery prepared =
        ORV_TRY(render_sql_template(request.postgres_template, request.starrocks_template, connection));
    RenderedSql out;
    out.pool = prepared.pool;
    out.sql = ORV_TRY(render_with_db_context(prepared.engine, *prepared.pool, std::move(context)));
    ORV_EVENT(log::Level::debug, request.log_target,
              std::string(request.label) + " request =\n" + out.sql + "\n");
    return out;
}

}  // namespace orv::ledra
