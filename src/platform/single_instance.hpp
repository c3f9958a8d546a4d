#pragma once
// One running copy per user: a lock file held with flock marks it, and it listens on a Unix
// socket for the hand-off of later launches.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lib/instance_protocol.hpp"

namespace ossel::platform {

// Its answer goes back to the second copy after the acknowledgement.
using SecondLaunchFn = std::function<host::HandoffReply(host::Handoff handoff)>;

using host::HandoffDelivery;

// The second copy's side: up to `tries` connection attempts `pause` apart, then at most
// `delivery` for connecting, sending the frame and reading the acknowledgement and the reply
// after it (into reply when given; empty from a copy that sends none).
HandoffDelivery deliver_handoff(const std::string& socket_path, std::span<const std::uint8_t> frame, int tries,
                                std::chrono::milliseconds pause, std::chrono::milliseconds delivery,
                                host::HandoffReply* reply = nullptr);

// True when path is a real folder of this user that no one else may enter.
bool is_private_folder(const std::string& path);

class SingleInstance {
public:
    enum class Outcome {
        Primary,     // we hold the lock and listen; later launches reach the callback
        HandedOver,  // another copy runs; our arguments went to it (or it never answered)
        Unavailable  // no lock could be had (error says why); we run on our own
    };

    // Called before the window exists. On Primary the listener is attached to the main loop.
    // On HandedOver, error says why when the running copy did not acknowledge the launch, and
    // reply (when given) holds what the running copy answered.
    static Outcome start(const host::InstancePaths& paths, const host::Handoff& self, SecondLaunchFn callback,
                         std::unique_ptr<SingleInstance>& out, std::string& error,
                         host::HandoffReply* reply = nullptr);

    ~SingleInstance();

    struct Listener;  // the callback and the connections in progress

private:
    SingleInstance() = default;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    unsigned watch_ = 0;
    std::string socket_path_;
    std::unique_ptr<Listener> listener_;
};

}  // namespace ossel::platform
