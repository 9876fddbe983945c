#pragma once
// Content security policy text: parsed into its directives so that the sources a served page
// may run can be added to "script-src", then written back.

#include <string>
#include <string_view>
#include <vector>

namespace dravik::shell {

class ContentSecurityPolicy {
public:
    struct Directive {
        std::string name;
        std::vector<std::string> sources;
    };

    // Directives separated by ';', name and sources by blanks; empty directives are dropped and a
    // repeated directive keeps its first occurrence, as browsers read it.
    static ContentSecurityPolicy parse(std::string_view text);

    // Appends sources to a directive, creating it at the end when the policy lacks it; a source
    // the directive already has is not repeated.
    void add_sources(std::string_view directive, const std::vector<std::string_view>& sources);

    const std::vector<Directive>& directives() const { return m_directives; }
    const Directive* find(std::string_view name) const;

    // "name source source; name source;": every directive ends with ';'.
    std::string to_string() const;

private:
    std::vector<Directive> m_directives;
};

// The policy of one served page: the configured policy with the page's script hashes added.
std::string policy_for_page(std::string_view policy, const std::vector<std::string_view>& script_hashes);

}  // namespace dravik::shell
