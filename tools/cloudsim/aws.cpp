// The simulated AWS CLI v2: the command table, sign-in and configuration, and
// what every command shares: "--query" (JMESPath), "--output json|text" and
// the error forms. Regions, instance types, images and the price list are in
// aws_catalog.cpp; key pairs, security groups and instances in aws_instances.cpp.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cloudsim/aws_internal.h"
#include "cloudsim/jmespath.h"
#include "cloudsim/providers.h"

namespace skerrymoor::cloudsim::aws {

// Service errors end with exit code 254; the text names the error code and the operation.
Outcome ClientError(const std::string& code, const std::string& op, const std::string& message) {
  return Fail(
      254, "\nAn error occurred (" + code + ") when calling the " + op + " operation: " + message);
}

// Exit code 252; Print also uses this for a bad --query.
Outcome ParamError(const std::string& param, const std::string& message) {
  return Fail(252, "\nError parsing parameter '" + param + "': " + message);
}

// Exit code 252 with the usage banner, followed by "aws: error: " and the message.
Outcome Usage(const std::string& message) {
  return Fail(
      252,
      "\nusage: aws [options] <command> <subcommand> [<subcommand> ...] [parameters]\nTo see help "
      "text, you can run:\n\n  aws help\n  aws <command> help\n  aws <command> <subcommand> "
      "help\n\n"
      "aws: error: " +
          message);
}

// The query runs on the whole value before formatting, and the output format defaults to json. An
// unknown format such as "table" gives a usage error even when the query succeeded.
Outcome Print(const Parsed& p, const Json& value) {
  Json result = value;
  if (p.Has("--query")) {
    auto q = EvaluateQuery(p.Get("--query"), value);
    if (!q) {
      return ParamError("query", "invalid query expression: " + p.Get("--query"));
    }
    result = *q;
  }
  std::string format = p.Get("--output", "json");
  if (format == "json") {
    return Ok(PrettyJson(result));
  }
  if (format == "text") {
    return Ok(AwsText(result));
  }
  return Usage(
      "argument --output: Invalid choice, valid choices are:\n\njson                               "
      "      "
      "| text\ntable                                    | yaml\nyaml-stream");
}

// The --region flag wins over the configured region; the result is empty when neither is set.
std::string RegionOf(Context& c, const Parsed& p) {
  return p.Get("--region", c.state.value("configRegion", ""));
}

std::optional<Outcome> CheckRegion(Context& c, const std::string& region,
                                   const std::string& service) {
  if (region.empty()) {
    return Fail(253,
                "\nYou must specify a region. You can also configure your region by "
                "running \"aws configure\".");
  }
  for (const auto& r : c.state["regions"]) {
    if (r == region) {
      return std::nullopt;
    }
  }
  return Fail(255, "\nCould not connect to the endpoint URL: \"https://" + service + "." + region +
                       ".amazonaws.com/\"");
}

namespace {

// Flags accepted with every command; switches take 0 values and the rest take 1.
const std::vector<Flag> kGlobal = {{"--region", 1},  {"--output", 1},       {"--query", 1},
                                   {"--profile", 1}, {"--no-cli-pager", 0}, {"--no-paginate", 0},
                                   {"--color", 1}};

// Parts that sscanf cannot read stay 0: "2.32.0" meets 2.32, "2.31.9" does not, and a non-numeric
// string reads as 0.0 and fails.
int VersionAtLeast(const std::string& version, int major, int minor) {
  int a = 0, b = 0;
  std::sscanf(version.c_str(), "%d.%d", &a, &b);
  return a > major || (a == major && b >= minor);
}

Outcome CallerIdentity(Context& c, const Parsed& p) {
  std::string account = c.state["account"].get<std::string>();
  return Print(p, Json{{"UserId", "AIDASIMULATEDUSER0001"},
                       {"Account", account},
                       {"Arn", "arn:aws:iam::" + account + ":user/sim-user"}});
}

// Below version 2.32, login is treated as an unknown command. With "loginFails" set it fails with
// 255; otherwise it signs in and fills in us-east-1 only when no region is configured.
Outcome Login(Context& c, const Parsed&) {
  if (!VersionAtLeast(c.state.value("version", "2.32.0"), 2, 32)) {
    return Usage(
        "argument command: Invalid choice, valid choices are:\n\naccessanalyzer                    "
        "       "
        "| account\nacm                                      | acm-pca\n...");
  }
  if (c.state.value("loginFails", false)) {
    return Fail(255,
                "\nError when retrieving token from sso: Token has expired and refresh failed");
  }
  c.state["signedIn"] = true;
  if (c.state.value("configRegion", "").empty()) {
    c.state["configRegion"] = "us-east-1";
  }
  Outcome o;
  o.err =
      "Attempting to open the login page for `us-east-1` in your default browser.\nIf the browser "
      "does not "
      "open, open the following "
      "URL:\n\nhttps://us-east-1.signin.aws.amazon.com/v1/authorize?response_type="
      "code&client_id=arn%3Aaws%3Asignin%3A%3A%3Adevtools%2Fsame-device&state=cloudsim&redirect_"
      "uri="
      "http%3A%2F%2F127.0.0.1%3A49321%2Foauth%2Fcallback\n\n";
  o.out = "Updated profile default to use arn:aws:iam::" + c.state["account"].get<std::string>() +
          ":user/sim-user credentials.\n";
  // The 0L default makes value() return a long; without "loginWaitMs" there is no hold.
  o.holdMs = c.state.value("loginWaitMs", 0L);
  return o;
}

// The interactive "aws configure" and "aws configure sso": read the answers
// from standard input like the tool's prompts do.
Outcome Configure(Context& c, const std::vector<std::string>& prompts) {
  // Each prompt is flushed before reading. End of input stops the loop early, and only the first
  // answer decides the outcome: empty or never given, it fails with 255.
  std::string first;
  for (size_t i = 0; i < prompts.size(); ++i) {
    std::cout << prompts[i] << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) {
      break;
    }
    if (i == 0) {
      first = line;
    }
  }
  if (first.empty()) {
    return Fail(255, "\nThe config profile could not be configured: no answer was given.");
  }
  c.state["signedIn"] = true;
  return Ok("\n");
}

Outcome ConfigureGet(Context& c, const Parsed& p) {
  // The table requires exactly one positional, so index 0 exists. "output" always answers "json";
  // an unknown key, or region with none configured, exits with 1 and prints nothing.
  std::string key = p.positional[0];
  std::string value = key == "region"   ? c.state.value("configRegion", "")
                      : key == "output" ? "json"
                                        : "";
  if (value.empty()) {
    return Outcome{1, "", ""};
  }
  return Ok(value + "\n");
}

Outcome ConfigureSet(Context& c, const Parsed& p) {
  // Only "region" is stored; any other key is accepted without effect and still succeeds.
  if (p.positional[0] == "region") {
    c.state["configRegion"] = p.positional[1];
  }
  return Ok("");
}

std::vector<Command> Commands() {
  // Builds a handler that passes the operation name, the response member, and the transitional and
  // final states to ChangeState; for example, stop-instances passes "stopping" then "stopped".
  auto change = [](const std::string& op, const std::string& member, const std::string& during,
                   const std::string& after) {
    return
        [=](Context& c, const Parsed& p) { return ChangeState(c, p, op, member, during, after); };
  };
  const Flag ids{"--instance-ids", kMany}, dry{"--dry-run", 0};
  // Each entry gives the command path, its own flags, the minimum and maximum number of
  // positionals, and the handler.
  return {
      {"--version",
       {},
       0,
       0,
       [](Context& c, const Parsed&) {
         return Ok("aws-cli/" + c.state.value("version", std::string("2.32.0")) +
                   " Python/3.12.6 Linux/6.1.0 exe/x86_64.debian.12\n");
       }},
      {"sts get-caller-identity", {}, 0, 0, CallerIdentity},
      {"login", {{"--remote", 0}}, 0, 0, Login},
      {"configure",
       {},
       0,
       0,
       [](Context& c, const Parsed&) {
         return Configure(c, {"AWS Access Key ID [None]: ", "AWS Secret Access Key [None]: ",
                              "Default region name [None]: ", "Default output format [None]: "});
       }},
      {"configure sso",
       {},
       0,
       0,
       [](Context& c, const Parsed&) {
         return Configure(
             c,
             {"SSO session name (Recommended): ", "SSO start URL [None]: ", "SSO region [None]: "});
       }},
      {"configure get", {}, 1, 1, ConfigureGet},
      {"configure set", {}, 2, 2, ConfigureSet},
      {"ec2 describe-regions",
       {{"--all-regions", 0}, {"--region-names", kMany}},
       0,
       0,
       DescribeRegions},
      {"ec2 describe-instance-types",
       {{"--instance-types", kMany}, {"--filters", kMany}},
       0,
       0,
       DescribeInstanceTypes},
      {"ec2 describe-images",
       {{"--owners", kMany}, {"--filters", kMany}, {"--image-ids", kMany}},
       0,
       0,
       DescribeImages},
      {"ec2 describe-key-pairs", {{"--key-names", kMany}}, 0, 0, DescribeKeyPairs},
      {"ec2 import-key-pair",
       {{"--key-name", 1}, {"--public-key-material", 1}},
       0,
       0,
       [](Context& c, const Parsed& p) { return AddKeyPair(c, p, "ImportKeyPair", true); }},
      {"ec2 create-key-pair",
       {{"--key-name", 1}, {"--key-type", 1}},
       0,
       0,
       [](Context& c, const Parsed& p) { return AddKeyPair(c, p, "CreateKeyPair", false); }},
      {"ec2 describe-security-groups",
       {{"--group-names", kMany}, {"--group-ids", kMany}, {"--filters", kMany}},
       0,
       0,
       DescribeSecurityGroups},
      {"ec2 create-security-group",
       {{"--group-name", 1}, {"--description", 1}, {"--vpc-id", 1}},
       0,
       0,
       CreateSecurityGroup},
      {"ec2 delete-security-group", {{"--group-id", 1}}, 0, 0, DeleteSecurityGroup},
      {"ec2 authorize-security-group-ingress",
       {{"--group-id", 1}, {"--protocol", 1}, {"--port", 1}, {"--cidr", 1}},
       0,
       0,
       AuthorizeIngress},
      {"ec2 describe-instances", {ids, {"--filters", kMany}}, 0, 0, DescribeInstances},
      {"ec2 run-instances",
       {{"--image-id", 1},
        {"--instance-type", 1},
        {"--key-name", 1},
        {"--security-group-ids", kMany},
        {"--count", 1},
        {"--tag-specifications", kMany},
        {"--user-data", 1},
        dry},
       0,
       0,
       RunInstances},
      {"ec2 terminate-instances",
       {ids, dry},
       0,
       0,
       change("TerminateInstances", "TerminatingInstances", "shutting-down", "terminated")},
      {"ec2 start-instances",
       {ids, dry},
       0,
       0,
       change("StartInstances", "StartingInstances", "pending", "running")},
      {"ec2 stop-instances",
       {ids, dry, {"--force", 0}},
       0,
       0,
       change("StopInstances", "StoppingInstances", "stopping", "stopped")},
      {"pricing get-products",
       {{"--service-code", 1}, {"--filters", kMany}, {"--max-results", 1}},
       0,
       0,
       GetProducts},
  };
}

}  // namespace

}  // namespace skerrymoor::cloudsim::aws

namespace skerrymoor::cloudsim {

Outcome RunAws(Context& ctx) {
  // Built once, on the first call, and shared by later calls.
  static const std::vector<Command> commands = aws::Commands();
  auto m = MatchCommand(commands, aws::kGlobal, ctx.args);
  if (!m) {
    return Unknown(ctx.tool, ctx.args);
  }
  const std::string& path = m->command->path;
  // rfind at position 0 is a prefix test, so every "configure" form, as well as --version and
  // login, works without signing in.
  bool local = path == "--version" || path == "login" || path.rfind("configure", 0) == 0;
  // Any other command fails with 253 until the state holds signedIn set to true.
  if (!local && !ctx.state.value("signedIn", false)) {
    return Fail(253,
                "\nUnable to locate credentials. You can configure credentials by running \"aws "
                "configure\".");
  }
  return m->command->handler(ctx, m->parsed);
}

}  // namespace skerrymoor::cloudsim
