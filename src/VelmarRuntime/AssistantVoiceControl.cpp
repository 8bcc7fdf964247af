// Voice for a Codex assistant: the /voice command, the app-server's realtime
// session, the voice host that carries the audio, and the datagrams from the
// application (its heartbeat and "activate") with the microphone level sent
// back. Every host exchange runs in a task on the bridge's loop.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "VelmarRuntime/AssistantProcessBridge.h"

namespace VelmarRuntime {

namespace asio = boost::asio;
using JSON = VelmarCore::JSON;

namespace {

constexpr const char* voiceFailureText =
    "Codex voice could not connect or open its audio devices. Check microphone permission and the installed Codex voice "
    "runtime, then retry.";

// Splits on ASCII whitespace and yields no empty words, so " start  alto " gives {"start", "alto"}
// and blank text gives an empty list, which voiceCommand reads as a toggle.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            if (!word.empty()) out.push_back(std::move(word));
            // push_back moved the word away, which leaves its content unspecified; clearing it
            // makes the next word start empty.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

// A missing key, a value that is not an array and entries that are not strings all count as
// nothing found, so callers test for an empty list and need no error path.
std::vector<std::string> textList(const JSON& object, const char* key) {
    std::vector<std::string> out;
    auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return out;
    for (const auto& entry : *found)
        if (entry.is_string()) out.push_back(entry.get<std::string>());
    return out;
}

}  // namespace

// Runs the work as a detached coroutine on io_. The task holds a weak reference until it starts,
// so a queued task does not prolong the bridge's life; from then on the locked pointer keeps the
// bridge alive across every suspension. Nobody receives the result, so the work has to report its
// own outcome through receipts or events. State can change while it waits, which is why the
// callers capture their host and compare it with voiceHost_ afterwards.
void AssistantProcessBridge::spawnVoice(std::function<Task<void>(std::shared_ptr<AssistantProcessBridge>)> work) {
    std::weak_ptr<AssistantProcessBridge> weak = weak_from_this();
    asio::co_spawn(
        io_,
        [weak, work = std::move(work)]() -> Task<void> {
            auto bridge = weak.lock();
            if (!bridge) co_return;
            co_await work(bridge);
        },
        asio::detached);
}

// Empties voiceHost_ at once and closes the host later in a task, so synchronous code can drop it.
// Tasks still waiting on that host then see that voiceHost_ no longer matches and leave the
// bridge's voice state alone. The captured pointer keeps the host alive until close() returns.
void AssistantProcessBridge::detachVoiceHost() {
    auto host = std::move(voiceHost_);
    voiceHost_.reset();
    if (!host) return;
    spawnVoice([host](std::shared_ptr<AssistantProcessBridge>) -> Task<void> { co_await host->close(); });
}

// Refusals are answered here with a failed receipt and an empty result; the returned error is used
// just when the settings request cannot be sent. Start, stop and settings file the command in
// nativeCommands_ under the request's id, with a purpose string that voiceAnswer branches on,
// while mute sends its receipt from its own task.
AssistantProcessBridge::Result<> AssistantProcessBridge::voiceCommand(const std::string& argument, const Command& command) {
    if (!isCodex()) {
        receipt(command, false, "Native voice is currently available for Codex assistants.");
        return {};
    }
    const auto list = words(argument);
    // Without a word the command toggles: it stops a session that is active or still starting, and
    // otherwise starts one.
    const std::string sub = list.empty() ? (voiceActive_ || voiceStarting_ ? "stop" : "start") : list[0];

    if (sub == "mute" || sub == "unmute") {
        if (!voiceActive_ || !voiceDevicesOpen_ || !voiceHost_) {
            receipt(command, false, "Start voice before muting the microphone.");
            return {};
        }
        // "mute" flips the current state while "unmute" always clears it. With voiceMuted_ true,
        // "mute" gives wanted = false and ends in "listening". The field changes after the host
        // has confirmed, so a failed call does not leave a false state behind.
        const bool wanted = sub == "mute" ? !voiceMuted_ : false;
        auto host = voiceHost_;
        spawnVoice([host, wanted, command](std::shared_ptr<AssistantProcessBridge> self) -> Task<void> {
            auto applied = co_await host->mute(wanted);
            if (!applied) {
                co_await self->voiceFailure(command);
                co_return;
            }
            self->voiceMuted_ = wanted;
            self->emitVoice(wanted ? "muted" : "listening");
            self->receipt(command, true);
        });
        return {};
    }
    if (sub == "start") {
        // Any entry in nativeCommands_ refuses the start too, including one filed by a settings
        // request.
        if (voiceActive_ || voiceStarting_ || !nativeCommands_.empty()) {
            receipt(command, false, "Voice is already starting or active.");
            return {};
        }
        if (!CodexVoiceHost::package(config_.executable)) {
            receipt(command, false,
                    "This Codex installation has no compatible voice runtime. Update Codex using its official installer.");
            return {};
        }
        auto host = std::make_shared<CodexVoiceHost>(io_, environment_);
        voiceHost_ = host;
        voiceStarting_ = true;
        voiceTransportReady_ = voiceDevicesOpen_ = voiceOpeningDevices_ = false;
        // The 90-second start limit in consumeVoice counts from this value. Without the reset, a
        // time left from an earlier session could end the new one on the next pass.
        voiceHeartbeat_ = std::chrono::steady_clock::now();
        emitVoice("starting");
        std::optional<std::string> voice = list.size() > 1 ? std::optional(list[1]) : std::nullopt;
        spawnVoice([host, voice, command](std::shared_ptr<AssistantProcessBridge> self) -> Task<void> {
            auto offer = co_await host->offer(self->config_.executable);
            if (!offer) {
                co_await self->voiceFailure(command);
                co_return;
            }
            // The offer may take a while, and a stop, a teardown or a newer start may have
            // happened meanwhile. Comparing the host pointer also catches a stop followed by a new
            // start, where voiceStarting_ is true again but belongs to another host. This task
            // then closes its own host and sends no request.
            if (self->stopped_ || !self->voiceStarting_ || self->voiceHost_ != host) {
                co_await host->close();
                co_return;
            }
            // The host's SDP offer goes out with the start request; the matching answer comes back
            // separately as a thread/realtime/sdp notification.
            JSON params = {{"threadId", self->threadID_},
                           {"outputModality", "audio"},
                           {"version", "v3"},
                           {"transport", {{"type", "webrtc"}, {"sdp", *offer}}}};
            if (voice) params["voice"] = *voice;
            auto id = self->request("thread/realtime/start", params, "native.voice.start");
            if (!id) {
                co_await self->voiceFailure(command);
                co_return;
            }
            self->nativeCommands_[*id] = command;
        });
        return {};
    }
    if (sub == "stop") {
        // Local state ends before the host is closed or the server is asked, so the application
        // sees "stopped" without waiting for either. The server's reply makes voiceAnswer emit it
        // once more.
        voiceActive_ = voiceStarting_ = false;
        emitVoice("stopped");
        auto host = std::move(voiceHost_);
        voiceHost_.reset();
        spawnVoice([host, command](std::shared_ptr<AssistantProcessBridge> self) -> Task<void> {
            if (host) co_await host->close();
            if (self->stopped_) co_return;
            auto id = self->request("thread/realtime/stop", {{"threadId", self->threadID_}}, "native.voice.stop");
            // Audio has already ended locally at this point; the failed receipt concerns the
            // server's acknowledgement alone.
            if (!id) {
                self->receipt(command, false, "Voice stopped; the native stop acknowledgement was unavailable.");
                co_return;
            }
            self->nativeCommands_[*id] = command;
        });
        return {};
    }
    if (sub == "settings") {
        auto id = request("thread/realtime/listVoices", {{"threadId", threadID_}}, "native.voice.settings");
        if (!id) return std::unexpected(id.error());
        nativeCommands_[*id] = command;
        return {};
    }
    receipt(command, false, "Use /voice, /voice stop, /voice mute or /voice settings.");
    return {};
}

// Common exit for failed host calls and a failed start request. The command is taken by value
// because the coroutine needs it after close() has suspended. With a command the failure goes into
// its receipt, without one it becomes an error event.
AssistantProcessBridge::Task<void> AssistantProcessBridge::voiceFailure(std::optional<Command> command) {
    voiceActive_ = voiceStarting_ = voiceDevicesOpen_ = voiceOpeningDevices_ = false;
    // The host leaves the field before the await, so other code running during close() finds no
    // host to use.
    auto host = std::move(voiceHost_);
    voiceHost_.reset();
    if (host) co_await host->close();
    emitVoice("failed");
    if (command) receipt(*command, false, voiceFailureText);
    else emit("error", std::nullopt, std::nullopt, voiceFailureText);
    // The server may still hold a session, so it is told to stop. The request has its own purpose
    // and no entry in nativeCommands_, as no command waits for the answer.
    if (!stopped_) (void)request("thread/realtime/stop", {{"threadId", threadID_}}, "voice.cleanup");
}

// Synchronous counterpart of voiceFailure: it sends no receipt and no server request, and leaves
// closing the host to a task.
void AssistantProcessBridge::voiceTeardown() {
    voiceActive_ = voiceStarting_ = false;
    emitVoice("failed");
    detachVoiceHost();
}

void AssistantProcessBridge::voiceAnswer(const std::string& purpose, const JSON& result, const Command& command) {
    if (purpose == "native.voice.start") {
        // The reply can arrive after the SDP answer was applied and "connected" was emitted;
        // "starting" would then move the shown state backwards.
        if (!voiceTransportReady_) emitVoice("starting");
    } else if (purpose == "native.voice.stop") {
        voiceActive_ = voiceStarting_ = false;
        emitVoice("stopped");
    } else if (purpose == "native.voice.settings") {
        auto found = result.find("voices");
        const JSON voices = found != result.end() && found->is_object() ? *found : JSON::object();
        auto names = textList(voices, "v3");
        // The v2 names are a fallback for an empty v3 list: {"v3": [], "v2": ["a", "b"]} is shown
        // as "a, b".
        if (names.empty()) names = textList(voices, "v2");
        std::string joined;
        for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
        emit("message", command.id.uuidString(), Role::notice,
             "Voices: " + joined + "\n\nStart with `/voice start <voice>`. Stop with `/voice stop`; mute with `/voice mute`.");
    }
}

// Applies the server's realtime events to the voice state and the transcript. "started" and "sdp"
// may come in either order: if the SDP answer is not applied yet, "started" emits nothing and the
// answer's task emits "connected" later. Events lacking the fields they need are ignored without
// an error.
AssistantProcessBridge::Result<> AssistantProcessBridge::voiceNotification(const std::string& method, const JSON& params) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto found = params.find(key);
        if (found == params.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    if (method == "thread/realtime/started") {
        voiceStarting_ = false;
        voiceActive_ = true;
        voiceMuted_ = false;
        voiceHeartbeat_ = std::chrono::steady_clock::now();
        if (auto recorded = conversation(threadID_, false); !recorded) return recorded;
        if (voiceTransportReady_) emitVoice("connected");
    } else if (method == "thread/realtime/sdp") {
        auto sdp = text("sdp");
        if (!sdp || !voiceHost_) return {};
        auto host = voiceHost_;
        spawnVoice([host, sdp = *sdp](std::shared_ptr<AssistantProcessBridge> self) -> Task<void> {
            auto applied = co_await host->answer(sdp);
            if (applied) {
                // If the session was stopped or replaced while the answer was applied, the host is
                // closed instead of being announced. A failed answer is likewise reported just for
                // the current host, since a stop can itself cause it.
                if (self->voiceHost_ == host && !self->stopped_) {
                    self->voiceTransportReady_ = true;
                    self->voiceHeartbeat_ = std::chrono::steady_clock::now();
                    self->emitVoice("connected");
                } else {
                    co_await host->close();
                }
            } else if (self->voiceHost_ == host) {
                co_await self->voiceFailure(std::nullopt);
            }
        });
    } else if (method == "thread/realtime/closed") {
        voiceActive_ = voiceStarting_ = false;
        emitVoice("stopped");
        detachVoiceHost();
    } else if (method == "thread/realtime/error") {
        voiceActive_ = voiceStarting_ = false;
        emitVoice("failed");
        emit("error", std::nullopt, std::nullopt, text("message").value_or("Voice connection failed."));
        detachVoiceHost();
    } else if (method == "thread/realtime/item/started" || method == "thread/realtime/item/completed") {
        auto item = params.find("item");
        if (item == params.end() || !item->is_object()) return {};
        auto type = item->find("type");
        auto id = item->find("id");
        if (type == item->end() || *type != "transcriptSegment" || id == item->end() || !id->is_string()) return {};
        auto role = item->find("role");
        const Role speaker = role != item->end() && *role == "user" ? Role::user : Role::assistant;
        // Deltas are read for an item id and text alone, so the speaker is remembered here. After
        // item "7" with role "user", a delta for "7" is shown as the user's under "voice-7"; a
        // delta for an unknown id counts as the assistant's.
        voiceRoles_[id->get<std::string>()] = speaker;
        auto said = item->find("text");
        // The local lambda hides the member function text, hence this->. Here the item's whole
        // text is passed with false; the delta branch passes a fragment with true.
        this->text("voice-" + id->get<std::string>(), said != item->end() && said->is_string() ? said->get<std::string>() : "",
                   false, speaker);
    } else if (method == "thread/realtime/item/transcript/delta") {
        auto item = text("itemId");
        auto delta = text("delta");
        if (!item || !delta) return {};
        auto known = voiceRoles_.find(*item);
        this->text("voice-" + *item, *delta, true, known == voiceRoles_.end() ? Role::assistant : known->second);
    }
    return {};
}

// One pass over the voice work: take in the application's datagrams, sample the microphone level,
// then check for silence. Host calls are handed to tasks, so the pass itself does not wait for
// audio.
AssistantProcessBridge::Result<> AssistantProcessBridge::consumeVoice() {
    if (!voiceTransport_) return {};
    const auto now = std::chrono::steady_clock::now();
    for (const auto& packet : voiceTransport_->receive()) {
        // Any packet counts as a sign of life, whatever its kind.
        voiceHeartbeat_ = std::chrono::steady_clock::now();
        if (packet.kind == "activate" && voiceTransportReady_ && !voiceOpeningDevices_ && !voiceDevicesOpen_ && voiceHost_) {
            // Set before the task is spawned, so a second "activate" in the same batch does not
            // open the devices twice.
            voiceOpeningDevices_ = true;
            auto host = voiceHost_;
            spawnVoice([host](std::shared_ptr<AssistantProcessBridge> self) -> Task<void> {
                auto opened = co_await host->openDevices();
                if (!opened) {
                    co_await self->voiceFailure(std::nullopt);
                    co_return;
                }
                if (self->voiceHost_ == host && !self->stopped_) {
                    self->voiceDevicesOpen_ = true;
                    self->voiceOpeningDevices_ = false;
                    self->voiceActive_ = true;
                    self->emitVoice("listening");
                } else {
                    co_await host->close();
                }
            });
        }
    }
    // At most one level query is in flight, and queries start more than 150 ms apart: a pass
    // exactly 150 ms after the last one skips, one at 151 ms asks again.
    if (voiceDevicesOpen_ && !voiceInspecting_ && now - lastVoiceInspect_ > std::chrono::milliseconds(150) && voiceHost_) {
        lastVoiceInspect_ = now;
        voiceInspecting_ = true;
        auto host = voiceHost_;
        spawnVoice([host](std::shared_ptr<AssistantProcessBridge> self) -> Task<void> {
            auto level = co_await host->level();
            if (level) {
                if (self->voiceTransport_)
                    (void)self->voiceTransport_->send({self->config_.info.launchID, "input-level", *level});
                self->voiceInspecting_ = false;
            } else {
                // The flag is cleared on both paths, or sampling would stay off for good. A
                // failure from a host that is no longer current is dropped, because closing a host
                // can make its pending query fail.
                self->voiceInspecting_ = false;
                if (self->voiceHost_ == host) co_await self->voiceFailure(std::nullopt);
            }
        });
    }
    const auto idle = std::chrono::steady_clock::now() - voiceHeartbeat_;
    // Two limits apply. A connected session ends after more than 8 seconds without a packet, while
    // one still starting gets 90, so a 9-second gap ends the first and not the second. After a
    // timeout the host is detached and the server is asked to stop.
    if ((voiceActive_ && voiceTransportReady_ && idle > std::chrono::seconds(8)) ||
        (voiceStarting_ && idle > std::chrono::seconds(90))) {
        voiceActive_ = voiceStarting_ = false;
        emitVoice("stopped");
        detachVoiceHost();
        if (auto sent = request("thread/realtime/stop", {{"threadId", threadID_}}, "voice.cleanup"); !sent)
            return std::unexpected(sent.error());
    }
    return {};
}

}  // namespace VelmarRuntime
