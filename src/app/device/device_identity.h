// The computer's record in "hello": the device key, stable hardware and
// Windows identifiers, names, edition, and the local address towards the
// service. Made anew for every connection; nothing fails: what cannot be
// read is left out.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/device/signer.h"
#include "protocol/msg.h"

namespace korvel::app {

// The record with the key, its kind, the identifiers, the programs found,
// the computer's and user's names, Windows, whether it is a virtual machine
// and whether this is a Remote Desktop session.
protocol::Device Identity(Signer& signer, const std::vector<std::string>& installed);

// The four WMI identifiers that passed the filter, and the maker and model.
std::pair<std::map<std::string, std::string>, std::string> wmiIDs();

// The local IP address from which the system would reach the server; "" on
// any failure.
std::string LocalIP(const std::string& server);

// The pure rules (exposed for tests).
// The value a query gives: the first of its objects' values (printed as
// text, a null as "<nil>") that is not empty once trimmed.
std::string firstValue(const std::vector<std::string>& values);
// Whether a WMI identifier is a real one, not a placeholder of the maker.
bool keepID(const std::string& value);
// The Windows text from the product name and the build.
std::string windowsText(const std::string& productName, const std::string& build);
// Whether the maker and model name a virtual machine.
bool isVM(const std::string& makerModel);
// host:port for a server address ("" when it names no host).
std::string dialAddress(const std::string& server);

}  // namespace korvel::app
