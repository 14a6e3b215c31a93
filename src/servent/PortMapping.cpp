/*
 * Keeps a gateway mapper in step with the listener's port and turns what it finds into an external
 * address and status texts. tick() replaces the mapper when the port changes and reads its state
 * only when its generation has moved, then showStatus() writes the fields. A mapper no longer
 * wanted goes through retire() to a list that later ticks clear of finished ones.
 */
#include "servent/PortMapping.h"

#include "gateway/PortMapper.h"
#include "net/Connection.h"
#include "net/Listener.h"
#include "servent/Events.h"
#include "servent/Settings.h"
#include "servent/StatusFields.h"

namespace tessorin {

namespace {

using Stage = gateway::MappingState::Stage;

std::string dottedText(uint32_t address) {
    std::string dotted;
    formatDottedAddress(address, dotted);
    return dotted;
}

}  // namespace

std::string portMappingText(const gateway::MappingState& state) {
    const std::string port = "TCP " + std::to_string(state.port);
    const std::string keeps = ", the local address is announced";
    switch (state.stage) {
        case Stage::Asking:
            return "port mapping: asking the gateway for " + port;
        case Stage::NoGateway:
            return "port mapping: no gateway answers" + keeps;
        case Stage::Refused:
            return "port mapping: the gateway refused " + port + keeps;
        case Stage::NotBelieved:
            return "port mapping: the gateway's answers are not believed" + keeps;
        case Stage::Lost:
            return "port mapping: the gateway stopped answering, " + port + " is not mapped" +
                   keeps;
        // Only a mapped port gets past the switch; the address and the verdict then choose the
        // sentence.
        case Stage::Mapped:
            break;
    }
    const std::string mapped = "port mapping: " + port + " mapped on the gateway";
    if (state.external != 0) {
        std::string text = mapped + ", external address " + dottedText(state.external);
        if (state.behindAnotherRouter) text += " (it may itself be behind another router)";
        return text;
    }
    if (state.verdict == gateway::ExternalVerdict::Private)
        return mapped + ", but its external address " + dottedText(state.reported) +
               " is private: another router stands beyond it" + keeps;
    return mapped + ", but it gives no usable external address" + keeps;
}

PortMapping::PortMapping() = default;
PortMapping::~PortMapping() = default;

void PortMapping::enable(MappingMediator& servent, bool on) {
    enabled_ = on;
    if (!on) {
        retire();
        showStatus(servent, nullptr);
        return;
    }
    // The first tick, with the listener's port known, says how it stands.
    followed_ = false;
    // No text showStatus() builds equals this one, so the first tick's text counts as changed and
    // is reported as an event.
    servent.fields().portMapping.setText("port mapping: starting");
}

void PortMapping::retire() {
    // Cleared even without a mapper; mappedPort_ becomes 0 too, so tick() must store the new port
    // after calling this.
    external_ = 0;
    mappedPort_ = 0;
    if (!mapper_) return;
    mapper_->requestStop();
    retiring_.push_back(std::move(mapper_));
}

void PortMapping::stop() {
    enabled_ = false;
    mapper_.reset();
    retiring_.clear();
    external_ = 0;
}

void PortMapping::tick(MappingMediator& servent) {
    // Comes before the enabled check, so that mappers retired by turning mapping off are still
    // dropped.
    std::erase_if(retiring_, [](const auto& mapper) { return mapper->finished(); });
    if (!enabled_) return;
    const uint16_t port =
        servent.listener() && servent.listener()->socket() >= 0 ? servent.listener()->port() : 0;
    // A move from 6346 to 6347 retires one mapper and makes another. With no listener the port is
    // 0 and may equal mappedPort_, so followed_ is what lets the first tick show that status.
    if (port != mappedPort_ || !followed_) {
        followed_ = true;
        retire();
        mappedPort_ = port;
        if (port != 0 && allowed_) {
            mapper_ = std::make_unique<gateway::PortMapper>(
                port, servent.settings().get(setting::PortMappingCheck));
            seenGeneration_ = mapper_->generation();
        }
        showStatus(servent, nullptr);
        return;
    }
    if (!mapper_ || mapper_->generation() == seenGeneration_) return;
    // Stored before the state is read: a change landing between the two moves the count again, and
    // the next tick reads once more.
    seenGeneration_ = mapper_->generation();
    const gateway::MappingState state = mapper_->state();
    // Any stage but Mapped withdraws the address, so a lost mapping stops being announced.
    external_ = state.stage == Stage::Mapped ? state.external : 0;
    showStatus(servent, &state);
}

void PortMapping::showStatus(MappingMediator& servent, const gateway::MappingState* state) {
    std::string text;
    if (!enabled_) {
        text = "port mapping: off (turned off in the settings)";
    } else if (mappedPort_ == 0) {
        text = "port mapping: off while the servent does not listen";
    } else if (!allowed_) {
        text = "port mapping: off in this run, no gateway is asked";
    } else if (!state) {
        gateway::MappingState asking;
        asking.port = mappedPort_;
        text = portMappingText(asking);
    } else {
        text = portMappingText(*state);
    }
    std::string address = "External address: ";
    if (external_ != 0)
        address += dottedText(external_) + " (mapped on the gateway)";
    else
        address += "none, the local address is announced";
    servent.fields().externalAddress.setText(address);
    // The address field is already written by now; an unchanged status text only skips the event.
    if (text == servent.fields().portMapping.text()) return;
    servent.fields().portMapping.setText(text);
    servent.events().portMapping(text);
}

}  // namespace tessorin
