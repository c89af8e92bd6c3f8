// What the pieces of the simulated az share: output, the current
// subscription, the argument spellings, the catalogue and resource-group
// lookups, and the handlers that the command table in az.cpp names.
#pragma once

#include <string>
#include <vector>

#include "cloudsim/cli.h"

namespace skerrymoor::cloudsim::az {

// az compares names of locations, sizes and groups without regard to case.
std::string Lower(std::string s);

// Applies --query and the output format, as every az command does.
Outcome Print(const Parsed& p, const Json& value);

// The id of the current subscription.
std::string SubId(Context& c);

// The value of an option given by its long or short name.
std::string RgArg(const Parsed& p);
std::string NameArg(const Parsed& p);
std::string LocationArg(const Parsed& p);

// The resource group of the current subscription, or nullptr.
Json* FindGroup(Context& c, const std::string& name);
Outcome GroupNotFound(const std::string& name);

// az_catalog.cpp
const Json* FindLocation(Context& c, const std::string& name);
Outcome BadLocation(const std::string& name);
bool SizeIn(Context& c, const std::string& size, const std::string& location);
const Json* FindSize(Context& c, const std::string& size);
std::vector<std::string> UrnParts(const std::string& urn);
const Json* FindImage(Context& c, const std::string& image);
Outcome ListLocations(Context& c, const Parsed& p);
Outcome ListSkus(Context& c, const Parsed& p);
Outcome ListSizes(Context& c, const Parsed& p);
Outcome ImageList(Context& c, const Parsed& p);
Outcome ImageShow(Context& c, const Parsed& p);

// az_vms.cpp
Outcome VmList(Context& c, const Parsed& p);
Outcome VmShow(Context& c, const Parsed& p);
Outcome VmCreate(Context& c, const Parsed& p);
Outcome OpenPort(Context& c, const Parsed& p);
Outcome Resize(Context& c, const Parsed& p);
Outcome Power(Context& c, const Parsed& p, const std::string& during, const std::string& after,
              const std::string& warning);
Outcome VmDelete(Context& c, const Parsed& p);
// What `az vm create` makes with a VM (its NIC, public address, disk, network
// security group and network), by resource id; `resource delete` marks them
// gone in the VM's "deletedResources" list or, once the VM is gone, in the
// state's "leftovers".
Outcome ResourceList(Context& c, const Parsed& p);
Outcome ResourceShow(Context& c, const Parsed& p);
Outcome ResourceDelete(Context& c, const Parsed& p);

}  // namespace skerrymoor::cloudsim::az
