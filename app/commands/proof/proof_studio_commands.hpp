#pragma once
// The studio's branding and package catalogue, kept on the proofing service
// alone: each command sends one request (retried by the client's rules) and
// answers what the service returns.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/proof/proof_command_records.hpp"
#include "app/runtime/command.hpp"
#include "cloud/proof/album_settings.hpp"
#include "cloud/proof/answers.hpp"

namespace marlun::app {

// The logo's bytes when the file passes the name, size and content checks,
// in that order; it is opened only when its size already fits, and never
// read past one byte over the limit.
std::expected<std::vector<std::uint8_t>, std::string> read_logo_file(const std::filesystem::path& path);

CommandResult<proof::Brand> proof_brand(CallContext& ctx, const NoArgs& args);
CommandResult<proof::Brand> proof_set_brand(CallContext& ctx, const ProofSetBrandArgs& args);
CommandResult<proof::Brand> proof_brand_logo(CallContext& ctx, const ProofBrandLogoArgs& args);
CommandResult<proof::Brand> proof_remove_logo(CallContext& ctx, const NoArgs& args);
CommandResult<proof::PackageCatalog> proof_packages(CallContext& ctx, const NoArgs& args);
CommandResult<proof::PackageCatalog> proof_set_packages(CallContext& ctx, const ProofSetPackagesArgs& args);

extern const CommandGroup kProofStudioCommands;

}  // namespace marlun::app
