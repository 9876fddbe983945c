#pragma once
// Build-time helpers shared by the asset embedder (tools/embed_assets) and the tests: finding the
// inline scripts of an HTML page and writing the policy source that allows one script.

#include <string>
#include <string_view>
#include <vector>

namespace dravik::shell {

// The exact text between the opening and closing tag of every <script> without a src attribute,
// in document order. Comments are skipped; a script left open runs to the end of the text.
std::vector<std::string_view> inline_scripts(std::string_view html);

// "'sha256-" + base64 of the SHA-256 digest + "'" (53 characters), as a policy source.
std::string script_hash_source(std::string_view script_text);

}  // namespace dravik::shell
