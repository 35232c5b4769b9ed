#pragma once
// Answers built from one database read, with no thread held while the database works: the busiest
// reads (the signed-in account, the pricing) are answered this way.
#include <functional>

#include "db/database.hpp"
#include "http/router.hpp"

namespace velmora {

// Replies to `request` with what `answer` makes of the statement's rows. A failed read, or an
// ApiError thrown by `answer`, becomes the error answer.
void answer_read(db::Database& db, const http::Request& request, http::Reply reply, const db::Statement& statement,
                 const db::Params& params, std::function<http::Response(const db::Rows&)> answer);

}  // namespace velmora
