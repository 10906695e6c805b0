#pragma once
// The running collect server, as the commands that reach it see it: the
// preferences page and the picture site's saves.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace marlun::app {

// Who listens on a port of the collect server's range.
struct CollectPortHolder {
  std::uint16_t port = 0;
  std::uint32_t uid = 0;
  std::string account;  // the user name; empty when the system has none
  bool this_account = false;
};

// Every port of the range was taken when the server was to open; it opens
// on the first that frees.
struct CollectClosed {
  std::uint16_t first_port = 0;
  std::uint32_t end_port = 0;  // exclusive
  std::vector<CollectPortHolder> holders;
};

// A pairing request whose code is on the prompt, as the preferences name it:
// never its code, which only the prompt's box shows.
struct CollectPairingWaiting {
  std::string client;
  std::string program;  // the asking program, as the box names it
};

// A paired browser client as its pairing named it, and when it paired.
struct CollectPairedClient {
  std::string name;
  std::int64_t paired_ms = 0;
};

// Managed by set-up when the collect server is to run.
struct CollectState {
  std::mutex mutex;
  std::optional<std::uint16_t> port;  // none until the server opened, and once it stopped
  std::optional<CollectClosed> closed;
  // The server opened above the first port of its range, and ports below
  // its own are held by other accounts (first_port up to the server's port):
  // an extension that asks the first port that answers would meet theirs.
  std::optional<CollectClosed> held_below;
  // Forgets every paired client's token and deletes the token file.
  std::function<std::expected<void, std::string>()> revoke_all_tokens;
  // The paired clients, in the order they paired.
  std::function<std::vector<CollectPairedClient>()> paired_clients;
  // The request on the prompt, if any; and the prompt's box brought back
  // (false when no code is on the prompt).
  std::function<std::optional<CollectPairingWaiting>()> waiting_pairing;
  std::function<bool()> show_pairing_again;
  // Keeps the server; the last holder stops it.
  std::shared_ptr<void> server;
};

}  // namespace marlun::app
