// What the pieces of the simulated gcloud share: the error form, "--filter"
// and "--format" output, the project checks, the catalogue lookups that
// instance creation needs, and the handlers that the command table in
// gcloud.cpp names.
#pragma once

#include <optional>
#include <string>

#include "cloudsim/cli.h"

namespace skerrymoor::cloudsim::gcloud {

// The start of every resource address the compute commands print.
inline constexpr char kApi[] = "https://www.googleapis.com/compute/v1/projects/";

// "ERROR: (gcloud.compute.instances.list) text", exit 1; the group is the
// command that is running.
Outcome Error(const Context& c, const std::string& text);

// What instances, machine-types and images listings print when the Compute
// Engine API answers an error for some of their requests: the warning and the
// message on standard error, an empty listing in the requested format on
// standard output, exit 0 (the real tool's partial-error default).
Outcome PartialFailure(const Context& c, const Parsed& p, const std::string& message);
// The partial failure of a listing while the state's "listingError" is set.
std::optional<Outcome> ListingFault(const Context& c, const Parsed& p);

// gcloud_format.cpp: filters the records and prints them in the requested format.
Outcome Print(const Context& c, const Parsed& p, const Json& records,
              const std::string& defaultColumns);

// The --project of the command line, else the configured one.
std::string ProjectOf(Context& c, const Parsed& p);
// The failure when the project is unset, unknown or has the Compute Engine
// API off; nullopt when compute commands may run.
std::optional<Outcome> CheckCompute(Context& c, const std::string& project);

// gcloud_catalog.cpp
std::string RegionOfZone(Context& c, const std::string& zone);
bool TypeInRegion(Context& c, const std::string& type, const std::string& region);
const Json* FindType(Context& c, const std::string& name);
const Json* FindFamily(Context& c, const std::string& project, const std::string& family);
Outcome ZonesList(Context& c, const Parsed& p);
Outcome RegionsList(Context& c, const Parsed& p);
Outcome MachineTypes(Context& c, const Parsed& p);
Outcome ImagesList(Context& c, const Parsed& p);
Outcome DescribeFamily(Context& c, const Parsed& p);

// gcloud_instances.cpp
Outcome InstancesList(Context& c, const Parsed& p);
Outcome InstancesCreate(Context& c, const Parsed& p);
Outcome InstancesDelete(Context& c, const Parsed& p);
Outcome InstancesPower(Context& c, const Parsed& p, bool start);
Outcome FirewallCreate(Context& c, const Parsed& p);
Outcome FirewallList(Context& c, const Parsed& p);
Outcome FirewallDelete(Context& c, const Parsed& p);

}  // namespace skerrymoor::cloudsim::gcloud
