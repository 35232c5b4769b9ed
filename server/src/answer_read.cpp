/*
 * Starts an asynchronous read and, once it finishes, replies through http::answer_of, which turns
 * a rethrown db::Error or an ApiError from `answer` into the error response.
 */
#include "answer_read.hpp"

namespace velmora {

void answer_read(db::Database& db, const http::Request& request, http::Reply reply, const db::Statement& statement,
                 const db::Params& params, std::function<http::Response(const db::Rows&)> answer) {
    db.read(statement, params,
            [&request, reply = std::move(reply), answer = std::move(answer)](db::RowsOrError result) {
                reply(http::answer_of(request, [&] {
                    if (auto* error = std::get_if<db::Error>(&result)) throw *error;
                    return answer(std::get<db::Rows>(result));
                }));
            });
}

}  // namespace velmora
