// The texts of every query, by the query's name: its GraphQL document and its SQL request. The
// tests validate every document against the service's schema, run it on the test service, and
// render every template next to Jinja2; a new query adds its line in catalog.cpp.
#pragma once

#include <string_view>
#include <vector>

#include "ledra/queries/frame.hpp"

namespace orv::ledra {

struct QueryTexts {
    std::string_view name;
    std::string_view document;
    const SqlRequest* request = nullptr;
};

const std::vector<QueryTexts>& query_texts();

}  // namespace orv::ledra
