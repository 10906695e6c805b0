/*
 * Carries out the studio's branding and package commands as thin bodies over the proof client. A
 * body first gets the paired client through paired_proof, sends its request, and lets `answered`
 * turn the reply into a result or a refusal. The logo upload also runs read_logo_file between
 * those steps, so a bad file is refused before anything is sent. The table at the end binds the
 * bodies into the group that the header exports.
 */
#include "app/commands/proof/proof_studio_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/commands/proof/logo_checks.hpp"
#include "app/commands/proof/proof_frame.hpp"
#include "cloud/proof/client/api.hpp"
#include "core/base/error.hpp"

namespace marlun::app {

namespace {

using cloud::http::Method;

// The refusal carries the error's display text, so the page gets that text and not an error kind.
template <class T>
CommandResult<T> answered(cloud::CloudResult<T> reply) {
  if (!reply) return refuse(reply.error().display());
  return std::move(*reply);
}

}  // namespace

// On success the outer optional is set even when the text inside is none. A record whose member
// starts as an empty outer optional can thus tell "given as none" from "not given".
json::Decoded<std::optional<std::optional<std::string>>> read_nullable_text(const json::Value& v,
                                                                            const json::Source& s) {
  auto text = json::Codec<std::optional<std::string>>::read(v, s);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::optional<std::string>>(std::move(*text));
}

// The size is checked twice: by stat before the buffer is allocated, and again on the bytes that
// were really read, since the file can change in between.
std::expected<std::vector<std::uint8_t>, std::string> read_logo_file(const std::filesystem::path& path) {
  if (!has_logo_extension(path.native())) return std::unexpected(std::string(kLogoExtensionText));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::last().display());
  if (static_cast<std::uint64_t>(st.st_size) > kMaxLogoBytes) return std::unexpected(std::string(kLogoSizeText));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last().display());
  // One byte past the limit tells a file that grew since its size was read.
  std::vector<std::uint8_t> bytes(kMaxLogoBytes + 1);
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so the loop goes on until the end of the file
  // or a full buffer.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    // A signal interrupted the read before any data came; nothing was lost, so the same read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before the close, which may overwrite errno.
      const IoError e = IoError::last();
      ::close(fd);
      return std::unexpected(e.display());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The buffer is one byte longer than the limit, so a file of exactly kMaxLogoBytes passes and a
  // longer one fills the extra byte and is refused.
  if (got > kMaxLogoBytes) return std::unexpected(std::string(kLogoSizeText));
  bytes.resize(got);
  if (!has_logo_signature(bytes)) return std::unexpected(std::string(kLogoSignatureText));
  return bytes;
}

CommandResult<proof::Brand> proof_brand(CallContext& ctx, const NoArgs&) {
  PairedProof paired = TRY(paired_proof(ctx));
  return answered(proof::send_with_retry_brand(*paired.client, Method::Get, "/studio/brand", std::nullopt));
}

CommandResult<proof::Brand> proof_set_brand(CallContext& ctx, const ProofSetBrandArgs& args) {
  PairedProof paired = TRY(paired_proof(ctx));
  return answered(proof::proof_api_put_brand(*paired.client, args.patch));
}

CommandResult<proof::Brand> proof_brand_logo(CallContext& ctx, const ProofBrandLogoArgs& args) {
  PairedProof paired = TRY(paired_proof(ctx));
  auto bytes = read_logo_file(args.path);
  if (!bytes) return refuse(std::move(bytes.error()));
  return answered(proof::proof_api_put_brand_logo(*paired.client, *bytes));
}

CommandResult<proof::Brand> proof_remove_logo(CallContext& ctx, const NoArgs&) {
  PairedProof paired = TRY(paired_proof(ctx));
  return answered(proof::send_with_retry_brand(*paired.client, Method::Delete, "/studio/brand/logo", std::nullopt));
}

CommandResult<proof::PackageCatalog> proof_packages(CallContext& ctx, const NoArgs&) {
  PairedProof paired = TRY(paired_proof(ctx));
  return answered(proof::send_with_retry_package_list(*paired.client, Method::Get, std::nullopt));
}

CommandResult<proof::PackageCatalog> proof_set_packages(CallContext& ctx, const ProofSetPackagesArgs& args) {
  PairedProof paired = TRY(paired_proof(ctx));
  return answered(proof::proof_api_set_packages(*paired.client, args.catalog));
}

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

// The bodies wait for the service's reply, and proof_brand_logo reads a file as well, so they are
// all placed on the blocking pool.
constexpr CommandUnit kProofStudioUnits[] = {
    COMMAND(proof_brand, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_brand_logo, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_packages, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_remove_logo, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_set_brand, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_set_packages, Body::BlockingPool, Lib::Ignored),
};

}  // namespace

// A const at namespace scope is local to its source file by default; the extern declaration in the
// included header is what makes this one visible to others.
const CommandGroup kProofStudioCommands{CommandOwner::Proof, kProofStudioUnits};

}  // namespace marlun::app
