// What the CMOS bytes, ports and platform registers the two modules read or write mean to them,
// bit by bit: one table, rendered as the README's reference section (a test keeps the README
// equal to it) and, for the values a board starts with, as the account's header lines.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace peisim {

// Markdown: the table of every byte and register, with the modules that use it.
std::string RenderBoardBytesTable();

// For the initial state of a trace: one line for each CMOS byte and register the modules read,
// saying what its value there will make them do.
std::vector<std::string> DescribeBoardBytes(const nlohmann::ordered_json& initial);

}  // namespace peisim
