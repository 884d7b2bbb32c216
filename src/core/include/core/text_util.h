#pragma once
// Small text helpers shared by the settings, account, file and sealing code.
#include <string>
#include <string_view>

namespace qz {

// The system's wording of an errno value ("No such file or directory").
std::string errno_text(int err);

// Empty once Unicode white space is trimmed away. Text that is not UTF-8 is never blank.
bool is_blank(std::string_view text);

// The address without any "/" at its end.
std::string_view without_trailing_slashes(std::string_view url);

}  // namespace qz
