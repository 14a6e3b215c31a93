// What a gateway's answers may make the servent believe: a public external address is
// announced (a reserved one too, with another router maybe beyond it), a private one means
// another router beyond, anything else is not an address; a lease is planned within bounds.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "gateway/ExternalAddress.h"

namespace tessorin::gateway {
namespace {

uint32_t ip(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

TEST(ExternalAddress, EachKindOfAnswerGetsItsVerdict) {
    struct Case {
        const char* address;
        ExternalVerdict verdict;
    };
    const Case cases[] = {
        {"203.0.113.9", ExternalVerdict::Reserved},
        {"198.51.100.1", ExternalVerdict::Reserved},
        {"198.19.255.1", ExternalVerdict::Reserved},
        {"203.0.114.1", ExternalVerdict::Public},
        {"8.8.4.4", ExternalVerdict::Public},
        {"172.32.0.1", ExternalVerdict::Public},
        {"100.128.0.1", ExternalVerdict::Public},
        {"10.1.2.3", ExternalVerdict::Private},
        {"172.16.0.1", ExternalVerdict::Private},
        {"172.31.255.254", ExternalVerdict::Private},
        {"192.168.0.1", ExternalVerdict::Private},
        {"100.64.0.1", ExternalVerdict::Private},
        {"0.0.0.0", ExternalVerdict::NotAnAddress},
        {"127.0.0.1", ExternalVerdict::NotAnAddress},
        {"169.254.1.1", ExternalVerdict::NotAnAddress},
        {"224.0.0.1", ExternalVerdict::NotAnAddress},
        {"255.255.255.255", ExternalVerdict::NotAnAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(judgeExternalAddress(ip(c.address)), c.verdict);
    }
}

TEST(ExternalAddress, AnAbsurdLeaseIsPlannedWithinBounds) {
    EXPECT_EQ(plannedLease(3600), 3600u);
    EXPECT_EQ(plannedLease(0), kMostLeaseSeconds);  // permanent
    EXPECT_EQ(plannedLease(1), kLeastLeaseSeconds);
    EXPECT_EQ(plannedLease(0xFFFFFFFFu), kMostLeaseSeconds);
}

}  // namespace
}  // namespace tessorin::gateway
