// The app name as the Android asset packager (aapt, aapt2) reads it: in the
// text of a <string> resource and in an attribute of the manifest. Both are
// XML first; the packager then resolves its own backslash escapes, takes a
// value that begins with "@" or "?" for a reference, and, in a string
// resource alone, drops double quotes (the text between them kept as it
// is), joins runs of white space outside them into one blank, trims the
// ends and refuses a bare apostrophe.
#pragma once

#include <string>
#include <string_view>

namespace project {

// The name as the text of a <string> resource, XML-escaped, that the packager
// reads back as the name: the apostrophe and the double quote after a
// backslash, the backslash doubled, a leading "@" or "?" escaped, a line feed
// and a tab as "\n" and "\t", any other control character as "\uXXXX"; a
// name whose white space the packager would join or trim stands in double
// quotes.
std::string encode_android_string(std::string_view name);
// The value that the packager makes of the text of a <string> resource.
std::string decode_android_string(std::string_view xml_text);

// The same for the value of a manifest attribute, where white space and
// double quotes are kept and the apostrophe needs no escape.
std::string encode_android_attribute(std::string_view name);
std::string decode_android_attribute(std::string_view xml_text);

}  // namespace project
