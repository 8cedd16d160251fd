// `copy`: a file sent to a destination as a resource over a link, a listener that saves the files sent to it,
// and a fetch of a file from a remote responder.
#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "args.hpp"
#include "commands/commands.hpp"
#include "commands/copy_forms.hpp"
#include "commands/link_opener.hpp"
#include "commands/received_file.hpp"
#include "commands/request_fit.hpp"
#include "commands/sent_file.hpp"
#include "commands/step_actions.hpp"
#include "files.hpp"
#include "nimbor/cli/output.hpp"
#include "nimbor/gateway/resource/transfer.hpp"
#include "nimbor/gateway/resources.hpp"
#include "nimbor/iface/node/driver.hpp"
#include "nimbor/iface/thread_runner.hpp"

namespace nimbor::cli {
namespace {

using namespace std::chrono_literals;
namespace action = gateway::action;
namespace resource_event = gateway::resource_event;

constexpr iface::Duration kCopyTick = 1s;
constexpr iface::Duration kAnnounceEvery = 2s;
constexpr std::string_view kFetchPath = "fetch_file";

// Saves what each resource of the step brought. A resource whose file could not be saved has its proof, which the
// event names, taken out of the step, so that its sender does not report a transfer complete for a file that is
// lost. The outcome of the first save; nothing when the step completed no resource.
std::optional<bool> save_received_resources(iface::NodeStep& step, const std::string& folder,
                                            gateway::ParallelRunner& runner) {
  std::optional<bool> first;
  std::vector<Frame> held_back;
  for (const auto& action : step.actions()) {
    const auto* event = std::get_if<action::ResourceEvent>(&action);
    const auto* received = event ? std::get_if<resource_event::Concluded>(&event->event) : nullptr;
    if (!received) continue;
    const bool saved = save_received_file(folder, received->data, received->metadata, runner);
    if (!first) first = saved;
    if (!saved) held_back.push_back(received->proof);
  }
  for (const Frame& proof : held_back) gateway::hold_back_proof(step.actions(), proof);
  return first;
}

Result<void, iface::IoError> create_save_folder(const std::string& folder) {
  std::error_code error;
  // A folder that already exists is not an error; missing parents are created as well.
  std::filesystem::create_directories(folder, error);
  if (error) return unexpected(iface::IoError::from_errno(error.value()));
  return {};
}

Frame frame_of_text(std::string_view text) {
  return Frame(Bytes(text.begin(), text.end()));
}

// --- send ---------------------------------------------------------------------------------------------------

struct SendState {
  LinkOpener opener;
  std::future<gateway::resource::PreparedPayload> prepared{};
  bool concluded = false;
  bool refused = false;
};

void send_frame_step(iface::NodeStep& step, SendState& send) {
  if (const auto link = send.opener.on_frame(step)) {
    step.handle(gateway::event::SendResource{
        *link, Frame(), Frame(), std::make_shared<gateway::resource::PreparedPayload>(send.prepared.get())});
    // A resource no receiver could take is refused at once: waiting for the deadline would tell nothing.
    const auto* failed = resource_event_of<resource_event::Failed>(step.actions());
    if (failed && failed->status == resource_event::kSendRefused) {
      send.refused = true;
      step.finish();
      return;
    }
  }
  if (resource_event_of<resource_event::Concluded>(step.actions())) {
    send.concluded = true;
    step.finish();
  }
}

asio::awaitable<CommandResult> copy_send(iface::Runtime& rt, cli_command::Cp args) {
  const std::string& file = *args.file;
  const auto name = final_name(file);
  auto payload = read_sent_file(file, name ? encode_file_metadata(*name) : Bytes{});
  if (!payload) co_return unexpected(payload.error());
  if (!name) co_return text_error("could not derive a file name");
  auto target = parse_destination_hash(*args.destination);
  if (!target) co_return text_error(target.error());
  const std::size_t size = payload->data().size();

  // A named config: g++ 12 mishandles a temporary inside a co_await expression.
  iface::TcpLinkConfig config{*args.peer, iface::kNodeInterfaceId};
  auto link = co_await iface::tcp_client_start(rt, std::move(config));
  if (!link) co_return unexpected(CommandError::from(link.error()));
  crypto::OsRandom random;
  iface::ThreadRunner runner;
  SendState send{LinkOpener(gateway::DestinationHash(*target))};
  // The payload needs no link: it is compressed on a thread of its own while the link is set up and the sender
  // waits for an announce. Declared after the runner, so that it is waited for before the runner goes.
  send.prepared = std::async(std::launch::async, [payload = std::move(*payload), &runner]() mutable {
    return gateway::resource::PreparedPayload::prepare(std::move(payload), runner);
  });
  iface::NodeDriver node(std::move(*link), gateway::identity_generate(random), rt.executor(), kCopyTick,
                         iface::monotonic_clock(), runner);
  node.on_frame([&](iface::NodeStep& step) { send_frame_step(step, send); });
  if (auto printed = print_line("copy: sending " + file + " (" + std::to_string(size) + " bytes) to " +
                                *args.destination + " via " + *args.peer + "\u2026");
      !printed) {
    co_return printed;
  }
  const iface::NodeEnd end = co_await node.run(args.timeout);
  node.cancel_link();

  if (send.refused) {
    co_return text_error("copy: " + file + " is too large to send: it would take more than " +
                         std::to_string(gateway::resource::kMaxParts) + " parts");
  }
  if (end == iface::NodeEnd::InterfaceClosed) co_return text_error("interface closed");
  if (!send.concluded) {
    co_return text_error("timed out after " + std::to_string(args.timeout) + "s (no link or transfer)");
  }
  co_return print_line("copy: transfer complete");
}

// --- listen -------------------------------------------------------------------------------------------------

void listen_frame_step(iface::NodeStep& step, const std::string& folder, gateway::ParallelRunner& runner) {
  // What the transfers freed goes back to the system once their files are saved, not when the listener ends.
  if (save_received_resources(step, folder, runner)) ::malloc_trim(0);
}

asio::awaitable<CommandResult> copy_listen(iface::Runtime& rt, cli_command::Cp args) {
  // Done before the listener starts, so a folder that cannot be made is reported at once and not
  // when the first file arrives.
  if (auto created = create_save_folder(args.save); !created) {
    co_return unexpected(CommandError::from(created.error()));
  }
  // A named config: g++ 12 mishandles a temporary inside a co_await expression.
  iface::TcpLinkConfig config{*args.bind, iface::kNodeInterfaceId};
  auto link = co_await iface::tcp_server_start(rt, std::move(config));
  if (!link) co_return unexpected(CommandError::from(link.error()));
  crypto::OsRandom random;
  // Declared before the node, which is given a reference to it, and so destroyed after it. The
  // frame handler uses the same runner to save files.
  iface::ThreadRunner runner;
  iface::NodeDriver node(std::move(*link), gateway::identity_generate(random), rt.executor(), kCopyTick,
                         iface::monotonic_clock(), runner);
  // The hash of this destination is printed below; it is what a sender gives as its destination
  // argument.
  const gateway::DestinationHash receive =
      node.engine().register_destination(gateway::DestinationName("copy", {"receive"}));
  if (auto printed = print_line("copy: listening on " + *args.bind + ", saving to " + args.save); !printed) {
    co_return printed;
  }
  if (auto printed = print_line("copy: receive destination is " + to_hex(receive.bytes())); !printed) {
    co_return printed;
  }
  // Captures receive by reference, which holds because both the variable and the node live in this
  // coroutine's frame until the run is over.
  node.add_timer(kAnnounceEvery, [&](iface::NodeStep& step) {
    step.handle(gateway::event::AnnounceDestination{receive, frame_of_text("copy")});
  });
  node.on_frame([&](iface::NodeStep& step) { listen_frame_step(step, args.save, runner); });
  // No deadline is given, and the reason the run ended is not looked at: the command then returns
  // an empty result.
  co_await node.run(std::nullopt);
  node.cancel_link();
  co_return CommandResult{};
}

// --- fetch --------------------------------------------------------------------------------------------------

struct FetchState {
  LinkOpener opener;
  Bytes request;
  std::string folder;
  std::optional<std::string_view> declined;
  // Has three states: no value while no file has arrived, false when one arrived but could not be
  // saved, true when it is kept.
  std::optional<bool> saved;
};

void fetch_frame_step(iface::NodeStep& step, FetchState& fetch, gateway::ParallelRunner& runner) {
  if (const auto link = fetch.opener.on_frame(step)) {
    step.handle(gateway::event::IdentifyOnLink{*link});
    step.handle(
        gateway::event::SendRequest{*link, Bytes(kFetchPath.begin(), kFetchPath.end()), Frame::copy_of(fetch.request)});
  }
  for (const auto& action : step.actions()) {
    const auto* response = std::get_if<action::ResponseReceived>(&action);
    if (!response) continue;
    if (auto reason = fetch_decline_reason(response->data)) {
      fetch.declined = reason;
      step.finish();
      return;
    }
  }
  fetch.saved = save_received_resources(step, fetch.folder, runner);
  if (!fetch.saved) return;
  if (!*fetch.saved) {
    step.finish();
    return;
  }
  // The file is kept: its proof goes, and nothing else, so that the responder hears the transfer is complete.
  const Frame proof = resource_event_of<resource_event::Concluded>(step.actions())->proof;
  std::erase_if(step.actions(), [&](const gateway::Action& action) {
    const auto* send = std::get_if<action::Send>(&action);
    return !send || !proof.shares_buffer_with(send->frame);
  });
  step.finish_after_flush();
}

asio::awaitable<CommandResult> copy_fetch(iface::Runtime& rt, cli_command::Cp args) {
  auto target = parse_destination_hash(*args.destination);
  if (!target) co_return text_error(target.error());
  auto identity = load_identity_file(*args.identity);
  if (!identity) co_return unexpected(identity.error());
  if (auto created = create_save_folder(args.save); !created) {
    co_return unexpected(CommandError::from(created.error()));
  }
  if (auto refusal = refusal_of_long_request("copy: the remote path", *args.file, encode_fetch_request)) {
    co_return text_error(std::move(*refusal));
  }
  FetchState fetch{.opener = LinkOpener(gateway::DestinationHash(*target)),
                   .request = encode_fetch_request(*args.file),
                   .folder = args.save,
                   .declined = std::nullopt,
                   .saved = std::nullopt};

  // A named config: g++ 12 mishandles a temporary inside a co_await expression.
  iface::TcpLinkConfig config{*args.peer, iface::kNodeInterfaceId};
  auto link = co_await iface::tcp_client_start(rt, std::move(config));
  if (!link) co_return unexpected(CommandError::from(link.error()));
  iface::ThreadRunner runner;
  iface::NodeDriver node(std::move(*link), std::move(*identity), rt.executor(), kCopyTick, iface::monotonic_clock(),
                         runner);
  node.on_frame([&](iface::NodeStep& step) { fetch_frame_step(step, fetch, runner); });
  if (auto printed =
          print_line("copy: fetching " + *args.file + " from " + *args.destination + " via " + *args.peer + "\u2026");
      !printed) {
    co_return printed;
  }
  const iface::NodeEnd end = co_await node.run(args.timeout);
  node.cancel_link();

  if (fetch.declined) co_return text_error("copy: fetch declined: " + std::string(*fetch.declined));
  if (fetch.saved) {
    if (!*fetch.saved) co_return text_error("copy: the fetched file could not be saved");
    co_return CommandResult{};
  }
  if (end == iface::NodeEnd::InterfaceClosed) co_return text_error("interface closed");
  co_return text_error("copy: fetch timed out after " + std::to_string(args.timeout) + "s");
}

}  // namespace

// The checks stand here because copy_send() dereferences these optionals without testing them.
// block_on() then runs the coroutine to its end and hands back its result.
CommandResult run_copy_send(Runtime& rt, cli_command::Cp args) {
  if (!args.file) return text_error("a file to send is required (or pass --listen)");
  if (!args.destination) return text_error("a destination hash is required when sending");
  if (!args.peer) return text_error("--peer <host:port> is required when sending");
  return rt.block_on(copy_send(rt, std::move(args)));
}

// Needs the same three arguments as sending, with file naming a path on the remote side, and an
// identity as well, since the request is made under it.
CommandResult run_copy_fetch(Runtime& rt, cli_command::Cp args) {
  if (!args.file) return text_error("a remote file path to fetch is required");
  if (!args.destination) return text_error("the listener's destination hash is required");
  if (!args.peer) return text_error("--peer <host:port> is required when fetching");
  if (!args.identity) return text_error("--identity <file> is required when fetching");
  return rt.block_on(copy_fetch(rt, std::move(args)));
}

// Only the address to bind is required: a listener takes files from whoever sends to its
// destination, so it needs no file, peer or destination hash.
CommandResult run_copy_listen(Runtime& rt, cli_command::Cp args) {
  if (!args.bind) return text_error("--listen requires --bind <host:port>");
  return rt.block_on(copy_listen(rt, std::move(args)));
}

}  // namespace nimbor::cli
