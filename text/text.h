// Small text helpers on UTF-8 strings shared by every subsystem of the log server.
// Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrel::text {

// Removes white space as Unicode defines it (blanks, tabs, line ends, U+00A0, U+3000, ...)
// from both ends.
std::string trim(std::string_view text);
// trim() without a copy when both ends are plain ASCII (the usual case in logs); other texts
// go through the full trim into storage, and the view then points into storage.
std::string_view trim_view(std::string_view text, std::string& storage);
// Upper/lower case of the ASCII letters; other characters stay as they are.
std::string upper_ascii(std::string_view text);
std::string lower_ascii(std::string_view text);
// Length in bytes (1 to 4) of the well-formed UTF-8 sequence at the start of text, or 0 when
// text is empty or starts with none: no overlong forms, no surrogates, nothing above U+10FFFF.
// Stores the sequence's code point in *code_point when given. Every UTF-8 check of the log
// server is built on this one.
std::size_t utf8_sequence_length(std::string_view text, char32_t* code_point = nullptr);
// True when text is valid UTF-8 (a well-formed sequence after another up to its end).
bool is_valid_utf8(std::string_view text);
// C0 control characters, DEL and the C1 control characters (U+0080 to U+009F).
bool is_control_character(char32_t code_point);
// Number of code points of valid UTF-8 text (each byte of an invalid sequence counts as one).
std::size_t utf8_length(std::string_view text);
// The first n code points of the text.
std::string utf8_prefix(std::string_view text, std::size_t n);
// Drops every byte sequence that is not valid UTF-8.
std::string utf8_drop_invalid(std::string_view text);
// Replaces every line feed by a blank.
std::string line_feeds_to_blanks(std::string_view text);
bool is_ascii_digits(std::string_view text);

}  // namespace kavrel::text
