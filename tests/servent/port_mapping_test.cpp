// How the mapping of the listening port is told to the user: one status text for each way a
// gateway answers, and the external address only where it is believed.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "gateway/PortMapper.h"
#include "servent/PortMapping.h"

namespace tessorin {
namespace {

using gateway::ExternalVerdict;
using gateway::MappingState;
using Stage = MappingState::Stage;

// Builds a gateway answer by hand, so that the wording can be checked without a gateway. The test
// below passes each state to portMappingText and compares the whole line. The arguments are stored
// as given and nothing derives one from another, so each row must itself pair an address with a
// fitting verdict and flags.
MappingState state(Stage stage, const char* reported, ExternalVerdict verdict, bool beyond,
                   bool believed) {
    MappingState s;
    s.stage = stage;
    s.port = 6346;
    s.reported = reported ? inet_addr(reported) : 0;
    s.external = believed ? s.reported : 0;
    s.verdict = verdict;
    s.behindAnotherRouter = beyond;
    return s;
}

TEST(PortMappingText, EachAnswerOfTheGatewayHasItsLine) {
    struct Case {
        MappingState state;
        const char* text;
    };
    // The stage outranks the address: the Refused row carries a public address, yet its line
    // leaves it out. Both Reserved and Private rows set the router flag, but only the believed one
    // is expected to keep its external address.
    const Case cases[] = {
        {state(Stage::Mapped, "81.2.69.160", ExternalVerdict::Public, false, true),
         "port mapping: TCP 6346 mapped on the gateway, external address 81.2.69.160"},
        {state(Stage::Mapped, "203.0.113.1", ExternalVerdict::Reserved, true, true),
         "port mapping: TCP 6346 mapped on the gateway, external address 203.0.113.1 (it may "
         "itself be behind another router)"},
        {state(Stage::Mapped, "192.168.1.1", ExternalVerdict::Private, true, false),
         "port mapping: TCP 6346 mapped on the gateway, but its external address 192.168.1.1 is "
         "private: another router stands beyond it, the local address is announced"},
        {state(Stage::Mapped, "0.0.0.0", ExternalVerdict::NotAnAddress, false, false),
         "port mapping: TCP 6346 mapped on the gateway, but it gives no usable external "
         "address, the local address is announced"},
        {state(Stage::Mapped, "255.255.255.255", ExternalVerdict::NotAnAddress, false, false),
         "port mapping: TCP 6346 mapped on the gateway, but it gives no usable external "
         "address, the local address is announced"},
        {state(Stage::Asking, nullptr, ExternalVerdict::NotAnAddress, false, false),
         "port mapping: asking the gateway for TCP 6346"},
        {state(Stage::NoGateway, nullptr, ExternalVerdict::NotAnAddress, false, false),
         "port mapping: no gateway answers, the local address is announced"},
        {state(Stage::Refused, "81.2.69.160", ExternalVerdict::Public, false, false),
         "port mapping: the gateway refused TCP 6346, the local address is announced"},
        {state(Stage::NotBelieved, nullptr, ExternalVerdict::NotAnAddress, false, false),
         "port mapping: the gateway's answers are not believed, the local address is announced"},
        {state(Stage::Lost, nullptr, ExternalVerdict::NotAnAddress, false, false),
         "port mapping: the gateway stopped answering, TCP 6346 is not mapped, the local "
         "address is announced"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure; EXPECT_EQ lets the remaining rows run.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(portMappingText(c.state), c.text);
    }
}

}  // namespace
}  // namespace tessorin
