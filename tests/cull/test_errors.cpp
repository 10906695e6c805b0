// The culling error types: display texts and the short codes the front end translates.
#include <gtest/gtest.h>

#include "cull/errors.hpp"

namespace marlun::cull {
namespace {

// The display text carries the detail, while the code names a broader class. Network failures and
// expired links share cull-pack-offline, so a code alone does not identify the variant.
TEST(CullErrorCodes, EachVariantHasItsCodeAndDisplay) {
  struct Case {
    CullError error;
    std::string_view code;
    std::string display;
  };
  const Case cases[] = {
      {CullError::cancelled(), "cancelled", "cancelled"},
      {CullError::unsupported("linux-x64"), "cull-unsupported", "no AI culling runtime for this computer (linux-x64)"},
      {CullError::network("timeout"), "cull-pack-offline", "download failed: timeout"},
      {CullError::damaged("yunet.onnx"), "cull-pack-damaged", "downloaded file is damaged: yunet.onnx"},
      {CullError::failed("cannot write x: full"), "cull-pack-failed", "cannot write x: full"},
      {CullError::server("pack_not_found"), "cull-pack-not-on-server",
       "the model server refused the request: pack_not_found"},
      {CullError::link_expired(), "cull-pack-offline", "download link expired"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cull_error_code(c.error), c.code) << c.display;
    EXPECT_EQ(c.error.display(), c.display);
  }
}

// The comparison is exact: a different case, a trailing blank or a newline makes it an ordinary
// server refusal, which is reported as offline.
TEST(CullErrorCodes, OnlyTheExactServerCodeMeansNotOnServer) {
  for (const char* code : {"PACK_NOT_FOUND", "pack_not_found ", "", "Pack_not_found", "pack_not_found\n"})
    EXPECT_EQ(cull_error_code(CullError::server(code)), "cull-pack-offline") << code;
}

TEST(CullErrorCodes, ModelErrorsTravelAsFailedWithTheirDisplay) {
  // The runtime prefix is added once by the model error's display. CullError::from keeps that text
  // whole, and the Failed kind puts nothing in front of it.
  const MlError start = MlError::runtime("cannot initialise ONNX Runtime: ONNX Runtime library not found: /x");
  const CullError e = CullError::from(start);
  EXPECT_EQ(e.kind(), CullError::Kind::Failed);
  EXPECT_EQ(e.display(), "onnx runtime error: cannot initialise ONNX Runtime: ONNX Runtime library not found: /x");
  EXPECT_EQ(cull_error_code(e), "cull-pack-failed");
  EXPECT_EQ(MlError::missing("a.onnx").display(), "model file missing: a.onnx");
  EXPECT_EQ(MlError::checksum_mismatch("a.onnx").display(), "model checksum mismatch for a.onnx");
}

// The code is the part before the first colon, or the whole message without one, with white space
// trimmed. It must be "cancelled" or start with "cull-" and contain no blank; otherwise the result
// is cull-failed. So "cull-pack broken: more" is refused, whereas a bare "cull-" passes. A byte
// that is not valid UTF-8 is not trimmed as white space, so it spoils the code behind it.
TEST(CullCodeFromMessage, RecoversTheLeadingCodeOrFallsBack) {
  struct Case {
    std::string message;
    std::string code;
  };
  const Case cases[] = {
      {"cull-pack-damaged: yunet.onnx", "cull-pack-damaged"},
      {"cull-helper-failed: exit 3", "cull-helper-failed"},
      {" cancelled : more", "cancelled"},
      {"cancelled", "cancelled"},
      {"cull something: else", "cull-failed"},
      {"cull-pack broken: more", "cull-failed"},
      {"cull-", "cull-"},
      {"download failed: timeout", "cull-failed"},
      {"cull-busy", "cull-busy"},
      {"", "cull-failed"},
      // Unicode white space around the code is trimmed too (NO-BREAK SPACE, IDEOGRAPHIC SPACE).
      {"\xc2\xa0"
       "cull-busy\xe3\x80\x80: x",
       "cull-busy"},
      {"\xff cull-busy: x", "cull-failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(cull_code_from_message(c.message), c.code) << c.message;
}

}  // namespace
}  // namespace marlun::cull
