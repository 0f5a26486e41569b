#pragma once

// The plain reasons of file errors, for reading and writing alike.

#include <string>
#include <system_error>

namespace quillfen {

// A short plain-language text for an errno value met while reading or writing files.
std::string describe_file_error(int error_number);

// The same for an error of the standard library's file functions.
std::string describe_error_code(const std::error_code& error);

}  // namespace quillfen
