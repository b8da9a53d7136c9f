// Which Windows session the agent runs in, and which session's desktop the
// desktop operations should target when the agent has no desktop of its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace korvel::win32 {

// "MySession": the session of the agent's own process.
std::uint32_t MySession();

// "DesktopSession": the chosen session, and the candidates when no single
// one could be chosen (null when empty).
std::tuple<std::uint32_t, std::optional<std::vector<std::uint32_t>>> DesktopSession(std::vector<std::string> names);

// The chooser: among candidates, the one session that runs one of names,
// else the one that runs Explorer, else the one that is active; 0 when no
// single one is left.
std::uint32_t PickSession(const std::vector<std::uint32_t>& candidates, const std::map<std::uint32_t, bool>& active,
                          const std::map<std::uint32_t, std::vector<std::string>>& running,
                          const std::vector<std::string>& names);

// The decimal digits of text in order, every other character passed over.
std::uint32_t digitsNumber(const std::string& text);

}  // namespace korvel::win32
