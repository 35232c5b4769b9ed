#pragma once
// Reads on PostgreSQL that never block a thread: each connection runs in libpq's pipeline mode
// and its socket is watched by the network loop, so one backend wake-up answers every statement
// queued since the last one.
#include <memory>
#include <string>

#include "db/database.hpp"

namespace velmora::db {

std::unique_ptr<Reads> make_postgres_reads(asio::io_context& io, const std::string& conninfo,
                                           std::size_t connections);

}  // namespace velmora::db
