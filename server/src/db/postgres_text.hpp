/*
 * Turns each bound value into the text libpq takes: a string as it is, an integer in decimal, and
 * any other value into a null pointer, which PostgreSQL reads as NULL.
 */
#pragma once
// Statement parameters in PostgreSQL's text format: a null pointer for SQL NULL.
#include <string>
#include <vector>

#include "db/database.hpp"

namespace velmora::db {

struct TextParams {
    explicit TextParams(const Params& params) : texts(params.size()), values(params.size(), nullptr) {
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (auto s = std::get_if<std::string>(&params[i])) {
                texts[i] = *s;
                // Each entry of values points into texts, so it is valid only while this
                // TextParams lives.
                values[i] = texts[i].c_str();
            } else if (auto n = std::get_if<std::int64_t>(&params[i])) {
                texts[i] = std::to_string(*n);
                values[i] = texts[i].c_str();
            }
        }
    }
    std::vector<std::string> texts;
    std::vector<const char*> values;
};

}  // namespace velmora::db
