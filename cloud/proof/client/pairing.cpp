#include "cloud/proof/client/pairing.hpp"

#include "cloud/secret_json.hpp"

#include <utility>

#include "cloud/credentials.hpp"
#include "cloud/proof/client/addresses.hpp"
#include "cloud/proof/client/request.hpp"
#include "core/json/writer.hpp"
#include "core/text/text_util.hpp"

namespace marlun::proof {

namespace http = cloud::http;

namespace {

constexpr std::string_view kCorrupt = "dữ liệu ghép đôi Marlun Proof hỏng";

// Sized up front: a buffer that grew would leave the old one unwiped.
std::string secret_buffer(std::size_t text_bytes) {
  std::string out;
  out.reserve(6 * text_bytes + 96);
  return out;
}

void put_key(std::string& out, std::string_view key, std::string_view value) {
  out += out.empty() ? '{' : ',';
  json::append_quoted(out, key);
  out += ':';
  json::append_quoted(out, value);
}

struct WipeOnExit {
  json::Value& tree;
  ~WipeOnExit() { cloud::wipe_json_strings(tree); }
};

// The answer carries the new token, so it is read from a tree this code
// wipes, never from one the reader would free unwiped.
CloudResult<DevicePairing> read_device_pairing(ProofBody& body) {
  if (!body) return cloud::fail(proof_empty_reply_error());
  struct WipeText {
    std::string& text;
    ~WipeText() { wipe_string(text); }
  } wipe_text{*body};
  auto tree = json::parse_document(*body);
  if (!tree) return cloud::fail(proof_contract_error(tree.error().display()));
  WipeOnExit wipe_tree{*tree};
  auto answer = json::Codec<DevicePairing>::read(*tree, json::Source(*body));
  if (!answer) return cloud::fail(proof_contract_error(answer.error().display()));
  return std::move(*answer);
}

CloudResult<void> store_pairing(const ProofClient& client, const ProofPairing& pairing) {
  const SecretText text = serialize_proof_pairing(pairing);
  return cloud::credential_store_write(client.credentials, text.view());
}

}  // namespace

SecretText serialize_proof_pairing(const ProofPairing& p) {
  std::string out = secret_buffer(p.device_id.size() + p.server_url.size() + p.studio_name.size() + p.token.size());
  put_key(out, "deviceId", p.device_id);
  put_key(out, "serverUrl", p.server_url);
  put_key(out, "studioName", p.studio_name);
  put_key(out, "token", p.token.view());
  out += ",\"v\":1}";
  return SecretText(std::move(out));
}

CloudResult<ProofPairing> read_proof_pairing(std::string_view text) {
  auto parsed = json::parse_document(text);
  const auto corrupt = [] { return cloud::fail(CloudError::credential_store(std::string(kCorrupt))); };
  if (!parsed) return corrupt();
  WipeOnExit wipe{*parsed};
  if (!parsed->is_object()) return corrupt();
  const json::Value* token = parsed->find("token");
  const json::Value* server = parsed->find("serverUrl");
  if (!token || !token->is_string() || token->as_string().empty() || !server || !server->is_string()) return corrupt();
  const auto text_or_empty = [&](std::string_view key) {
    const json::Value* v = parsed->find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  };
  ProofPairing out;
  out.server_url = server->as_string();
  out.device_id = text_or_empty("deviceId");
  out.token = SecretText(std::string_view(token->as_string()));
  out.studio_name = text_or_empty("studioName");
  return out;
}

ProofAccount copy_proof_pairing(const ProofPairing& p) { return {p.server_url, p.device_id, p.studio_name}; }

CloudResult<std::unique_lock<std::mutex>> load_proof_pairing(const ProofClient& client) {
  std::unique_lock lock(client.pairing_mutex);
  if (client.pairing) return lock;
  auto stored = cloud::credential_store_read(client.credentials);
  if (!stored) return cloud::fail(std::move(stored.error()));
  if (!*stored) return lock;
  auto pairing = read_proof_pairing((*stored)->view());
  if (!pairing) return cloud::fail(std::move(pairing.error()));
  client.pairing = std::move(*pairing);
  return lock;
}

CloudResult<std::optional<ProofAccount>> current_proof_pairing(const ProofClient& client) {
  auto lock = load_proof_pairing(client);
  if (!lock) return cloud::fail(std::move(lock.error()));
  if (!client.pairing) return std::optional<ProofAccount>();
  return std::optional<ProofAccount>(copy_proof_pairing(*client.pairing));
}

CloudResult<std::string> proof_server_url(const ProofClient& client) {
  auto lock = load_proof_pairing(client);
  if (!lock) return cloud::fail(std::move(lock.error()));
  if (!client.pairing) return cloud::fail(CloudError::not_paired());
  return client.pairing->server_url;
}

CloudResult<ApiBase> proof_api_base(const ProofClient& client) {
  auto lock = load_proof_pairing(client);
  if (!lock) return cloud::fail(std::move(lock.error()));
  if (!client.pairing) return cloud::fail(CloudError::not_paired());
  return ApiBase{client.pairing->server_url + "/api/v1", client.pairing->token};
}

CloudResult<ProofAccount> proof_api_pair_device(const ProofClient& client, std::string_view server_address,
                                                std::string&& invite_code, std::string_view device_name) {
  // The code is the caller's until here; from now on only the copy lives.
  const SecretText code(trim_unicode_white_space(invite_code));
  wipe_string(invite_code);
  auto server = validate_proof_server_url(server_address);
  if (!server) return cloud::fail(std::move(server.error()));
  if (code.empty()) return cloud::fail(CloudError::invalid_data("chưa dán mã mời"));
  std::string_view name = trim_unicode_white_space(device_name);
  if (name.empty()) name = "Marlun";

  std::string body = secret_buffer(code.size() + name.size());
  put_key(body, "inviteCode", code.view());
  put_key(body, "name", name);
  body += '}';
  http::Request request(http::Method::Post, *server + "/api/v1/studio/devices");
  request.header("Accept", "application/json").header("Content-Type", "application/json").body(std::move(body));
  auto reply = proof_send_once(client, std::move(request));
  if (!reply) return cloud::fail(std::move(reply.error()));
  auto answer = read_device_pairing(*reply);
  if (!answer) return cloud::fail(std::move(answer.error()));
  SecretText token(std::move(answer->token));
  if (token.size() < kDeviceTokenPrefix.size() || !token.view().starts_with(kDeviceTokenPrefix))
    return cloud::fail(CloudError::invalid_data("máy chủ Proof trả token thiết bị sai dạng"));

  ProofPairing pairing{*server, std::move(answer->device.id), std::move(token), std::move(answer->studio.name)};
  if (auto stored = store_pairing(client, pairing); !stored) return cloud::fail(std::move(stored.error()));
  ProofAccount account = copy_proof_pairing(pairing);
  std::lock_guard lock(client.pairing_mutex);
  client.pairing = std::move(pairing);
  return account;
}

CloudResult<bool> proof_api_unpair_device(const ProofClient& client) {
  bool acknowledged = false;
  auto base = proof_api_base(client);
  if (!base && !base.error().is(CloudError::Kind::NotPaired)) return cloud::fail(std::move(base.error()));
  if (base) {
    base->token.clear();
    // Whatever the server says, the pairing ends here.
    acknowledged =
        proof_request(client, http::Method::Delete, "/studio/devices/current", std::nullopt, false).has_value();
  }
  if (auto deleted = cloud::credential_store_delete(client.credentials); !deleted)
    return cloud::fail(std::move(deleted.error()));
  std::lock_guard lock(client.pairing_mutex);
  client.pairing.reset();
  return acknowledged;
}

CloudResult<StudioMe> proof_api_get_me(const ProofClient& client) {
  auto reply = proof_request(client, http::Method::Get, "/studio/me", std::nullopt, true);
  if (!reply) return cloud::fail(std::move(reply.error()));
  auto me = decode_proof_body<StudioMe>(*reply);
  if (!me) return cloud::fail(std::move(me.error()));
  auto lock = load_proof_pairing(client);
  if (!lock) return cloud::fail(std::move(lock.error()));
  if (client.pairing && !trim_unicode_white_space(me->studio.name).empty() &&
      me->studio.name != client.pairing->studio_name) {
    client.pairing->studio_name = me->studio.name;
    if (auto stored = store_pairing(client, *client.pairing); !stored) return cloud::fail(std::move(stored.error()));
  }
  return std::move(*me);
}

}  // namespace marlun::proof
