// What the pieces of the simulated aws share: the error and output forms, the
// region check, the catalogue lookups that run-instances needs, and the
// handlers that the command table in aws.cpp names.
#pragma once

#include <optional>
#include <string>

#include "cloudsim/cli.h"

namespace skerrymoor::cloudsim::aws {

// Errors as the tool prints them: a service error (exit 254), a parameter it
// cannot parse (252) and the usage text (252).
Outcome ClientError(const std::string& code, const std::string& op, const std::string& message);
Outcome ParamError(const std::string& param, const std::string& message);
Outcome Usage(const std::string& message);

// Applies --query and --output, as every aws command does.
Outcome Print(const Parsed& p, const Json& value);

// The --region of the command line, else the configured one.
std::string RegionOf(Context& c, const Parsed& p);
// The failure for a missing or unknown region; nullopt when the region is known.
std::optional<Outcome> CheckRegion(Context& c, const std::string& region,
                                   const std::string& service = "ec2");

// aws_catalog.cpp
Json RegionImages(Context& c, const std::string& region);
const Json* FindType(Context& c, const std::string& name);
std::string TypeArch(const Json& t);
Outcome DescribeRegions(Context& c, const Parsed& p);
Outcome DescribeInstanceTypes(Context& c, const Parsed& p);
Outcome DescribeImages(Context& c, const Parsed& p);
Outcome GetProducts(Context& c, const Parsed& p);

// aws_instances.cpp
Outcome DescribeKeyPairs(Context& c, const Parsed& p);
Outcome AddKeyPair(Context& c, const Parsed& p, const std::string& op, bool imported);
Outcome DescribeSecurityGroups(Context& c, const Parsed& p);
Outcome CreateSecurityGroup(Context& c, const Parsed& p);
Outcome AuthorizeIngress(Context& c, const Parsed& p);
Outcome DeleteSecurityGroup(Context& c, const Parsed& p);
Outcome DescribeInstances(Context& c, const Parsed& p);
Outcome RunInstances(Context& c, const Parsed& p);
Outcome ChangeState(Context& c, const Parsed& p, const std::string& op, const std::string& member,
                    const std::string& during, const std::string& after);

}  // namespace skerrymoor::cloudsim::aws
